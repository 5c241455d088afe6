#pragma once

#include <QJsonObject>
#include <QString>

namespace ferrow {

// Where the push channel's WebSocket service is for one host of the host table. The keys are
// optional: "pusher_host" ("host" or "host:port") names a push service other than the standard
// one, and "pusher_tls" (a truth value, true when absent) says whether it is reached over TLS.
// Without "pusher_host" the push service's standard host is used.
class PusherHostSettings
{
public:
    // The push service's own host, used when the table names none.
    static const QString StandardHost; // "ws-mt1.pusher.com"

    // The standard host over TLS.
    PusherHostSettings() = default;
    // A mistyped key or a host that cannot be read is a packaging error of the host table and
    // stops the program, as the table's other settings do.
    explicit PusherHostSettings(const QJsonObject &dictionary);
    PusherHostSettings(QString host, int port, bool useTLS);

    const QString &host() const { return m_host; }
    // The port to connect to: the one named, else 443 with TLS and 80 without.
    int port() const;
    bool useTLS() const { return m_useTLS; }

    friend bool operator==(const PusherHostSettings &, const PusherHostSettings &) = default;

private:
    QString m_host = StandardHost;
    int m_port = -1;
    bool m_useTLS = true;
};

} // namespace ferrow
