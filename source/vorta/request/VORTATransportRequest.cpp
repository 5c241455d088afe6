/*
 * Turns the gateway's reply to a new transport into that transport's number, or into a client
 * error. The checks run from the outside in: a reported request error, no reply, a status other
 * than 201, a missing Location header, and last a component that is no number. Each failure is
 * logged and returned at once, so parsing starts only with a 201 reply that names a location.
 */
#include "vorta/request/VORTATransportRequest.h"

#include "core/Log.h"

#include <QRegularExpression>

FERROW_LOG_TAG("TransferRequest");

namespace ferrow {

Result<qint64, VORTAClientAPIError> VORTATransportRequest::handleResponse(const VORTADataResponse &response)
{
    const VORTAHTTPResponse &answer = response.response;
    if (answer.error) {
        const VORTAClientAPIError error = VORTAClientRequest::handleError(*answer.error, answer.body);
        TLOG_ERROR(QStringLiteral("request error: ") + error.localizedDescription());
        return error;
    }
    if (!answer.received) {
        TLOG_ERROR(QStringLiteral("response.response is nil."));
        return VORTAClientAPIError::failedToCreateNewTransport();
    }
    if (answer.status != 201) {
        TLOG_ERROR(QStringLiteral("Invalid status code: ") + QString::number(answer.status));
        return VORTAClientAPIError::failedToCreateNewTransport();
    }
    const auto location = answer.header("Location");
    if (!location) {
        TLOG_ERROR(QStringLiteral("\"Location\" not found in http response header."));
        return VORTAClientAPIError::failedToCreateNewTransport();
    }
    // The last path component, as a path names it: trailing slashes do not count.
    QString value = QString::fromUtf8(*location);
    QString component = value;
    // Stopping at one character keeps a lone "/" from being chopped to nothing. "/transports/17/"
    // becomes "/transports/17", which the cut after the last slash turns into "17".
    while (component.size() > 1 && component.endsWith(QLatin1Char('/')))
        component.chop(1);
    component = component.mid(component.lastIndexOf(QLatin1Char('/')) + 1);
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    // ok stays false both when the pattern does not match, as no conversion is tried, and when the
    // digits overflow qint64.
    const qint64 transportID = decimal.match(component).hasMatch() ? component.toLongLong(&ok) : 0;
    if (!ok) {
        TLOG_ERROR(QStringLiteral("Could not retrieve a transportID from ") + value + QLatin1Char('.'));
        return VORTAClientAPIError::unknown(QString());
    }
    return transportID;
}

} // namespace ferrow
