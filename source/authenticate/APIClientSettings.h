#pragma once

#include <QJsonObject>
#include <QString>

namespace ferrow {

// The service settings of one host, as its entry of the host table gives them: what the SDK
// client is configured with.
class APIClientSettings
{
public:
    // Reads "scheme", "host", "client_id", "client_secret" (required texts) and
    // "allow_invalid_ssl_certificate" (a truth value, false when absent or of another type).
    // A missing or mistyped required key is a packaging error of the host table and stops the
    // program.
    explicit APIClientSettings(const QJsonObject &dictionary);

    const QString &scheme() const { return m_scheme; }
    // The service's host; the web and API bases are formed from it.
    const QString &host() const { return m_host; }
    const QString &clientID() const { return m_clientID; }
    const QString &clientSecret() const { return m_clientSecret; }
    bool allowInvalidSSLCertificate() const { return m_allowInvalidSSLCertificate; }

private:
    QString m_scheme;
    QString m_host;
    QString m_clientID;
    QString m_clientSecret;
    bool m_allowInvalidSSLCertificate = false;
};

} // namespace ferrow
