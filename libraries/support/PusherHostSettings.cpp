/*
 * Reads the push service's host, port and TLS flag from one host table entry. Absent keys keep the
 * defaults of the members, and a malformed one ends the program through invalidDictionary(). The
 * port stays unresolved until port() is asked.
 */
#include "PusherHostSettings.h"

#include "core/Log.h"

#include <QUrl>

FERROW_LOG_TAG("PusherHostSettings");

namespace ferrow {

const QString PusherHostSettings::StandardHost = QStringLiteral("ws-mt1.pusher.com");

namespace {

[[noreturn]] void invalidDictionary()
{
    TLOG_ERROR(QStringLiteral("Invalid dictionary format"));
    log::flushAll();
    qFatal("[PusherHostSettings] Invalid dictionary format");
}

} // namespace

PusherHostSettings::PusherHostSettings(QString host, int port, bool useTLS)
    : m_host(std::move(host))
    , m_port(port)
    , m_useTLS(useTLS)
{
}

PusherHostSettings::PusherHostSettings(const QJsonObject &dictionary)
{
    const QJsonValue tls = dictionary.value(QLatin1String("pusher_tls"));
    // Tested before toBool(true), which would quietly turn a string such as "false" into true.
    if (!tls.isUndefined() && !tls.isBool())
        invalidDictionary();
    m_useTLS = tls.toBool(true);

    const QJsonValue host = dictionary.value(QLatin1String("pusher_host"));
    if (host.isUndefined())
        return;
    if (!host.isString())
        invalidDictionary();
    // Read as the authority of a URL, so that "[::1]:8081" and "name:8081" both work and
    // nothing else (a path, user information, a scheme) passes.
    const QUrl url(QStringLiteral("ws://") + host.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment()) {
        invalidDictionary();
    }
    m_host = url.host();
    // A host without a port stores -1, and port() then chooses by the TLS flag: "push.example"
    // gives 443 with TLS, "push.example:8081" gives 8081 either way.
    m_port = url.port(-1);
}

int PusherHostSettings::port() const
{
    if (m_port > 0)
        return m_port;
    return m_useTLS ? 443 : 80;
}

} // namespace ferrow
