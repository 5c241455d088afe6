#pragma once

#include "core/Error.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ferrow::common {

// The errors the service client raises beside the transport's own (which pass through as they
// are, in ferrow::Error::NetworkDomain).
class CommonError
{
public:
    CommonError() = delete;

    static const QString Domain; // "Common.Error"
    enum Code : int {
        UnknownBackend = 1,   // a domain identifier outside the environment table
        UndecodableAnswer = 2, // a 2xx answer that is not what the request returns
        InvalidValue = 3,      // a value that cannot travel in a request (an empty identifier)
    };

    static Error unknownBackend(const QString &identifier);
    static Error undecodableAnswer(const QString &what);
    static Error invalidValue(const QString &what);
};

// An entry that lacks what its caller needs of it.
class EntryError
{
public:
    EntryError() = delete;

    static const QString Domain; // "Common.EntryError"
    enum Code : int { MissingVolumeRole = 1 };

    static Error missingVolumeRole();
};

// The error body the service sends with a refusal, in any of its three shapes: {"error",
// "error_description"}, {"type", "status", "code", "message", "info"} or {"error"}.
struct WebServiceError
{
    QString type;
    int status = 0;
    QString code;
    QString message;
    // The two optional texts of "info" that a clash names: the free name the service offers
    // ("new_name") and the item that is already there ("id").
    std::optional<QString> newName;
    std::optional<QString> existingItemID;

    static std::optional<WebServiceError> decode(const QByteArray &body);
    QJsonObject toJson() const;
    static WebServiceError fromJson(const QJsonObject &json);
};

// The service refused a request: the HTTP status is the error's code; the decoded body, when
// it had one, travels with it.
class RailsError
{
public:
    RailsError() = delete;

    static const QString Domain;  // "Common.RailsError"
    static const QString BodyKey; // QJsonObject: the WebServiceError

    static Error make(int status, const std::optional<WebServiceError> &body, const Error &underlying);
    static bool is(const Error &error) { return error.domain() == Domain; }
    // The status of a RailsError; none for any other error.
    static std::optional<int> status(const Error &error);
    static std::optional<WebServiceError> body(const Error &error);
};

// A failure in the words a person reads: what the service, the storage or the network did,
// also when the error the system is handed only says to try again later ("the service cannot
// be reached" for a refusal, a failure of the service and a lost answer alike).
QString describeFailure(const Error &error);

} // namespace ferrow::common
