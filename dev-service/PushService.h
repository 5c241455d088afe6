#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <shared_mutex>

class QThread;

namespace ferrow::dev {

class DevServiceState;
class PushServer;

// The stand-in of the Pusher service: the Pusher protocol (version 7) over WebSocket on both
// loopback addresses, on a port of its own, for the application of the data's "pusher" entry
// ({app_id, key, secret}).
//
// Clients connect to "/app/<key>?protocol=7"; an unknown key gets pusher:error 4001, another
// protocol 4007 (none at all 4008), another path 4005, each followed by the close. A connection
// gets "pusher:connection_established" with a socket id "<n>.<n>". Private channels need the
// authorization "<key>:<hex HMAC-SHA256(secret, "<socket id>:<channel>")>" (compared in constant
// time), else pusher:error and no subscription; public channels need none; presence channels
// and client events are refused. "pusher:ping" is answered with "pusher:pong"; a client silent
// for the activity time-out is pinged, and closed with 4201 when the pong time-out passes
// without a message.
//
// The sockets live on a thread of the service's own; every operation may be called from any
// other thread.
class PushService
{
public:
    struct Options
    {
        std::chrono::milliseconds activityTimeout{std::chrono::seconds(120)};
        std::chrono::milliseconds pongTimeout{std::chrono::seconds(30)};
    };

    struct App
    {
        QString id;
        QString key;
        QString secret;
    };

    explicit PushService(DevServiceState &state);
    ~PushService();
    PushService(const PushService &) = delete;
    PushService &operator=(const PushService &) = delete;

    // Before start(); the announced activity_timeout is the activity time-out in whole seconds.
    void setOptions(const Options &options) { m_options = options; }
    const Options &options() const { return m_options; }

    // Listens on `port` of 127.0.0.1 (and ::1 when `ipv6`); 0 picks a free port both have.
    bool start(quint16 port, bool ipv6, QString *error = nullptr);
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }
    // "ws://localhost:PORT"
    QString url() const;

    // The application of the data, read at each call.
    App app() const;
    // "private-account-<env>-<account id>-<login>"; empty for an unknown login.
    QString channelOf(const QString &login) const;

    // Sends the event to every socket subscribed to one of the channels (except the socket
    // named, if any). `data` goes out as it is. Answers how many sockets got it.
    int trigger(const QStringList &channels, const QString &event, const QString &data,
                const QString &exceptSocketID = {});
    // The event on the user's private channel; a non-text `data` is sent as compact JSON.
    int pushToUser(const QString &login, const QString &event, const QJsonValue &data);
    // The same, `delay` later on the service's own thread, as the real service does for work it
    // finishes after answering the request. Nothing is sent once the service stopped.
    void pushToUserLater(const QString &login, const QString &event, const QJsonValue &data,
                         std::chrono::milliseconds delay);

    // The fault switch: ends every socket at once, without a close frame, as a lost network does.
    int dropAllConnections();
    int connectionCount() const;
    int subscriberCount(const QString &channel) const;

private:
    template <typename Result, typename Function>
    Result onServerThread(Result whenStopped, Function function) const;

    DevServiceState &m_state;
    Options m_options;
    quint16 m_port = 0;
    std::unique_ptr<QThread> m_thread;
    PushServer *m_server = nullptr; // lives on m_thread
    mutable std::shared_mutex m_lifecycle;
};

} // namespace ferrow::dev
