#pragma once

#include "vorta/request/VORTAClientRequest.h"
#include "vorta/request/VORTASDKCurrentInformation.h"

namespace ferrow {

// GET "/app": the gateway's version and build.
struct VORTAGetSDKInfoRequest
{
    using ResultType = VORTASDKCurrentInformation;
    QString path = QStringLiteral("/app");
    QByteArray method = "GET";
    VORTAParameterEncoding encoding = VORTAParameterEncoding::url;
    std::optional<QJsonObject> parameters() const { return std::nullopt; }

    static Result<VORTASDKCurrentInformation, VORTAClientAPIError> handleResponse(const VORTAJSONResponse &response);
};

} // namespace ferrow
