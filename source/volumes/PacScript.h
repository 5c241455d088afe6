#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace ferrow {

// Proxy auto-configuration (PAC) scripts: loaded with bounds and run in a JavaScript engine
// of their own, with this program's implementations of the PAC helper functions
// (isPlainHostName, dnsDomainIs, shExpMatch, isInNet, dnsResolve, myIpAddress, weekdayRange,
// dateRange, timeRange and the others).
//
// The work runs on a worker thread; the caller waits at most the load time-out plus the
// evaluation limit. A script that runs past its limit is interrupted; one stuck in a name
// lookup is abandoned and its late answer dropped.
class PacScript
{
public:
    struct Limits
    {
        std::chrono::milliseconds loadTimeout{10000};
        qint64 maxBytes = 1024 * 1024;
        std::chrono::milliseconds evaluationLimit{5000};
    };

    struct Result
    {
        std::optional<QString> answer; // FindProxyForURL's text
        QString error;                 // why there is none
    };

    // Loads the script at `scriptURL` (http, https or file) and asks it for `url`.
    static Result findProxyForURL(const QUrl &scriptURL, const QUrl &url);
    static Result findProxyForURL(const QUrl &scriptURL, const QUrl &url, const Limits &limits);
    // Asks an already loaded script.
    static Result evaluate(const QString &script, const QUrl &url,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // One entry of an answer: "PROXY host:port", "HTTPS host:port", "SOCKS5 host:port",
    // "DIRECT". The type is upper case; DIRECT has no host.
    struct Entry
    {
        QString type;
        QString host;
        int port = 0;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    static QList<Entry> parseAnswer(const QString &answer);
};

} // namespace ferrow
