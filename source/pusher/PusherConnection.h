#pragma once

#include "pusher/PusherChannel.h"
#include "pusher/PusherConnectionDelegate.h"

#include "core/Clock.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QWebSocket;

namespace ferrow {

// A client connection of the Pusher protocol (version 7) over a WebSocket.
//
//   PusherConnection connection(key, options, authorizer);
//   connection.setDelegate(this);
//   connection.connect();
//   connection.subscribe(QStringLiteral("private-…"))->bind(QStringLiteral("item_mail"), handler);
//
// It reads "pusher:connection_established" (socket id, activity time-out); after the activity
// time-out without a message from the service it sends "pusher:ping" and starts over on a new
// socket when no message comes within the pong time-out. Lost connections are opened again after
// a back-off (doubling from the initial delay up to the maximum, with jitter); "pusher:error"
// codes 4000-4099 end the connection for good, 4100-4199 back off, 4200-4299 reconnect at once.
// After every (re)connection each channel is subscribed again, a private one with a fresh
// authorization for the new socket id. Event data, JSON text on the wire, reaches the bound
// callbacks parsed. Messages larger than the limit end the socket (and reconnect); anything
// malformed is logged and dropped. wss certificates are always verified.
//
// Main thread (or the thread that owns it) only; its timers come from the given Clock.
class PusherConnection : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString host;
        int port = 443;
        bool useTLS = true;
        // "client" and "version" of the connection URL.
        QString clientName = QStringLiteral("ferrow-osx");
        QString clientVersion;
        // Our own limit on silence before a ping; the service's activity_timeout wins when shorter.
        std::chrono::milliseconds activityTimeout{std::chrono::seconds(120)};
        // How long a ping, the opening handshake or the connection_established message may take.
        std::chrono::milliseconds pongTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds initialReconnectDelay{std::chrono::seconds(1)};
        std::chrono::milliseconds maximumReconnectDelay{std::chrono::seconds(60)};
        qint64 maximumMessageSize = 1024 * 1024;
    };

    // The authorization of a private channel for a socket: `auth` on success, otherwise what
    // the service answered and why it failed.
    struct Authorization
    {
        std::optional<QString> auth;
        std::optional<PusherAuthorizationResponse> response;
        std::optional<QByteArray> data;
        std::optional<Error> error;
    };
    using AuthorizationCompletion = std::function<void(const Authorization &)>;
    // Asks the service for the authorization; the completion may run later (same thread).
    using Authorizer = std::function<void(const QString &socketID, const QString &channelName,
                                          AuthorizationCompletion completion)>;

    PusherConnection(QString appKey, Options options, Authorizer authorizer,
                     std::shared_ptr<Clock> clock = Clock::shared(), QObject *parent = nullptr);
    ~PusherConnection() override;

    // The push client's name of a state, as the log shows it.
    static QString stateName(PusherConnectionState state);

    void setDelegate(PusherConnectionDelegate *delegate) { m_delegate = delegate; }

    const QString &appKey() const { return m_appKey; }
    // ws[s]://host:port/app/<key>?protocol=7&client=…&version=…
    QUrl url() const;
    PusherConnectionState connectionState() const { return m_state; }
    // The service's id of the current socket; empty while not connected.
    const QString &socketID() const { return m_socketID; }

    // Opens the connection (and keeps it open) unless it is already open or opening.
    void connect();
    // Closes the connection for good; channels stay, a later connect() subscribes them again.
    void disconnect();

    // The channel of that name, subscribed now when connected, else once connected.
    std::shared_ptr<PusherChannel> subscribe(const QString &channelName);
    // Leaves the channel; its callbacks are not called any more.
    void unsubscribe(const QString &channelName);
    std::shared_ptr<PusherChannel> channel(const QString &channelName) const;

    // The jitter of a back-off, between 0 and 1 (random unless a test fixes it).
    void setJitterSource(std::function<double()> source) { m_jitter = std::move(source); }
    // How many reconnections the current run of failures has made; 0 once connected.
    int reconnectAttempts() const { return m_reconnectAttempts; }

private:
    enum class Reconnect { Never, AfterBackOff, AtOnce };

    void openSocket();
    void setState(PusherConnectionState state);
    void onSocketConnected(quint64 generation);
    void onTextMessage(quint64 generation, const QString &message);
    void onSocketEnded(quint64 generation, int closeCode, const QString &reason);
    // Drops the socket without waiting for the service and continues as `reconnect` says.
    void abandonSocket(Reconnect reconnect, const QString &why);
    void releaseSocket();
    void scheduleReconnect(Reconnect reconnect);
    void handleMessage(const QJsonObject &message);
    void handleConnectionEstablished(const QJsonValue &data);
    void handleError(const QJsonValue &data);
    void handleChannelEvent(const QString &event, const QString &channelName, const QJsonObject &message);
    void send(const QString &event, const QJsonObject &data, const QString &channelName = {});
    void sendSubscribe(const std::shared_ptr<PusherChannel> &channel);
    void restartActivityTimer();
    void sendPing();
    void debug(const QString &message);

    QString m_appKey;
    Options m_options;
    Authorizer m_authorizer;
    std::shared_ptr<Clock> m_clock;
    PusherConnectionDelegate *m_delegate = nullptr;
    std::function<double()> m_jitter;

    QWebSocket *m_socket = nullptr;
    // Numbers each socket, so that late signals and authorizations of an earlier one are
    // told apart from the current one's.
    quint64 m_generation = 0;
    bool m_socketOpen = false;
    bool m_established = false;
    bool m_wanted = false;
    // The code of the last "pusher:error" of the current socket, which decides how to go on
    // when the socket closes.
    std::optional<int> m_errorCode;
    PusherConnectionState m_state = PusherConnectionState::disconnected;
    QString m_socketID;
    std::chrono::milliseconds m_activityTimeout;
    int m_reconnectAttempts = 0;

    std::unique_ptr<Timer> m_activityTimer;
    std::unique_ptr<Timer> m_pongTimer;
    std::unique_ptr<Timer> m_reconnectTimer;

    std::map<QString, std::shared_ptr<PusherChannel>> m_channels;
};

} // namespace ferrow
