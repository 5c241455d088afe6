#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// The HTTP proxy whose CONNECT tunnel the relay goes through.
struct RelayProxy
{
    QString host;
    int port = 0;
};

// The argument lists of the relay program (stone).
//
// The relay listens on 127.0.0.1 only and always speaks TLS to the service: it checks the
// service's chain against `caFile`, names the host by SNI and accepts only a certificate whose
// subject ends in "CN=<host>" (stone checks no other name), so that a connection that reaches
// another host, or an untrusted chain, is closed before any AFP byte passes.
//
//   direct: -r -X 16384 <tls> <host>:<port>/ssl 127.0.0.1:<sport>
//   proxy:  -r -X 16384 <tls> 127.0.0.1:<hop>/ssl 127.0.0.1:<sport>
//              -- <proxy>:<port>/http 127.0.0.1:<hop> "CONNECT <host>:<port> HTTP/1.0"
//
// where <tls> is -q verify -q CAfile=… -q sni -q servername=<host> -q re0=<subject check>.
// With a proxy the TLS session runs inside the tunnel: the second stone on the free loopback
// port <hop> only carries it through the proxy.
class RelayArguments
{
public:
    // The destination ("host:port", optionally with stone's "/ssl" already on it) split into
    // its parts; none for anything but a plain host name or IPv4 address and a port, which is
    // all the relay's argument syntax can carry safely.
    struct Destination
    {
        QString host;
        int port = 0;
    };
    static std::optional<Destination> parseDestination(const QString &hostPort);

    // The list, or none when the destination, port or proxy cannot be expressed.
    static std::optional<QStringList> build(const QString &hostPort, const QString &sport, const QString &caFile,
                                            const std::optional<RelayProxy> &proxy = std::nullopt, int hopPort = 0);

    // "/CN=<host>$" with the host's regular-expression characters escaped.
    static QString subjectCheck(const QString &host);
};

} // namespace ferrow
