#include "vorta/infra/VORTAHelperAPI.h"

#include "support/AppEnvironment.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

FERROW_LOG_TAG("VORTAHelperAPI");

namespace ferrow {

const QString VORTAHelperAPI::HostLabel = QStringLiteral("vorta-helper.");

namespace {

// ["act": "remove", "path": "/…", …] for the log; jobs hold no secrets.
QString jobText(const QMap<QString, QString> &job)
{
    QStringList pairs;
    for (auto it = job.begin(); it != job.end(); ++it)
        pairs << QStringLiteral("\"%1\": \"%2\"").arg(it.key(), it.value());
    return QLatin1Char('[') + pairs.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QUrl VORTAHelperAPI::baseURL(const AppEnvironment &environment)
{
    const QString host = environment.vortaHelperHost().value_or(HostLabel + environment.apiSettings().host());
    return QUrl(QStringLiteral("http://") + host);
}

VORTAHelperAPI::VORTAHelperAPI(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    m_session = VORTAHTTPSession::create({m_configuration.clock, m_configuration.timeout, {}, m_configuration.loopbackOwner});
}

std::shared_ptr<VORTAHTTPTask> VORTAHelperAPI::requestHelperJob(const QMap<QString, QString> &job, Completion completion)
{
    TLOG_INFO(QStringLiteral("requestHelperJob: ") + jobText(job));
    QJsonObject body;
    for (auto it = job.begin(); it != job.end(); ++it)
        body.insert(it.key(), it.value());
    VORTAHTTPRequest request;
    request.method = "POST";
    request.url = QUrl(m_configuration.baseURL.toString() + QStringLiteral("/job"));
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.validatesStatus = true;
    return m_session->send(request, [completion = std::move(completion)](const VORTAHTTPResponse &response) {
        if (!response.error) {
            completion(true);
            return;
        }
        const Error &error = *response.error;
        if (error.domain() == Error::NetworkDomain) {
            completion(error.code() == Error::Cancelled ? VORTAHelperAPIError::cancel(error)
                                                        : VORTAHelperAPIError::network(error));
            return;
        }
        completion(VORTAHelperAPIError::unknown(L10n::vortaErrorUnknownMoveJob() + QStringLiteral(" (") + error.domain()
                                                + QStringLiteral(": ") + QString::number(error.code())
                                                + QLatin1Char(')')));
    });
}

} // namespace ferrow
