/*
 * Keeps one WebSocket to a Pusher service open and routes its messages to the joined channels.
 * openSocket() numbers each socket in m_generation, and the socket and deadline callbacks that
 * change state compare that number, so a late signal of an earlier socket cannot touch the current
 * one. Text goes from onTextMessage() through handleMessage() to the handshake, error or channel
 * handler. Channel messages go out only after connection_established has set m_established. When a
 * socket ends or is given up, releaseSocket() clears what belonged to it before
 * scheduleReconnect() starts a timer or stops for good.
 */
#include "pusher/PusherConnection.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

FERROW_LOG_TAG("PusherConnection");

namespace ferrow {

namespace {

constexpr int ProtocolVersion = 7;

// Event data is JSON text on the wire. Any JSON value may stand in it, so the text is read as
// the single element of an array (QJsonDocument alone takes only objects and arrays).
std::optional<QJsonValue> parseJSONText(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    // The size check rejects text that parses only because of the added brackets: 1,2 becomes an
    // array of two elements and empty text an array of none, and both give nullopt. The text 5
    // becomes [5] and yields the number 5.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

// The "data" of a protocol message: an object, or JSON text holding one.
std::optional<QJsonObject> protocolData(const QJsonValue &data)
{
    if (data.isObject())
        return data.toObject();
    if (data.isString()) {
        // Text holding another kind of value, such as 5 or [1], ends as nullopt just like missing
        // data, so callers have a single failure case to handle.
        const auto parsed = parseJSONText(data.toString());
        if (parsed && parsed->isObject())
            return parsed->toObject();
    }
    return std::nullopt;
}

} // namespace

QString PusherAuthorizationResponse::description() const
{
    // Both values go into one arg() call because it replaces the markers in a single pass. With
    // chained calls, a percent sequence inside the URL, such as %20, could be taken for a marker
    // by the second call.
    return QStringLiteral("%1 status %2").arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), QString::number(statusCode));
}

// m_activityTimeout reads m_options, not the parameter, which has been moved from by then. This
// depends on m_options being declared before it in the class, since members are initialized in
// declaration order.
PusherConnection::PusherConnection(QString appKey, Options options, Authorizer authorizer,
                                   std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_appKey(std::move(appKey))
    , m_options(std::move(options))
    , m_authorizer(std::move(authorizer))
    , m_clock(std::move(clock))
    , m_jitter([] { return QRandomGenerator::global()->generateDouble(); })
    , m_activityTimeout(m_options.activityTimeout)
{
}

PusherConnection::~PusherConnection()
{
    // With the delegate gone first, nothing in the teardown can call the owner. The socket is
    // released here, while the members still exist, rather than left to QObject, which deletes its
    // children after they are destroyed.
    m_delegate = nullptr;
    releaseSocket();
}

QString PusherConnection::stateName(PusherConnectionState state)
{
    switch (state) {
    case PusherConnectionState::connecting:
        return QStringLiteral("connecting");
    case PusherConnectionState::connected:
        return QStringLiteral("connected");
    case PusherConnectionState::disconnecting:
        return QStringLiteral("disconnecting");
    case PusherConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case PusherConnectionState::reconnecting:
        return QStringLiteral("reconnecting");
    }
    // Reached only by a value outside the enumeration. Without a default in the switch, a compiler
    // can warn when a new state has no name here.
    return QStringLiteral("unknown");
}

QUrl PusherConnection::url() const
{
    QUrl url;
    url.setScheme(m_options.useTLS ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(m_options.host);
    // The port comes from the options alone and does not follow useTLS: with the default left in
    // place, a plain ws connection still goes to 443.
    url.setPort(m_options.port);
    url.setPath(QStringLiteral("/app/") + m_appKey);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QString::number(ProtocolVersion));
    query.addQueryItem(QStringLiteral("client"), m_options.clientName);
    query.addQueryItem(QStringLiteral("version"), m_options.clientVersion);
    url.setQuery(query);
    return url;
}

void PusherConnection::connect()
{
    m_wanted = true;
    // A pending retry keeps its delay and its attempt count; calling connect() again does not
    // hasten it. m_wanted is set before this return because both the retry timer and
    // scheduleReconnect() consult it.
    if (m_socket || m_reconnectTimer)
        return;
    m_reconnectAttempts = 0;
    setState(PusherConnectionState::connecting);
    openSocket();
}

void PusherConnection::disconnect()
{
    m_wanted = false;
    // While a retry is pending there is no socket, but the state is reconnecting, so the return
    // below is not taken and the delegate still sees disconnecting and then disconnected.
    m_reconnectTimer.reset();
    if (m_state == PusherConnectionState::disconnected && !m_socket)
        return;
    setState(PusherConnectionState::disconnecting);
    releaseSocket();
    setState(PusherConnectionState::disconnected);
}

std::shared_ptr<PusherChannel> PusherConnection::subscribe(const QString &channelName)
{
    if (auto existing = channel(channelName))
        return existing;
    auto created = std::make_shared<PusherChannel>(channelName);
    m_channels.emplace(channelName, created);
    // Before the handshake the channel is only stored; handleConnectionEstablished() subscribes
    // whatever m_channels holds by then.
    if (m_established)
        sendSubscribe(created);
    return created;
}

void PusherConnection::unsubscribe(const QString &channelName)
{
    const auto found = m_channels.find(channelName);
    if (found == m_channels.end())
        return;
    // Callers may still hold the shared pointer, so the channel itself loses its callbacks and its
    // subscribed flag before the map lets go of it. A later subscribe() with this name creates a
    // new object.
    found->second->unbindAll();
    found->second->setSubscribed(false);
    m_channels.erase(found);
    if (m_established)
        send(QStringLiteral("pusher:unsubscribe"), QJsonObject{{QStringLiteral("channel"), channelName}});
}

std::shared_ptr<PusherChannel> PusherConnection::channel(const QString &channelName) const
{
    const auto found = m_channels.find(channelName);
    return found == m_channels.end() ? nullptr : found->second;
}

void PusherConnection::setState(PusherConnectionState state)
{
    if (state == m_state)
        return;
    const PusherConnectionState old = m_state;
    // Stored before the delegate is told, so connectionState() already gives the new value inside
    // the callback. Repeated failures stay in reconnecting and are reported once, because an
    // unchanged state returns above.
    m_state = state;
    if (m_delegate)
        m_delegate->connectionStateDidChange(old, state);
}

void PusherConnection::openSocket()
{
    releaseSocket();
    // Only a new socket raises the number; releaseSocket() leaves it as it is. A callback that can
    // run between two sockets therefore needs a second condition, such as m_socket or
    // m_established.
    const quint64 generation = ++m_generation;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(m_options.maximumMessageSize));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(m_options.maximumMessageSize));
    QObject::connect(m_socket, &QWebSocket::connected, this, [this, generation] { onSocketConnected(generation); });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this,
                     [this, generation](const QString &message) { onTextMessage(generation, message); });
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
        TLOG_WARN(QStringLiteral("dropped a binary message of %1 bytes").arg(message.size()));
    });
    QObject::connect(m_socket, &QWebSocket::disconnected, this, [this, generation] {
        if (generation == m_generation && m_socket)
            onSocketEnded(generation, m_socket->closeCode(), m_socket->closeReason());
    });
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, generation](QAbstractSocket::SocketError) {
        // Once open, the end of the socket comes with disconnected(); before that an error
        // (refused, TLS, handshake) is the end.
        if (generation == m_generation && m_socket && !m_socketOpen)
            onSocketEnded(generation, QWebSocketProtocol::CloseCodeAbnormalDisconnection, m_socket->errorString());
    });

    // The opening handshake and the service's first message must come in time; a socket that
    // hangs on either is given up.
    m_pongTimer = m_clock->singleShot(m_options.pongTimeout, [this, generation] {
        // m_pongTimer serves two deadlines in turn: this one until the handshake is complete,
        // later the wait for an answer in sendPing(). The limit covers opening and first message
        // together, so with the default both must fit into 30 seconds.
        if (generation == m_generation && !m_established)
            abandonSocket(Reconnect::AfterBackOff, QStringLiteral("no connection_established in time"));
    });
    TLOG_INFO(QStringLiteral("connecting to %1").arg(url().toString(QUrl::RemoveQuery)));
    m_socket->open(url());
}

// Returns the per-socket fields to their idle values and may be called with no socket at all.
// Channels stay in m_channels and lose only their subscribed flag, which lets the next connection
// join them again. State and reconnect timer are left to the caller.
void PusherConnection::releaseSocket()
{
    m_activityTimer.reset();
    m_pongTimer.reset();
    m_established = false;
    m_errorCode.reset();
    m_socketID.clear();
    for (auto &[name, channel] : m_channels)
        channel->setSubscribed(false);
    if (!m_socket)
        return;
    // The members are cleared before closing, so whatever runs during the close finds no current
    // socket and send() does nothing.
    QWebSocket *socket = m_socket;
    const bool open = m_socketOpen;
    m_socket = nullptr;
    m_socketOpen = false;
    // Its signals are cut first: closing may report the end at once, and that end is ours.
    socket->disconnect(this);
    // An open socket gets a regular closing frame; one still connecting has nobody to send it to
    // and is dropped.
    if (open)
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    else
        socket->abort();
    // Deletion waits for the event loop because this method can run inside a signal of the very
    // same socket, for instance from onTextMessage().
    socket->deleteLater();
}

void PusherConnection::onSocketConnected(quint64 generation)
{
    if (generation != m_generation)
        return;
    m_socketOpen = true;
    debug(QStringLiteral("socket open"));
}

// The activity timer is restarted only once established: restartActivityTimer() also drops
// m_pongTimer, which until then guards the handshake. A message that turns out malformed below has
// still counted as a sign of life.
void PusherConnection::onTextMessage(quint64 generation, const QString &text)
{
    if (generation != m_generation)
        return;
    // QWebSocket refuses larger messages itself; this also holds for a message it let through
    // as frames.
    if (text.size() > m_options.maximumMessageSize) {
        abandonSocket(Reconnect::AfterBackOff, QStringLiteral("message over the size limit"));
        return;
    }
    // Any message from the service shows the connection is alive.
    if (m_established)
        restartActivityTimer();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        TLOG_WARN(QStringLiteral("dropped a message that is no JSON object (%1 characters)").arg(text.size()));
        return;
    }
    handleMessage(document.object());
}

void PusherConnection::handleMessage(const QJsonObject &message)
{
    const QJsonValue eventValue = message.value(QLatin1String("event"));
    if (!eventValue.isString()) {
        TLOG_WARN(QStringLiteral("dropped a message without event name"));
        return;
    }
    const QString event = eventValue.toString();
    const QJsonValue channelValue = message.value(QLatin1String("channel"));
    debug(QStringLiteral("received ") + event);

    // This event and pusher:error are handled ahead of the m_established check because both can
    // arrive before the handshake is complete. Everything after that check may rely on a valid
    // socket id.
    if (event == QLatin1String("pusher:connection_established")) {
        if (m_established) {
            TLOG_WARN(QStringLiteral("dropped a second connection_established"));
            return;
        }
        handleConnectionEstablished(message.value(QLatin1String("data")));
        return;
    }
    if (event == QLatin1String("pusher:error")) {
        handleError(message.value(QLatin1String("data")));
        return;
    }
    if (!m_established) {
        TLOG_WARN(QStringLiteral("dropped \"%1\" before connection_established").arg(event));
        return;
    }
    if (event == QLatin1String("pusher:ping")) {
        send(QStringLiteral("pusher:pong"), QJsonObject());
        return;
    }
    if (event == QLatin1String("pusher:pong"))
        return; // the activity timer was restarted by the message itself
    if (channelValue.isString()) {
        handleChannelEvent(event, channelValue.toString(), message);
        return;
    }
    TLOG_DEBUG(QStringLiteral("ignored \"%1\"").arg(event));
}

void PusherConnection::handleConnectionEstablished(const QJsonValue &data)
{
    const auto fields = protocolData(data);
    const QJsonValue socketID = fields ? fields->value(QLatin1String("socket_id")) : QJsonValue();
    if (!socketID.isString() || socketID.toString().isEmpty()) {
        abandonSocket(Reconnect::AfterBackOff, QStringLiteral("connection_established without socket_id"));
        return;
    }
    // Id and flag are set before setState(), whose delegate callback may read socketID().
    // Resetting the attempts makes the next loss start again from the initial delay.
    m_socketID = socketID.toString();
    m_established = true;
    m_reconnectAttempts = 0;
    m_pongTimer.reset();
    m_reconnectTimer.reset();

    // Starts from our own limit each time, so a shorter value offered on an earlier socket does
    // not carry over.
    m_activityTimeout = m_options.activityTimeout;
    const QJsonValue timeout = fields->value(QLatin1String("activity_timeout"));
    if (timeout.isDouble() && timeout.toDouble() >= 1.0) {
        // The offer is in seconds and is capped at a day, which keeps the conversion to
        // milliseconds in range. An offer of 30 gives 30000 ms and beats the default 120000; an
        // offer of 300 leaves 120000 in force. Values below 1 are ignored.
        const auto offered = std::chrono::milliseconds(qint64(std::min(timeout.toDouble(), 86400.0) * 1000.0));
        m_activityTimeout = std::min(m_activityTimeout, offered);
    }
    restartActivityTimer();
    TLOG_INFO(QStringLiteral("connected, socket %1").arg(m_socketID));
    setState(PusherConnectionState::connected);

    // A copy: subscribing may call back into the owner, which may change the channels.
    const auto channels = m_channels;
    for (const auto &[name, channel] : channels)
        sendSubscribe(channel);
}

void PusherConnection::handleError(const QJsonValue &data)
{
    const auto fields = protocolData(data);
    const QJsonValue code = fields ? fields->value(QLatin1String("code")) : QJsonValue();
    const QString message = fields ? fields->value(QLatin1String("message")).toString() : QString();
    TLOG_WARN(QStringLiteral("pusher:error %1: %2")
                 .arg(code.isDouble() ? QString::number(code.toInteger()) : QStringLiteral("-"), message.left(300)));
    if (!code.isDouble())
        return; // an error without code (a refused subscription or client event) leaves the socket open
    const int number = int(code.toInteger());
    // Codes outside this range are only logged and the socket stays open. Within it, 4001 stops
    // for good, 4100 backs off and 4200 reconnects without delay.
    if (number < 4000 || number > 4299)
        return;
    m_errorCode = number;
    abandonSocket(number < 4100 ? Reconnect::Never : number < 4200 ? Reconnect::AfterBackOff : Reconnect::AtOnce,
                  QStringLiteral("pusher:error %1").arg(number));
}

void PusherConnection::handleChannelEvent(const QString &event, const QString &channelName, const QJsonObject &message)
{
    const auto found = m_channels.find(channelName);
    if (found == m_channels.end()) {
        TLOG_DEBUG(QStringLiteral("ignored \"%1\" on a channel not joined").arg(event));
        return;
    }
    // The copy keeps the channel alive while its callbacks run, even if one of them unsubscribes
    // and so erases the map entry.
    const std::shared_ptr<PusherChannel> channel = found->second;
    if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        channel->setSubscribed(true);
        if (m_delegate)
            m_delegate->didSubscribe(channelName);
        return;
    }
    // Protocol events end here, so a callback bound to such a name is not called through this
    // path.
    if (event.startsWith(QLatin1String("pusher_internal:")) || event.startsWith(QLatin1String("pusher:")))
        return;
    if (!channel->isSubscribed()) {
        TLOG_WARN(QStringLiteral("dropped \"%1\" before the subscription succeeded").arg(event));
        return;
    }

    std::optional<QJsonValue> data;
    const QJsonValue raw = message.value(QLatin1String("data"));
    // A string is always parsed, so the text {"id":5} reaches the callback as an object. Missing
    // or null data arrives as nullopt, and other JSON values are passed on as they are.
    if (raw.isString()) {
        data = parseJSONText(raw.toString());
        if (!data) {
            TLOG_ERROR(QStringLiteral("dropped \"%1\": its data is no JSON text").arg(event));
            return;
        }
    } else if (!raw.isUndefined() && !raw.isNull()) {
        data = raw;
    }
    if (!channel->handleEvent(event, data))
        TLOG_DEBUG(QStringLiteral("no handler for \"%1\"").arg(event));
}

void PusherConnection::sendSubscribe(const std::shared_ptr<PusherChannel> &channel)
{
    const QString name = channel->name();
    if (!channel->isPrivate()) {
        send(QStringLiteral("pusher:subscribe"), QJsonObject{{QStringLiteral("channel"), name}});
        return;
    }
    // Without an authorizer a private channel cannot be joined; the delegate hears of it with no
    // response, body or error to explain it.
    if (!m_authorizer) {
        if (m_delegate)
            m_delegate->didFailToSubscribe(name, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    const quint64 generation = m_generation;
    const QString socketID = m_socketID;
    // Held weakly so that a pending authorization does not keep a channel alive that everyone else
    // has left.
    const std::weak_ptr<PusherChannel> weakChannel = channel;
    QPointer<PusherConnection> self(this);
    m_authorizer(socketID, name, [self, generation, socketID, weakChannel, name](const Authorization &authorization) {
        // The socket may have changed, or the channel been left, while the service answered.
        if (!self || generation != self->m_generation || !self->m_established)
            return;
        const auto channel = weakChannel.lock();
        // Comparing the object and not just the name matters when a channel was left and joined
        // again meanwhile: the new object has made its own request, and this answer belongs to the
        // old one.
        if (!channel || self->channel(name) != channel)
            return;
        if (!authorization.auth) {
            if (self->m_delegate)
                self->m_delegate->didFailToSubscribe(name, authorization.response, authorization.data, authorization.error);
            return;
        }
        self->send(QStringLiteral("pusher:subscribe"),
                   QJsonObject{{QStringLiteral("channel"), name}, {QStringLiteral("auth"), *authorization.auth}});
    });
}

void PusherConnection::send(const QString &event, const QJsonObject &data, const QString &channelName)
{
    // Messages are dropped, not queued, while no socket is open. Subscriptions recover because
    // they are sent anew after each handshake.
    if (!m_socket || !m_socketOpen)
        return;
    QJsonObject message{{QStringLiteral("event"), event}, {QStringLiteral("data"), data}};
    if (!channelName.isEmpty())
        message.insert(QStringLiteral("channel"), channelName);
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void PusherConnection::restartActivityTimer()
{
    // Any message ends the wait for a pong, not just pusher:pong, since it proves the same thing.
    m_pongTimer.reset();
    const quint64 generation = m_generation;
    m_activityTimer = m_clock->singleShot(m_activityTimeout, [this, generation] {
        if (generation == m_generation)
            sendPing();
    });
}

void PusherConnection::sendPing()
{
    // No new activity timer is started here; the next incoming message does that. With the
    // defaults, a silent service is noticed after 120 seconds plus 30 for the answer.
    send(QStringLiteral("pusher:ping"), QJsonObject());
    const quint64 generation = m_generation;
    m_pongTimer = m_clock->singleShot(m_options.pongTimeout, [this, generation] {
        if (generation == m_generation)
            abandonSocket(Reconnect::AtOnce, QStringLiteral("no pong in time"));
    });
}

void PusherConnection::onSocketEnded(quint64 generation, int closeCode, const QString &reason)
{
    if (generation != m_generation)
        return;
    int code = closeCode;
    if (m_errorCode && (code < 4000 || code > 4999))
        code = *m_errorCode;
    // Read before releaseSocket() clears it. A 4200 to 4299 close reconnects at once only if the
    // handshake had completed; otherwise it backs off, so a service that closes every new socket
    // this way is not called in a tight loop.
    const bool wasEstablished = m_established;
    TLOG_WARN(QStringLiteral("socket closed (%1) %2").arg(code).arg(reason.left(200)));
    Reconnect reconnect = Reconnect::AfterBackOff;
    if (code >= 4000 && code <= 4099)
        reconnect = Reconnect::Never;
    else if (code >= 4200 && code <= 4299 && wasEstablished)
        reconnect = Reconnect::AtOnce;
    releaseSocket();
    scheduleReconnect(reconnect);
}

void PusherConnection::abandonSocket(Reconnect reconnect, const QString &why)
{
    TLOG_WARN(QStringLiteral("closing the socket: ") + why);
    releaseSocket();
    scheduleReconnect(reconnect);
}

void PusherConnection::scheduleReconnect(Reconnect reconnect)
{
    if (!m_wanted || reconnect == Reconnect::Never) {
        if (reconnect == Reconnect::Never)
            TLOG_ERROR(QStringLiteral("the service refused the connection; not reconnecting"));
        // Makes the stop final until connect() is called again.
        m_wanted = false;
        setState(PusherConnectionState::disconnected);
        return;
    }
    setState(PusherConnectionState::reconnecting);
    // An immediate reconnect also goes through the timer, with a delay of zero, so openSocket() is
    // not called from within the handler that gave up the old socket.
    std::chrono::milliseconds delay{0};
    if (reconnect == Reconnect::AfterBackOff) {
        // Capping the exponent keeps the shift from overflowing in a long run of failures; the
        // maximum delay normally takes over much earlier.
        const int exponent = std::min(m_reconnectAttempts, 16);
        const std::chrono::milliseconds base =
            std::min<std::chrono::milliseconds>(m_options.initialReconnectDelay * (qint64(1) << exponent), m_options.maximumReconnectDelay);
        // Half the delay is fixed, the other half random, so that many clients dropped at once
        // do not all come back in the same instant.
        const double jitter = std::clamp(m_jitter ? m_jitter() : 1.0, 0.0, 1.0);
        // With the defaults the bases run 1000, 2000, 4000 ms and reach 60000 at the seventh
        // attempt. For a base of 4000 and a jitter of 0.5 the delay is 2000 + 1000 = 3000 ms; a
        // missing jitter source counts as 1 and gives the full base.
        delay = base / 2 + std::chrono::milliseconds(qint64(double(base.count()) / 2.0 * jitter));
    }
    ++m_reconnectAttempts;
    TLOG_INFO(QStringLiteral("reconnecting in %1 ms").arg(delay.count()));
    m_reconnectTimer = m_clock->singleShot(delay, [this] {
        m_reconnectTimer.reset();
        if (m_wanted)
            openSocket();
    });
}

void PusherConnection::debug(const QString &message)
{
    if (m_delegate)
        m_delegate->didReceiveDebugMessage(message);
}

} // namespace ferrow
