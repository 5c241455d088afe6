#include "vorta/request/VORTAClientRequestRetrier.h"

#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

FERROW_LOG_TAG("VORTAClientRequestRetrier");

namespace ferrow {

namespace {

// The command of a POST body; "unknown" when the body is no such record.
QString commandOf(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue command = document.object().value(QLatin1String("command"));
    return document.isObject() && command.isString() ? command.toString() : QStringLiteral("unknown");
}

} // namespace

std::optional<std::chrono::milliseconds> VORTAClientRequestRetrier::retryDelay(const VORTAHTTPRequest &request,
                                                                              const VORTAHTTPResponse &response,
                                                                              int retryCount)
{
    if (!response.received)
        return std::nullopt;
    const QByteArray method = request.method.toLower();
    if (method == "post") {
        if (!request.body || commandOf(*request.body) != QLatin1String("suspend"))
            return std::nullopt;
    } else if (method != "delete") {
        return std::nullopt;
    }
    if (response.status != 400 || retryCount > maximumRetries - 1)
        return std::nullopt;
    const double seconds = std::pow(2.0, double(retryCount));
    TLOG_WARN(QStringLiteral("retry: ") + request.description() + QStringLiteral(", after: ")
             + QString::number(seconds));
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

} // namespace ferrow
