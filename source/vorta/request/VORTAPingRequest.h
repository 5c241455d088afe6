#pragma once

#include "vorta/request/VORTAClientRequest.h"

namespace ferrow {

// GET "/transports/0": whether the gateway runs. Success true: it answered with JSON; success
// false: it answered with something else, or the request was cancelled; failure (network only):
// no answer.
struct VORTAPingRequest
{
    using ResultType = bool;
    QString path = QStringLiteral("/transports/0");
    QByteArray method = "GET";
    VORTAParameterEncoding encoding = VORTAParameterEncoding::url;
    std::optional<QJsonObject> parameters() const { return std::nullopt; }

    static Result<bool, VORTAClientAPIError> handleResponse(const VORTAJSONResponse &response);
};

} // namespace ferrow
