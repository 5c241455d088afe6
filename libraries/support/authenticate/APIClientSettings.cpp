/*
 * Turns one host entry of the host table into typed settings and loads them into the SDK client.
 * The constructor checks the entry and ends the process on a malformed one, so the other methods
 * can rely on the four texts having been JSON strings, though they may be empty.
 * configureRestClient() hands over the settings first, then has the client prepare its credential,
 * and last adds the device secret found through the remembered login and m_host.
 */
#include "APIClientSettings.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"
#include "support/authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

#include "core/Log.h"

#include <QUrl>

FERROW_LOG_TAG("APIClientSettings");

namespace ferrow {

QString APIClientSettings::publicHostname()
{
    return QStringLiteral("ferrow.jp");
}

APIClientSettings::APIClientSettings(const QJsonObject &dictionary)
{
    const auto scheme = dictionary.value(QLatin1String("scheme"));
    const auto host = dictionary.value(QLatin1String("host"));
    const auto clientID = dictionary.value(QLatin1String("client_id"));
    const auto clientSecret = dictionary.value(QLatin1String("client_secret"));
    if (!scheme.isString() || !host.isString() || !clientID.isString() || !clientSecret.isString()) {
        TLOG_ERROR(QStringLiteral("Invalid dictionary format"));
        // qFatal ends the process, so the log is flushed first; lines still buffered would be lost
        // with it.
        log::flushAll();
        qFatal("[APIClientSettings] Invalid dictionary format");
    }
    m_scheme = scheme.toString();
    m_host = host.toString();
    m_clientID = clientID.toString();
    m_clientSecret = clientSecret.toString();
    m_allowInvalidSSLCertificate = dictionary.value(QLatin1String("allow_invalid_ssl_certificate")).toBool(false);
}

QString APIClientSettings::hostname() const
{
    // The scheme is added only so that QUrl reads m_host as host and port. "example.com" gives
    // port -1 and the host alone is returned, in lower case as QUrl normalises it;
    // "localhost:8080" gives port 8080 and falls through to m_host.
    const QUrl url(QStringLiteral("https://") + m_host, QUrl::StrictMode);
    if (!url.isValid())
        return m_host;
    if (url.port() == -1 && !url.host().isEmpty())
        return url.host();
    return m_host;
}

QString APIClientSettings::baseURLString() const
{
    return m_scheme + QStringLiteral("://") + m_host;
}

void APIClientSettings::configureRestClient() const
{
    configureRestClient(kvt::KVTRestClient::sharedClient());
}

kvt::KVTRestClientSettings APIClientSettings::clientSettings() const
{
    kvt::KVTRestClientSettings settings(m_scheme, m_host, m_clientID, m_clientSecret);
    settings.setAllowInvalidCertificates(m_allowInvalidSSLCertificate);
    return settings;
}

void APIClientSettings::configureRestClient(kvt::KVTRestClient &client) const
{
    // The client keeps a copy: the certificate policy is part of what it is handed.
    client.setSettings(clientSettings());
    client.setNeedsToPersistentCredential(true);
    client.prepareCredentialFromKeychain();

    const auto user = UserSecretInfo::get();
    if (!user)
        return;
    const auto secret = DeviceSecretRepogitory::shared().find(DeviceSecretKey{user->login(), std::nullopt, m_host});
    if (!secret)
        return;
    const auto uuid = SystemInfo::ioServiceSerialNumber();
    if (!uuid)
        return;
    client.setDeviceSecretWithDigest(secret->digest(), *uuid);
}

QString APIClientSettings::description() const
{
    // The five values go into one arg() call, which substitutes in a single pass, so a "%1" inside
    // a value is not replaced again. An empty client secret prints as nothing, which tells it
    // apart from a redacted one.
    return QStringLiteral("<APIClientSettings :{ scheme=%1, host=%2, clientID=%3, clientSecret=%4, "
                          "allowInvalidSSLCertificate=%5}>")
        .arg(m_scheme, m_host, m_clientID, m_clientSecret.isEmpty() ? QString() : QStringLiteral("<redacted>"),
             m_allowInvalidSSLCertificate ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace ferrow
