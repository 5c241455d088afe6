#include "vorta/request/VORTAPingRequest.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>

FERROW_LOG_TAG("PingRequest");

namespace ferrow {

namespace {

QString jsonText(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

Result<bool, VORTAClientAPIError> VORTAPingRequest::handleResponse(const VORTAJSONResponse &response)
{
    if (response.value) {
        TLOG_ERROR(QStringLiteral("success: ") + jsonText(*response.value));
        return true;
    }
    TLOG_ERROR(QStringLiteral("failed: ") + response.value.error().debugDescription());
    const VORTAClientAPIError error = VORTAClientRequest::handleError(response.value.error(), response.response.body);
    if (error.kind() == VORTAClientAPIError::Kind::network)
        return error;
    return false;
}

} // namespace ferrow
