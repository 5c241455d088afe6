#include "vorta/request/VORTAGetTransportInfoRequest.h"

#include "vorta/request/VORTADecodingError.h"

#include "core/Log.h"

#include <QJsonDocument>

FERROW_LOG_TAG("GetTransportItemRequest");

namespace ferrow {

Result<VORTATransportInfo, VORTAClientAPIError>
VORTAGetTransportInfoRequest::handleResponse(const VORTAJSONResponse &response)
{
    if (response.response.received && response.response.status == 404) {
        // The gateway no longer knows the transport (it was restarted): no record will come.
        const auto answer = VORTAClientRequest::decodeAPIError(response.response.body);
        const VORTAClientAPIError error = VORTAClientAPIError::transportNotFound(
            answer && !answer->errorReason.isEmpty() ? answer->errorReason : QStringLiteral("the gateway knows no such transport"));
        TLOG_ERROR(QStringLiteral("transport not found: ") + error.localizedDescription());
        return error;
    }
    if (!response.value) {
        const VORTAClientAPIError error = VORTAClientRequest::handleError(response.value.error(), response.response.body);
        TLOG_ERROR(QStringLiteral("request error: ") + error.localizedDescription());
        return error;
    }
    const QJsonValue &value = *response.value;
    Result<VORTATransportInfo, Error> decoded = VORTADecodingError::make(
        VORTADecodingError::typeMismatch, QString(), QStringLiteral("The top-level value is no JSON object."));
    if (value.isObject()) {
        TLOG_DEBUG(QStringLiteral("data.count: ")
                  + QString::number(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).size()));
        decoded = VORTATransportInfo::decode(value);
    }
    if (!decoded) {
        TLOG_ERROR(QStringLiteral("response parse error: ") + decoded.error().debugDescription());
        TLOG_ERROR(QStringLiteral("value: ")
                  + QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        return VORTAClientAPIError::responseParse(decoded.error());
    }
    const VORTATransportInfo &info = *decoded;
    TLOG_DEBUG(QStringLiteral("status: ") + info.status);
    return info;
}

} // namespace ferrow
