#pragma once

#include "vorta/request/VORTAClientAPIError.h"
#include "vorta/request/VORTAErrorResponse.h"
#include "vorta/request/VORTAHTTPSession.h"
#include "core/Result.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace ferrow {

// How a request's parameters travel: in the query (GET) or as a JSON object body (POST).
enum class VORTAParameterEncoding { url, json };

// A gateway answer whose body was read as JSON (the JSON requests): the parsed value, or why
// the body is no JSON. The status is not checked.
struct VORTAJSONResponse
{
    VORTAHTTPRequest request;
    VORTAHTTPResponse response;
    Result<QJsonValue, Error> value;
};

// A gateway answer taken as it came (the data requests): the status was checked against
// 200-299, and a failure is in response.error.
struct VORTADataResponse
{
    VORTAHTTPRequest request;
    VORTAHTTPResponse response;
};

// What every gateway request shares.
//
// A request type has `path`, `method`, `encoding`, `parameters()`, a `ResultType` and a static
// `handleResponse()` over a VORTAJSONResponse (JSON requests) or a VORTADataResponse (data
// requests).
class VORTAClientRequest
{
public:
    VORTAClientRequest() = delete;

    // The gateway's error body; none for no data or a body that is not one (logged).
    static std::optional<VORTAErrorResponse> decodeAPIError(const std::optional<QByteArray> &data);
    // Cancellation and transport failures by their code; anything else is `unknown` with the
    // localized "vorta.error.unknown" text, the domain, the code and the decoded error body.
    static VORTAClientAPIError handleError(const Error &error, const std::optional<QByteArray> &data);

    // The answer to a command for all transports (suspend, cancel): 200 is success; any other
    // status of 200-299 gives `failure`, logged with `tag` and `failureText`.
    static Result<bool, VORTAClientAPIError> handleAllTransportsAnswer(const VORTADataResponse &response,
                                                                            const QString &tag,
                                                                            const QString &failureText,
                                                                            const VORTAClientAPIError &failure);

    // The domain of a body that is not JSON.
    static const QString JSONSerializationDomain; // "VORTAClientAPI.JSONSerialization"
};

} // namespace ferrow
