#pragma once

#include "pusher/PusherAppStore.h"
#include "pusher/PusherAuthRequestBuilder.h"
#include "pusher/PusherConnection.h"

#include "support/PusherHostSettings.h"
#include "core/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ferrow {

class UserNotificationSender;

// Holds the one push connection of the signed-in user, subscribes and leaves the user's
// private channel, and turns its three events into a desktop notice ("item_mail") or into
// in-process notifications and store actions (the large-file events).
//
// Main thread only. Authorizations go out over the client's own network access manager.
class PusherClient : public QObject, public PusherConnectionDelegate
{
    Q_OBJECT

public:
    static const QString ItemMailEvent;             // "item_mail"
    static const QString VortaEnableDownloadEvent;  // "vorta/enable_download"
    static const QString VortaFinishUploadingEvent; // "vorta/finish_uploading"

    // `notifications` is where item-mail notices go (UserNotificationSender::shared() when
    // null). `clock` drives the connection's timers.
    explicit PusherClient(UserNotificationSender *notifications = nullptr, std::shared_ptr<Clock> clock = Clock::shared(),
                          QObject *parent = nullptr);
    ~PusherClient() override;

    // "private-account-" env "-" account id "-" login.
    static QString channelName(const QString &env, qint64 accountID, const QString &login);

    // The push service to connect to at the next configure().
    void setHostSettings(const PusherHostSettings &settings) { m_hostSettings = settings; }
    const PusherHostSettings &hostSettings() const { return m_hostSettings; }
    // Changes the options of the connections made from now on (tests shorten the time-outs).
    void setConnectionOptionsAdjuster(std::function<void(PusherConnection::Options &)> adjuster)
    {
        m_adjustOptions = std::move(adjuster);
    }

    // Keeps the three values and replaces the connection by a new one, which connects at once.
    // The replaced connection is closed.
    void configure(const QString &appKey, std::shared_ptr<const PusherAuthRequestBuilder> authRequestBuilder,
                   std::shared_ptr<PusherAppStore> appStore);
    // Subscribes the channel (leaving another current one) and binds the three events.
    void subscribe(const QString &channelName);
    // Leaves the current channel and closes the connection (logout). The next set-up makes a new
    // connection.
    void unsubscribe();

    const QString &appKey() const { return m_appKey; }
    const std::optional<QString> &currentChannelName() const { return m_currentChannelName; }
    const std::shared_ptr<const PusherAuthRequestBuilder> &authRequestBuilder() const { return m_authRequestBuilder; }
    const std::shared_ptr<PusherAppStore> &appStore() const { return m_appStore; }
    // The live connection; null before the first configure().
    PusherConnection *pusher() const { return m_pusher.get(); }

    // The event handlers, as the channel calls them.
    void configureItemMailEvent(const std::optional<QJsonValue> &data);
    void configureVortaEnableDownloadEvent(const std::optional<QJsonValue> &data);
    void configureVortaFinishUploadingEvent(const std::optional<QJsonValue> &data);

    // PusherConnectionDelegate
    void connectionStateDidChange(PusherConnectionState oldState, PusherConnectionState newState) override;
    void didSubscribe(const QString &channelName) override;
    void didFailToSubscribe(const QString &channelName, const std::optional<PusherAuthorizationResponse> &response,
                            const std::optional<QByteArray> &data, const std::optional<Error> &error) override;
    void didReceiveDebugMessage(const QString &message) override;

private:
    void bindEvents(PusherChannel &channel);
    void authorize(const QString &socketID, const QString &channelName,
                   PusherConnection::AuthorizationCompletion completion);
    // Common start of the handlers: the received line, and the warning when there is no data.
    static bool receivedData(const QString &eventName, const std::optional<QJsonValue> &data);

    UserNotificationSender *m_notifications;
    std::shared_ptr<Clock> m_clock;
    QNetworkAccessManager *m_network;
    PusherHostSettings m_hostSettings;
    std::function<void(PusherConnection::Options &)> m_adjustOptions;

    QString m_appKey;
    std::optional<QString> m_currentChannelName;
    std::shared_ptr<const PusherAuthRequestBuilder> m_authRequestBuilder;
    std::unique_ptr<PusherConnection> m_pusher;
    std::shared_ptr<PusherAppStore> m_appStore;
};

} // namespace ferrow
