#pragma once

#include "vorta/request/VORTAClientRequest.h"

namespace ferrow {

// POST "/transports" with {"command": "suspend_all"}: every transport of the gateway, whatever
// its number. Success is a 200 answer.
struct VORTASuspendTransportRequest
{
    using ResultType = bool;
    QString path = QStringLiteral("/transports");
    QByteArray method = "POST";
    VORTAParameterEncoding encoding = VORTAParameterEncoding::json;
    QJsonObject parameters() const { return {{QStringLiteral("command"), QStringLiteral("suspend_all")}}; }

    static Result<bool, VORTAClientAPIError> handleResponse(const VORTADataResponse &response);
};

} // namespace ferrow
