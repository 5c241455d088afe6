/*
 * Fills the settings from a host table entry, derives the web and API addresses from one scheme
 * and host pair, and tells whether the needed texts are present. Nothing is validated while
 * filling, so readiness has to be asked for separately with requestParametersIsReady. Addresses
 * are built anew on each call and therefore follow later changes of scheme or host.
 */
#include "KVTRestClientSettings.h"

#include "KVTDescription.h"

#include <QJsonValue>

namespace kvt {

KVTRestClientSettings::KVTRestClientSettings(QString scheme, QString host, QString clientID, QString clientSecret)
    : m_scheme(std::move(scheme))
    , m_host(std::move(host))
    , m_clientID(std::move(clientID))
    , m_clientSecret(std::move(clientSecret))
{
}

KVTRestClientSettings KVTRestClientSettings::fromDictionary(const QVariantMap &dictionary)
{
    // A missing key reads as an invalid QVariant, which gives an empty text here and false for the
    // certificate flag below.
    KVTRestClientSettings settings(dictionary.value(QStringLiteral("scheme")).toString(),
                                   dictionary.value(QStringLiteral("host")).toString(),
                                   dictionary.value(QStringLiteral("client_id")).toString(),
                                   dictionary.value(QStringLiteral("client_secret")).toString());
    settings.setAllowInvalidCertificates(dictionary.value(QStringLiteral("allow_invalid_ssl_certificate")).toBool());
    return settings;
}

QUrl KVTRestClientSettings::baseURL() const
{
    return QUrl(QStringLiteral("%1://%2").arg(m_scheme, m_host));
}

QUrl KVTRestClientSettings::APIBaseURL() const
{
    return QUrl(QStringLiteral("%1://api.%2").arg(m_scheme, m_host));
}

QString KVTRestClientSettings::makeURLStringWithPath(const QString &path) const
{
    // The path must bring its own leading slash: with host "h", "/users" ends as "api.h/users" but
    // "users" as "api.husers".
    return QStringLiteral("%1://api.%2%3").arg(m_scheme, m_host, path);
}

bool KVTRestClientSettings::requestParametersIsReady() const
{
    return !m_scheme.isEmpty() && !m_host.isEmpty() && !m_clientID.isEmpty() && !m_clientSecret.isEmpty();
}

QString KVTRestClientSettings::debugDescription() const
{
    return QStringLiteral("<KVTRestClientSettings:{scheme=%1; host=%2; clientID=%3; clientSecret=%4; clientType=%5; "
                          "allowInvalidCertificates=%6; }>")
        .arg(KVTDescription::text(m_scheme), KVTDescription::text(m_host), KVTDescription::text(m_clientID), KVTDescription::secret(m_clientSecret), KVTDescription::text(m_clientType),
             m_allowInvalidCertificates ? QStringLiteral("YES") : QStringLiteral("NO"));
}

ferrow::Error KVTRestClientSettings::requestParametersNotReadyError()
{
    return ferrow::Error(QStringLiteral("com.brindlecove.kvt"), 0);
}

} // namespace kvt
