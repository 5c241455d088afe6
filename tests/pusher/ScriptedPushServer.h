#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QWebSocketServer>

#include <vector>

class QWebSocket;

namespace ferrow::test {

// A push server on 127.0.0.1 whose every frame the test chooses: it greets each connection with
// connection_established (unless told not to), confirms every subscription, and otherwise sends
// only what the test sends. It runs on the test's thread.
class ScriptedPushServer : public QObject
{
public:
    ScriptedPushServer();
    ~ScriptedPushServer() override;

    quint16 port() const { return m_server.serverPort(); }

    bool greets = true;
    int activityTimeout = 120; // seconds, as announced
    bool confirmsSubscriptions = true;

    // Connections accepted so far, and the messages of all of them in order of arrival.
    int connections = 0;
    std::vector<QJsonObject> received;
    bool hasOpenSocket() const { return m_socket != nullptr; }
    int countReceived(const QString &event) const;

    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);
    void sendEvent(const QString &event, const QString &channel, const QString &data);
    // Closes the current socket with the code (after a pusher:error carrying it when `announce`).
    void close(int code, bool announce = true);
    void abort();

private:
    QWebSocketServer m_server;
    QWebSocket *m_socket = nullptr;
};

} // namespace ferrow::test
