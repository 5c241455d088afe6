/*
 * Runs a WebSocket server that speaks Pusher's protocol 7 on the loopback addresses, on a thread
 * of its own. PushService is the side other threads call: it takes m_lifecycle and hands the work
 * to PushServer, which owns the sockets on that thread, so the map of clients needs no lock.
 * accept() checks a connection and enters it in m_clients, where it stays until forget(); events
 * go to the clients subscribed to their channels. start() has to succeed first: while the service
 * is stopped, triggers and counts give 0.
 */
#include "PushService.h"

#include "DevServiceState.h"

#include "core/Dispatch.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <map>
#include <mutex>
#include <vector>

namespace ferrow::dev {

namespace {

// What Pusher accepts from a client in one message.
constexpr quint64 ClientMessageLimit = 10 * 1024;
constexpr qsizetype ChannelNameLimit = 164;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Lower-case hex of the HMAC-SHA256 over the UTF-8 text; subscribe() compares the client's auth
// with it character by character.
QString signatureOf(const QString &secret, const QString &text)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// The sockets of the push service; lives on the service's thread and is only touched there.
class PushServer : public QObject
{
public:
    PushServer(PushService::App app, PushService::Options options)
        : m_app(std::move(app))
        , m_options(options)
    {
    }

    bool listen(quint16 port, bool ipv6, quint16 *bound, QString *error);
    void shutdown();
    int trigger(const QStringList &channels, const QString &event, const QString &data, const QString &exceptSocketID);
    int dropAll();
    int connectionCount() const { return int(m_clients.size()); }
    int subscriberCount(const QString &channel) const;

private:
    // State of one accepted connection. The timers are children of the socket and go away with it,
    // so the pointers are valid as long as the socket is.
    struct Client
    {
        QString socketID;
        QSet<QString> channels;
        QTimer *activity = nullptr;
        QTimer *pong = nullptr;
    };

    void accept(QWebSocket *socket);
    void refuse(QWebSocket *socket, int code, const QString &message);
    void received(QWebSocket *socket, const QString &text);
    void subscribe(QWebSocket *socket, Client &client, const QJsonObject &data);
    void sendEvent(QWebSocket *socket, const QString &event, const QJsonValue &data, const QString &channel = {});
    void sendError(QWebSocket *socket, const QJsonValue &code, const QString &message);
    void forget(QWebSocket *socket);

    PushService::App m_app;
    PushService::Options m_options;
    std::vector<QWebSocketServer *> m_servers;
    // Holds accepted connections only; refused ones never get in. A std::map keeps references to
    // its entries valid while others come and go, which received() relies on for its Client.
    std::map<QWebSocket *, Client> m_clients;
};

bool PushServer::listen(quint16 port, bool ipv6, quint16 *bound, QString *error)
{
    // A free port of 127.0.0.1 may be taken on ::1; try a few before giving up.
    const int attempts = port == 0 ? 20 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Clears what a failed attempt left, so that the servers of two attempts never mix.
        shutdown();
        auto *first = new QWebSocketServer(QStringLiteral("ferrow-dev-service push"), QWebSocketServer::NonSecureMode, this);
        m_servers.push_back(first);
        if (!first->listen(QHostAddress::LocalHost, port)) {
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1 (%2)").arg(port).arg(first->errorString());
            continue;
        }
        // The second server needs the very port the first one got, since one port is reported for
        // both. If the first got 40123 and that is taken on ::1, a request for port 0 starts over
        // with a new one.
        if (ipv6) {
            auto *second = new QWebSocketServer(QStringLiteral("ferrow-dev-service push"), QWebSocketServer::NonSecureMode, this);
            m_servers.push_back(second);
            if (!second->listen(QHostAddress::LocalHostIPv6, first->serverPort())) {
                *error = QStringLiteral("cannot listen on [::1]:%1 (%2)").arg(first->serverPort()).arg(second->errorString());
                continue;
            }
        }
        // Connected once all servers listen. This thread's event loop does not run in between, so
        // no connection is announced before the handler is there.
        for (QWebSocketServer *server : m_servers) {
            QObject::connect(server, &QWebSocketServer::newConnection, this, [this, server] {
                // Takes everything that is pending, until the server returns null.
                while (QWebSocket *socket = server->nextPendingConnection())
                    accept(socket);
            });
        }
        *bound = first->serverPort();
        return true;
    }
    shutdown();
    return false;
}

// Also run before the first attempt of listen(), when there is nothing to close. The sockets
// dropped here are children of this object, so they are freed with it even if their deferred
// deletion is never delivered.
void PushServer::shutdown()
{
    dropAll();
    for (QWebSocketServer *server : m_servers) {
        server->close();
        delete server;
    }
    m_servers.clear();
}

void PushServer::accept(QWebSocket *socket)
{
    // A new socket is a child of the server it came from; moved here, it no longer depends on that
    // server's lifetime.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(ClientMessageLimit);
    socket->setMaxAllowedIncomingFrameSize(ClientMessageLimit);

    const QUrl url = socket->requestUrl();
    // Exactly one segment after /app/: "/app/abc" yields the key "abc", while "/app/abc/x" is
    // refused with 4005.
    static const QRegularExpression appPath(QStringLiteral("^/app/([^/]+)$"));
    const QRegularExpressionMatch match = appPath.match(url.path());
    if (!match.hasMatch()) {
        refuse(socket, 4005, QStringLiteral("Path not found"));
        return;
    }
    if (!DevServiceState::secretsEqual(match.captured(1), m_app.key) || m_app.key.isEmpty()) {
        refuse(socket, 4001, QStringLiteral("App key %1 not in this cluster").arg(match.captured(1).left(64)));
        return;
    }
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("protocol"))) {
        refuse(socket, 4008, QStringLiteral("No protocol version supplied"));
        return;
    }
    if (query.queryItemValue(QStringLiteral("protocol")) != QLatin1String("7")) {
        refuse(socket, 4007, QStringLiteral("Unsupported protocol version"));
        return;
    }

    QRandomGenerator *random = QRandomGenerator::global();
    Client client;
    // Private channel signatures cover this id, and a trigger can name it to leave this socket
    // out.
    client.socketID = QStringLiteral("%1.%2").arg(random->bounded(1, 1000000000)).arg(random->bounded(1, 1000000000));
    client.activity = new QTimer(socket);
    client.activity->setSingleShot(true);
    client.pong = new QTimer(socket);
    client.pong->setSingleShot(true);
    // Silence is met in two steps: a ping after activityTimeout, then the close if pongTimeout
    // passes too. With 120 s and 30 s, a silent client is closed after 150 s. The lookup is needed
    // because forget() cuts only the connections to the server object, and this one has the socket
    // as its receiver.
    QObject::connect(client.activity, &QTimer::timeout, socket, [this, socket] {
        const auto found = m_clients.find(socket);
        if (found == m_clients.end())
            return;
        sendEvent(socket, QStringLiteral("pusher:ping"), QStringLiteral("{}"));
        found->second.pong->start(m_options.pongTimeout);
    });
    QObject::connect(client.pong, &QTimer::timeout, socket, [this, socket] {
        sendError(socket, 4201, QStringLiteral("Pong reply not received"));
        socket->close(QWebSocketProtocol::CloseCode(4201), QStringLiteral("Pong reply not received"));
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString &text) { received(socket, text); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &) {
        sendError(socket, QJsonValue::Null, QStringLiteral("Binary messages are not supported"));
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { forget(socket); });
    client.activity->start(m_options.activityTimeout);
    // Copied first, since the client is moved into the map on the next line.
    const QString socketID = client.socketID;
    m_clients.emplace(socket, std::move(client));

    // Whole seconds, rounded down but at least 1: 2500 ms is announced as 2 and 200 ms as 1.
    const qint64 seconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(m_options.activityTimeout).count());
    // The data is JSON text inside the JSON message, not a nested object, so the client has to
    // parse it a second time.
    sendEvent(socket, QStringLiteral("pusher:connection_established"),
              compact(QJsonObject{{QStringLiteral("socket_id"), socketID}, {QStringLiteral("activity_timeout"), seconds}}));
}

// For sockets that never entered m_clients: forget() would not free them, so they delete
// themselves once disconnected. That is connected before close(), so the signal cannot be missed.
// None of the message handlers is attached yet.
void PushServer::refuse(QWebSocket *socket, int code, const QString &message)
{
    sendError(socket, code, message);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(code), message);
}

void PushServer::received(QWebSocket *socket, const QString &text)
{
    // A socket that was already forgotten has no state left, so its message is dropped.
    const auto found = m_clients.find(socket);
    if (found == m_clients.end())
        return;
    Client &client = found->second;
    // Any message shows the client is alive.
    client.pong->stop();
    client.activity->start(m_options.activityTimeout);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Text that does not parse gives an empty object here, so the event can be read before the
    // error is checked.
    const QJsonObject message = document.object();
    const QJsonValue event = message.value(QLatin1String("event"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !event.isString()) {
        sendError(socket, QJsonValue::Null, QStringLiteral("Invalid message: a JSON object with an event is expected"));
        return;
    }
    const QString name = event.toString();
    const QJsonValue data = message.value(QLatin1String("data"));
    if (name == QLatin1String("pusher:ping")) {
        sendEvent(socket, QStringLiteral("pusher:pong"), QStringLiteral("{}"));
    } else if (name == QLatin1String("pusher:pong")) {
        // the timers were reset above
    } else if (name == QLatin1String("pusher:subscribe")) {
        // Data that is not an object becomes an empty one, which subscribe() refuses for its
        // missing channel name.
        subscribe(socket, client, data.toObject());
    } else if (name == QLatin1String("pusher:unsubscribe")) {
        // Not confirmed to the client; leaving a channel it was not on changes nothing.
        client.channels.remove(data.toObject().value(QLatin1String("channel")).toString());
    } else if (name.startsWith(QLatin1String("client-"))) {
        sendError(socket, QJsonValue::Null, QStringLiteral("Client events are not enabled for this app"));
    } else {
        sendError(socket, QJsonValue::Null, QStringLiteral("Unsupported event %1").arg(name.left(64)));
    }
}

void PushServer::subscribe(QWebSocket *socket, Client &client, const QJsonObject &data)
{
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_\\-=@,.;]+$"));
    const QString channel = data.value(QLatin1String("channel")).toString();
    if (channel.isEmpty() || channel.size() > ChannelNameLimit || !validName.match(channel).hasMatch()) {
        sendError(socket, QJsonValue::Null, QStringLiteral("Invalid channel name"));
        return;
    }
    if (channel.startsWith(QLatin1String("presence-"))) {
        sendError(socket, QJsonValue::Null, QStringLiteral("Presence channels are not offered here"));
        return;
    }
    // The signature covers the socket id, so an auth made for one connection does not work on
    // another. For socket 12.34 and channel private-a the signed text is "12.34:private-a", and
    // auth has to be the app key, a colon and the hex digest.
    if (channel.startsWith(QLatin1String("private-"))) {
        const QJsonValue auth = data.value(QLatin1String("auth"));
        const QString signed_ = client.socketID + QLatin1Char(':') + channel;
        if (!auth.isString() || auth.toString().isEmpty()) {
            sendError(socket, QJsonValue::Null, QStringLiteral("Auth info required to subscribe to ") + channel);
            return;
        }
        const QString expected = m_app.key + QLatin1Char(':') + signatureOf(m_app.secret, signed_);
        if (!DevServiceState::secretsEqual(auth.toString(), expected)) {
            sendError(socket, QJsonValue::Null,
                      QStringLiteral("Invalid signature: Expected HMAC SHA256 hex digest of ") + signed_);
            return;
        }
    }
    // A set: subscribing twice is confirmed twice but does not double the events.
    client.channels.insert(channel);
    sendEvent(socket, QStringLiteral("pusher_internal:subscription_succeeded"), QStringLiteral("{}"), channel);
}

void PushServer::sendEvent(QWebSocket *socket, const QString &event, const QJsonValue &data, const QString &channel)
{
    QJsonObject message{{QStringLiteral("event"), event}, {QStringLiteral("data"), data}};
    if (!channel.isEmpty())
        message.insert(QStringLiteral("channel"), channel);
    socket->sendTextMessage(compact(message));
}

void PushServer::sendError(QWebSocket *socket, const QJsonValue &code, const QString &message)
{
    // Here the data is a nested object, unlike the JSON text that the other protocol events carry.
    sendEvent(socket, QStringLiteral("pusher:error"),
              QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

// Returns the number of sockets reached, not of messages. A socket on both a and b gets an event
// for [a, b] twice, once under each channel name, and counts as 1.
int PushServer::trigger(const QStringList &channels, const QString &event, const QString &data, const QString &exceptSocketID)
{
    int sockets = 0;
    for (auto &[socket, client] : m_clients) {
        if (!exceptSocketID.isEmpty() && client.socketID == exceptSocketID)
            continue;
        bool sent = false;
        for (const QString &channel : channels) {
            if (client.channels.contains(channel)) {
                sendEvent(socket, event, data, channel);
                sent = true;
            }
        }
        sockets += sent ? 1 : 0;
    }
    return sockets;
}

int PushServer::dropAll()
{
    // The pointers are copied first because abort() can emit disconnected, which runs forget() and
    // erases from the map that would be iterated. The forget() below then finds nothing and
    // returns.
    std::vector<QWebSocket *> sockets;
    for (const auto &[socket, client] : m_clients)
        sockets.push_back(socket);
    for (QWebSocket *socket : sockets) {
        socket->abort();
        forget(socket);
    }
    return int(sockets.size());
}

int PushServer::subscriberCount(const QString &channel) const
{
    int count = 0;
    for (const auto &[socket, client] : m_clients)
        count += client.channels.contains(channel) ? 1 : 0;
    return count;
}

// May be called twice for one socket; only the first call finds the entry. Deletion is deferred
// because this can run inside a signal of the same socket.
void PushServer::forget(QWebSocket *socket)
{
    if (m_clients.erase(socket) == 0)
        return;
    socket->disconnect(this);
    socket->deleteLater();
}

PushService::PushService(DevServiceState &state)
    : m_state(state)
{
}

PushService::~PushService()
{
    stop();
}

// Runs the function on the server's thread and waits for its result, or returns whenStopped
// without a server. The shared lock is held throughout, so stop() cannot delete the server during
// the call. The function must therefore not call start() or stop(), which want the same lock
// exclusively.
template <typename Result, typename Function>
Result PushService::onServerThread(Result whenStopped, Function function) const
{
    std::shared_lock lock(m_lifecycle);
    if (!m_server)
        return whenStopped;
    Result result = whenStopped;
    PushServer *server = m_server;
    // Inline on the server's own thread.
    dispatchToSync(server, [&result, &function, server] { result = function(*server); });
    return result;
}

bool PushService::start(quint16 port, bool ipv6, QString *error)
{
    std::unique_lock lock(m_lifecycle);
    if (m_server) {
        if (error)
            *error = QStringLiteral("the push service already runs on port %1").arg(m_port);
        return false;
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("PushService"));
    // Without a parent, as an object that has one cannot be moved to another thread. App and
    // options are copied here, so a key changed in the state later reaches the sockets only after
    // a restart.
    auto *server = new PushServer(app(), m_options);
    server->moveToThread(m_thread.get());
    // When the thread's loop has ended, the server is shut down and deleted right there, on its
    // own thread, by a direct call: not by a queued call or a deferred delete, since once the
    // application object is gone Qt delivers no event on a thread it started, and a program may
    // stop the service after its application object (the server would keep its sockets).
    // Connected before the thread starts, so that it meets the connection made (the thread's start
    // orders what came before it; Qt's own lock on its connections is invisible to the thread
    // sanitizer).
    QObject::connect(
        m_thread.get(), &QThread::finished, server,
        [server] {
            server->shutdown();
            delete server;
        },
        Qt::DirectConnection);
    m_thread->start();

    bool listening = false;
    quint16 bound = 0;
    QString failure;
    // Runs on the new thread, so that the listening servers are created where they are used.
    dispatchToSync(server, [&] { listening = server->listen(port, ipv6, &bound, &failure); });
    if (!listening) {
        // Ending the thread also deletes the server through the handler above, so it must not be
        // deleted here.
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        if (error)
            *error = failure;
        return false;
    }
    // Set only after success: a non-null m_server is what the other methods take as running.
    m_server = server;
    m_port = bound;
    return true;
}

void PushService::stop()
{
    // Waits for calls in progress to release their shared lock. Not to be called on the push
    // thread, which cannot wait for its own end.
    std::unique_lock lock(m_lifecycle);
    if (!m_server)
        return;
    // The thread shuts the server down and deletes it as it finishes.
    m_server = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_port = 0;
}

bool PushService::isRunning() const
{
    std::shared_lock lock(m_lifecycle);
    return m_server != nullptr;
}

QString PushService::url() const
{
    return QStringLiteral("ws://localhost:%1").arg(m_port);
}

PushService::App PushService::app() const
{
    // Read anew on each call. The id may be a number or text, 12 and "12" both giving "12";
    // missing entries give empty text.
    const QJsonObject pusher = m_state.value(QStringLiteral("pusher")).toObject();
    return App{pusher.value(QStringLiteral("app_id")).toVariant().toString(), pusher.value(QStringLiteral("key")).toString(),
               pusher.value(QStringLiteral("secret")).toString()};
}

QString PushService::channelOf(const QString &login) const
{
    const auto user = m_state.user(login);
    if (!user)
        return {};
    const QString env = m_state.value(QStringLiteral("appinfo")).toObject().value(QStringLiteral("env")).toString();
    // For env "test", account 42 and login "ann" this is "private-account-test-42-ann". The prefix
    // makes subscribe() ask for a signature.
    return QStringLiteral("private-account-%1-%2-%3").arg(env).arg(user->value(QStringLiteral("account_id")).toInteger()).arg(login);
}

int PushService::trigger(const QStringList &channels, const QString &event, const QString &data, const QString &exceptSocketID)
{
    return onServerThread(0, [&](PushServer &server) { return server.trigger(channels, event, data, exceptSocketID); });
}

namespace {

QString eventText(const QJsonValue &data)
{
    if (data.isString())
        return data.toString();
    if (data.isObject())
        return compact(data.toObject());
    // A JSON document holds only an object or an array, so other values are wrapped in an array
    // and the brackets cut off: 5 becomes "[5]", then "5".
    const QByteArray wrapped = QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace

int PushService::pushToUser(const QString &login, const QString &event, const QJsonValue &data)
{
    const QString channel = channelOf(login);
    if (channel.isEmpty())
        return 0;
    return trigger({channel}, event, eventText(data));
}

void PushService::pushToUserLater(const QString &login, const QString &event, const QJsonValue &data,
                                  std::chrono::milliseconds delay)
{
    const QString channel = channelOf(login);
    if (channel.isEmpty())
        return;
    // Channel and text are fixed now, but the subscribers are those present when the delay ends.
    // The lock covers only the scheduling, not the wait.
    const QString text = eventText(data);
    std::shared_lock lock(m_lifecycle);
    if (!m_server)
        return;
    PushServer *server = m_server;
    // The timer belongs to the server: stopping the service deletes both.
    dispatchToAfter(server, delay, [server, channel, event, text] { server->trigger({channel}, event, text, {}); });
}

int PushService::dropAllConnections()
{
    // The servers go on listening, so dropped clients can connect again at once.
    return onServerThread(0, [](PushServer &server) { return server.dropAll(); });
}

int PushService::connectionCount() const
{
    return onServerThread(0, [](PushServer &server) { return server.connectionCount(); });
}

int PushService::subscriberCount(const QString &channel) const
{
    return onServerThread(0, [&](PushServer &server) { return server.subscriberCount(channel); });
}

} // namespace ferrow::dev
