#include "vorta/request/VORTAClientAPI.h"

#include "vorta/request/VORTAClientRequestRetrier.h"

#include "support/localization/L10n.h"

#include "core/ProcessTable.h"

#include <QJsonArray>

#include <mutex>

#include <unistd.h>

namespace ferrow {

const QString VORTAClientAPI::DefaultBaseURL = QStringLiteral("http://localhost:6125/REST/v1");
const char *const VORTAClientAPI::BaseURLVariable = "FERROW_VORTA_GATEWAY_URL";

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<VORTAClientAPI> g_shared;

} // namespace

VORTAClientAPI::VORTAClientAPI(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    m_session = VORTAHTTPSession::create({m_configuration.clock, m_configuration.timeout,
                                          &VORTAClientRequestRetrier::retryDelay, m_configuration.loopbackOwner});
}

std::shared_ptr<VORTAClientAPI> VORTAClientAPI::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        Configuration configuration;
#ifdef FERROW_DEVELOPMENT
        const QString overridden = qEnvironmentVariable(BaseURLVariable);
        if (!overridden.isEmpty())
            configuration.baseURL = QUrl(overridden);
#endif
        g_shared = std::make_shared<VORTAClientAPI>(configuration);
    }
    return g_shared;
}

void VORTAClientAPI::setShared(std::shared_ptr<VORTAClientAPI> client)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(client);
}

QString VORTAClientAPI::notRunningDescription() const
{
    const QUrl &base = m_configuration.baseURL;
    const int port = base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
    const uint owner = m_configuration.loopbackOwner.value_or(::getuid());
    if (VORTAHTTPSession::isLoopbackHost(base) && port > 0 && port <= 65535
        && ProcessTable::loopbackListener(quint16(port), owner) == ProcessTable::LoopbackListener::foreign)
        return L10n::vortaErrorPortOfAnotherUser(QString::number(port));
    return L10n::vortaErrorNotRunning();
}

std::shared_ptr<VORTAHTTPTask> VORTAClientAPI::ping(Completion<bool> completion)
{
    return sendJSON(VORTAPingRequest(), std::move(completion));
}

std::shared_ptr<VORTAHTTPTask> VORTAClientAPI::getSDKInfo(Completion<VORTASDKCurrentInformation> completion)
{
    return sendJSON(VORTAGetSDKInfoRequest(), std::move(completion));
}

std::shared_ptr<VORTAHTTPTask> VORTAClientAPI::getTransportInfo(qint64 transportID,
                                                                Completion<VORTATransportInfo> completion)
{
    return sendJSON(VORTAGetTransportInfoRequest(transportID), std::move(completion));
}

VORTAHTTPRequest VORTAClientAPI::makeRequest(const QByteArray &method, const QString &path,
                                             const std::optional<QJsonObject> &parameters, bool validatesStatus) const
{
    VORTAHTTPRequest request;
    request.method = method;
    // Joined as texts: the path is appended to the base URL unchanged.
    request.url = QUrl(m_configuration.baseURL.toString() + path);
    if (parameters)
        request.body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
    request.validatesStatus = validatesStatus;
    return request;
}

Result<QJsonValue, Error> VORTAClientAPI::parseJSON(const VORTAHTTPResponse &response)
{
    if (response.error)
        return *response.error;
    // Wrapped in an array so that a bare text or number parses too; exactly one value may be
    // there.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson("[" + response.body + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
        return Error(VORTAClientRequest::JSONSerializationDomain, 3840,
                     {{Error::LocalizedDescriptionKey,
                       QStringLiteral("JSON could not be serialized because of error: The data couldn't be read "
                                      "because it isn't in the correct format.")}});
    }
    return document.array().at(0);
}

} // namespace ferrow
