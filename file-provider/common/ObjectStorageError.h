#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow::common {

// The errors of transfers to and from the storage URLs the service hands out. They never carry
// the URL: a presigned URL is a secret.
class ObjectStorageError
{
public:
    ObjectStorageError() = delete;

    static const QString Domain;    // "Common.ObjectStorageError"
    static const QString StatusKey; // int: the HTTP status of an HTTPStatus error

    enum Code : int {
        InvalidURL = 1,         // the service's text is not an http(s) URL
        UnexpectedResponse = 2, // no usable HTTP answer (transport failure, time-out, cancellation)
        HTTPStatus = 3,         // the storage refused: StatusKey holds the status
        MissingETag = 4,        // a success answer without an ETag
        FileChanged = 5,        // the local file changed (or ended early) while it was sent
        MissingSize = 6,        // the service reports no size for the downloaded file
        SizeMismatch = 7,       // the downloaded file's size differs from the service's
        UnusableName = 8,       // a file name of the service that cannot name a local file
        HashMismatch = 9,       // the downloaded file's SHA-1 differs from the service's
        ContentsChanged = 10,   // the file holds other contents than the upload was made from
        AccountChanged = 11,    // another account signed in while the upload went
    };

    static Error invalidURL();
    static Error unexpectedResponse(const std::optional<Error> &underlying = std::nullopt);
    static Error httpStatus(int status);
    static Error missingETag();
    static Error fileChanged();
    static Error missingSize();
    static Error sizeMismatch(quint64 expected, quint64 received);
    static Error unusableName();
    static Error hashMismatch();
    static Error contentsChanged();
    static Error accountChanged();

    static bool is(const Error &error, Code code) { return error.domain() == Domain && error.code() == code; }
    // The status of an HTTPStatus error; none for any other error.
    static std::optional<int> status(const Error &error);
};

} // namespace ferrow::common
