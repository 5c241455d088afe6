#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow {

// Why an upload job stopped. Jobs keep it as an Error value of the domain below (the transfer
// list shows its description; a job cancelled by the user carries cancelByUser, for which the
// list sends no notification).
class UploadError
{
public:
    enum class Kind {
        httpClientError,    // a service or storage request refused with 400-499
        httpServerError,    // ... with 500-599
        unexpected,         // an inconsistency, with a message
        other,              // any other failed request (transport failures included)
        cancelByUser,
        cannotReadFile,
        fileModified,
        fileSizeExceeded,
        partNumberExceeded,
    };

    static const QString Domain; // "FerrowOSX.UploadError"; the code is the Kind

    static UploadError httpClientError(const Error &error);
    static UploadError httpServerError(const Error &error);
    static UploadError unexpected(const QString &message);
    static UploadError other(const Error &error);
    static UploadError cancelByUser();
    static UploadError cannotReadFile();
    static UploadError fileModified();
    static UploadError fileSizeExceeded();
    static UploadError partNumberExceeded();

    // A failed request by its code: 400-499 a client error, 500-599 a server error, anything
    // else (transport failures have negative codes) other.
    static UploadError classify(const Error &error);

    Kind kind() const { return m_kind; }
    // The failed request of the three request cases.
    const std::optional<Error> &error() const { return m_error; }
    const QString &message() const { return m_message; }

    // The request cases: the error's summary and its own description ("403 forbidden_403 You
    // may not upload here. You may not upload here."); unexpected: the message; cancelByUser:
    // the localized "transfer.cancel"; the rest fixed English texts.
    QString localizedDescription() const;

    Error toError() const;
    // The upload error an Error value carries; none for any other error.
    static std::optional<UploadError> from(const Error &error);
    static bool isCancelByUser(const std::optional<Error> &error);

    // The code, then the user-information texts "code" and "message" where they are texts,
    // joined by single blanks.
    static QString errorSummary(const Error &error);

    friend bool operator==(const UploadError &a, const UploadError &b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message && a.m_error == b.m_error;
    }

private:
    UploadError(Kind kind, std::optional<Error> error = std::nullopt, QString message = {});

    Kind m_kind;
    std::optional<Error> m_error;
    QString m_message;
};

} // namespace ferrow
