#include "pusher/PusherService.h"

#include "pusher/PusherAuthRequestBuilder.h"
#include "pusher/PusherClient.h"

#include "model/MCSBackendInfo.h"
#include "model/MCSUser.h"

#include "KVTRestClient.h"

#include "core/Log.h"

FERROW_LOG_TAG("PusherService");

namespace ferrow {

PusherService::PusherService(PusherClient &client, kvt::KVTRestClient &restClient)
    : m_client(client)
    , m_restClient(restClient)
{
}

PusherService::~PusherService()
{
    *m_alive = false;
}

void PusherService::setUp(const MCSUser &user, std::shared_ptr<PusherAppStore> appStore)
{
    const std::weak_ptr<bool> alive = m_alive;
    m_restClient.backendInfoWithSuccess(
        [this, alive, user, appStore](const QJsonValue &response) {
            if (alive.lock())
                didReceiveBackendInfo(response, user, appStore);
        },
        [](const Error &error) {
            LOG_ERROR(QStringLiteral("[PusherService][Error] GET backendInfo: ") + error.debugDescription());
        });
}

void PusherService::didReceiveBackendInfo(const QJsonValue &response, const MCSUser &user,
                                          std::shared_ptr<PusherAppStore> appStore)
{
    if (!response.isObject())
        return;
    const MCSBackendInfo backendInfo(response);
    TLOG_DEBUG(QStringLiteral("backendInfo: ") + backendInfo.description());
    // The channel name needs the environment and the connection the application key: without
    // either there is nothing to subscribe.
    if (!backendInfo.env() || backendInfo.env()->isEmpty() || !backendInfo.pusherAppID()
        || backendInfo.pusherAppID()->isEmpty()) {
        LOG_ERROR(QStringLiteral("[PusherService][Error] backendInfo lacks env or pusher_app_id"));
        return;
    }
    if (!user.accountID() || !user.accountID()->isInteger() || !user.login() || user.login()->isEmpty()) {
        LOG_ERROR(QStringLiteral("[PusherService][Error] the user lacks account_id or login"));
        return;
    }

    const QString channelName = PusherClient::channelName(*backendInfo.env(), user.accountID()->toLongLong(), *user.login());
    TLOG_DEBUG(QStringLiteral("channelName: ") + channelName);
    if (m_client.currentChannelName() == channelName) {
        TLOG_DEBUG(QStringLiteral("isSubscribing: ") + channelName);
        return;
    }

    const std::optional<kvt::KVTRestClientSettings> settings = m_restClient.settings();
    if (!settings)
        return;
    if (!m_restClient.bearerString())
        return;
    QUrl authorizationURL = settings->APIBaseURL();
    authorizationURL.setPath(authorizationURL.path() + QStringLiteral("/pusher/auth"));
    auto builder = std::make_shared<PusherAuthRequestBuilder>(
        authorizationURL, PusherAuthRequestBuilder::credentialsOf(m_restClient), settings->allowInvalidCertificates());

    m_client.configure(*backendInfo.pusherAppID(), std::move(builder), std::move(appStore));
    TLOG_INFO(QStringLiteral("beginSubscribe"));
    m_client.subscribe(channelName);
}

} // namespace ferrow
