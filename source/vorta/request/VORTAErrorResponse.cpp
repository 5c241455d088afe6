#include "vorta/request/VORTAErrorResponse.h"

#include "vorta/request/VORTADecodingError.h"

#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow {

std::optional<VORTAErrorResponse> VORTAErrorResponse::decode(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        LOG_ERROR(QStringLiteral("[VORTAClientRequest] decodeAPIError() decode error: The given data was not a valid JSON object."));
        return std::nullopt;
    }
    VORTAJSONReader reader(document.object());
    VORTAErrorResponse response;
    response.apiCode = reader.int32(QStringLiteral("api_code"));
    response.errorCode = reader.int32(QStringLiteral("err_code"));
    response.errorReason = reader.string(QStringLiteral("err_reason"));
    if (reader.error()) {
        LOG_ERROR(QStringLiteral("[VORTAClientRequest] decodeAPIError() decode error: ")
                  + VORTADecodingError::debugDescription(*reader.error()));
        return std::nullopt;
    }
    return response;
}

QString VORTAErrorResponse::description() const
{
    return QStringLiteral("{ code: %1 reason: %2 api_code: %3 }").arg(QString::number(errorCode), errorReason, QString::number(apiCode));
}

} // namespace ferrow
