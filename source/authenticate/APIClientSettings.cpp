/*
 * Copies one host's settings out of a JSON object, checking the four required texts together
 * before any member is set.
 */
#include "APIClientSettings.h"

#include "core/Log.h"

namespace ferrow {

APIClientSettings::APIClientSettings(const QJsonObject &dictionary)
{
    const auto scheme = dictionary.value(QLatin1String("scheme"));
    const auto host = dictionary.value(QLatin1String("host"));
    const auto clientID = dictionary.value(QLatin1String("client_id"));
    const auto clientSecret = dictionary.value(QLatin1String("client_secret"));
    // A missing key yields an undefined value, which is not a string, so this covers absent and
    // mistyped keys alike; an empty text passes.
    if (!scheme.isString() || !host.isString() || !clientID.isString() || !clientSecret.isString()) {
        LOG_ERROR(QStringLiteral("[APIClientSettings] Invalid dictionary format"));
        // qFatal ends the program, so the log is written out first.
        log::flushAll();
        qFatal("[APIClientSettings] Invalid dictionary format");
    }
    m_scheme = scheme.toString();
    m_host = host.toString();
    m_clientID = clientID.toString();
    m_clientSecret = clientSecret.toString();
    // Only a JSON true counts; 1 or "true" gives false.
    m_allowInvalidSSLCertificate = dictionary.value(QLatin1String("allow_invalid_ssl_certificate")).toBool(false);
}

} // namespace ferrow
