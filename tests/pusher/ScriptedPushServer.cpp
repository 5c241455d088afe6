/*
 * Plays the server side of the push protocol over an unencrypted local WebSocket. Each accepted
 * connection replaces the one before, and the handlers attached to it record incoming messages,
 * confirm subscriptions and clear m_socket once it disconnects. Whatever is sent goes to that
 * current socket, and is dropped when there is none. The public flags are read when a connection
 * or message arrives, so set them before the client connects.
 */
#include "ScriptedPushServer.h"

#include <QJsonDocument>
#include <QWebSocket>

namespace ferrow::test {

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

ScriptedPushServer::ScriptedPushServer()
    : m_server(QStringLiteral("scripted push"), QWebSocketServer::NonSecureMode)
{
    // Port 0 lets the system pick a free port, which port() then reports, so test programs running
    // side by side do not collide.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            // The old socket's disconnected handler may run inside abort() or later; its
            // comparison with m_socket keeps a late one from clearing the new socket.
            if (m_socket)
                m_socket->abort();
            m_socket = socket;
            QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                received.push_back(message);
                if (confirmsSubscriptions && message.value(QLatin1String("event")).toString() == QLatin1String("pusher:subscribe")) {
                    sendEvent(QStringLiteral("pusher_internal:subscription_succeeded"),
                              message.value(QLatin1String("data")).toObject().value(QLatin1String("channel")).toString(),
                              QStringLiteral("{}"));
                }
            });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                if (m_socket == socket)
                    m_socket = nullptr;
                socket->deleteLater();
            });
            if (greets) {
                // The data field is itself JSON in a string, hence the inner compact(). The
                // counter was raised above, so the first connection gets socket_id 1.1 and the
                // second 2.2.
                sendText(compact({{QStringLiteral("event"), QStringLiteral("pusher:connection_established")},
                                  {QStringLiteral("data"), compact({{QStringLiteral("socket_id"), QStringLiteral("%1.%1").arg(connections)},
                                                                    {QStringLiteral("activity_timeout"), activityTimeout}})}}));
            }
        }
    });
}

ScriptedPushServer::~ScriptedPushServer()
{
    // Done while the members still exist, as the disconnected handler writes m_socket.
    if (m_socket)
        m_socket->abort();
}

int ScriptedPushServer::countReceived(const QString &event) const
{
    int count = 0;
    for (const QJsonObject &message : received)
        count += message.value(QLatin1String("event")).toString() == event ? 1 : 0;
    return count;
}

void ScriptedPushServer::sendText(const QString &text)
{
    if (m_socket)
        m_socket->sendTextMessage(text);
}

void ScriptedPushServer::sendBinary(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
}

void ScriptedPushServer::sendEvent(const QString &event, const QString &channel, const QString &data)
{
    QJsonObject message{{QStringLiteral("event"), event}, {QStringLiteral("data"), data}};
    if (!channel.isEmpty())
        message.insert(QStringLiteral("channel"), channel);
    sendText(compact(message));
}

void ScriptedPushServer::close(int code, bool announce)
{
    if (!m_socket)
        return;
    // The error must go out first, since nothing can be sent after the close frame.
    if (announce) {
        sendText(compact({{QStringLiteral("event"), QStringLiteral("pusher:error")},
                          {QStringLiteral("data"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), QStringLiteral("scripted")}}}}));
    }
    m_socket->close(QWebSocketProtocol::CloseCode(code), QStringLiteral("scripted"));
}

void ScriptedPushServer::abort()
{
    // Drops the connection without the closing handshake that close() starts.
    if (m_socket)
        m_socket->abort();
}

} // namespace ferrow::test
