#include "volumes/RelayArguments.h"

#include <QRegularExpression>

namespace ferrow {

namespace {

const QString SslSuffix = QStringLiteral("/ssl");

bool isHostName(const QString &host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

std::optional<int> parsePort(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<RelayArguments::Destination> RelayArguments::parseDestination(const QString &hostPort)
{
    QString text = hostPort;
    if (text.endsWith(SslSuffix))
        text.chop(SslSuffix.size());
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QString host = text.left(colon);
    const auto port = parsePort(text.mid(colon + 1));
    if (!isHostName(host) || !port)
        return std::nullopt;
    return Destination{host, *port};
}

QString RelayArguments::subjectCheck(const QString &host)
{
    static const QString special = QStringLiteral(".\\[](){}*+?|^$");
    QString escaped;
    for (const QChar c : host) {
        if (special.contains(c))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return QStringLiteral("/CN=") + escaped + QLatin1Char('$');
}

std::optional<QStringList> RelayArguments::build(const QString &hostPort, const QString &sport, const QString &caFile,
                                                 const std::optional<RelayProxy> &proxy, int hopPort)
{
    const auto destination = parseDestination(hostPort);
    const auto localPort = parsePort(sport);
    if (!destination || !localPort || caFile.isEmpty())
        return std::nullopt;
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(*localPort);
    const QString target = QStringLiteral("%1:%2").arg(destination->host).arg(destination->port);

    // -r: the listening socket is bound with SO_REUSEADDR, so that a restart does not fail on
    // the last run's connections still in TIME_WAIT. -X: stone's transfer buffer at the size
    // of a full TLS record (its default of 1000 bytes makes it a fifth as fast).
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("-X"), QStringLiteral("16384"),
                          QStringLiteral("-q"), QStringLiteral("verify"),
                          QStringLiteral("-q"), QStringLiteral("CAfile=") + caFile,
                          QStringLiteral("-q"), QStringLiteral("sni"),
                          QStringLiteral("-q"), QStringLiteral("servername=") + destination->host,
                          QStringLiteral("-q"), QStringLiteral("re0=") + subjectCheck(destination->host)};
    if (!proxy) {
        arguments << target + SslSuffix << listen;
        return arguments;
    }
    if (!isHostName(proxy->host) || proxy->port < 1 || proxy->port > 65535 || hopPort < 1 || hopPort > 65535
        || hopPort == *localPort)
        return std::nullopt;
    const QString hop = QStringLiteral("127.0.0.1:%1").arg(hopPort);
    arguments << hop + SslSuffix << listen << QStringLiteral("--")
              << QStringLiteral("%1:%2/http").arg(proxy->host).arg(proxy->port) << hop
              << QStringLiteral("CONNECT %1 HTTP/1.0").arg(target);
    return arguments;
}

} // namespace ferrow
