#pragma once

#include "vorta/request/VORTAClientRequest.h"
#include "vorta/request/VORTATransportInfo.h"

namespace ferrow {

// GET "/transports/<id>": one transport's current record.
struct VORTAGetTransportInfoRequest
{
    using ResultType = VORTATransportInfo;
    explicit VORTAGetTransportInfoRequest(qint64 transportID)
        : path(QStringLiteral("/transports/") + QString::number(transportID))
    {
    }
    QString path;
    QByteArray method = "GET";
    VORTAParameterEncoding encoding = VORTAParameterEncoding::url;
    std::optional<QJsonObject> parameters() const { return std::nullopt; }

    static Result<VORTATransportInfo, VORTAClientAPIError> handleResponse(const VORTAJSONResponse &response);
};

} // namespace ferrow
