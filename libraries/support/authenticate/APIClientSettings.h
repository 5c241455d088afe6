#pragma once

#include <QJsonObject>
#include <QString>

#include "KVTRestClientSettings.h"

namespace kvt {
class KVTRestClient;
}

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

    // The service's public host: the host of a build without another default, and the one the
    // sign-in links name while no host is typed.
    static QString publicHostname();

    const QString &scheme() const { return m_scheme; }
    // The service's host; the web and API bases are formed from it.
    const QString &host() const { return m_host; }
    const QString &clientID() const { return m_clientID; }
    const QString &clientSecret() const { return m_clientSecret; }
    bool allowInvalidSSLCertificate() const { return m_allowInvalidSSLCertificate; }

    // The host without a port: "example.com" for "example.com"; a host written with a port
    // ("localhost:8080") is answered whole, port included, as the stored device secrets and
    // mounted volumes name it so.
    QString hostname() const;
    // scheme "://" host: the service's web address (no "api.", no trailing slash).
    QString baseURLString() const;

    // The SDK client's settings of this host, the certificate policy included.
    kvt::KVTRestClientSettings clientSettings() const;

    // Installs these settings into the SDK client (the process's shared one unless a test names
    // another): settings, credential persistence, the stored credential of this host, and the
    // device secret of the remembered user on this host with this machine's device uuid when
    // all three are known. A device secret the client already holds stays when one is missing.
    void configureRestClient() const;
    void configureRestClient(kvt::KVTRestClient &client) const;

    // For logs: "<APIClientSettings :{ scheme=..., host=..., clientID=..., clientSecret=...,
    // allowInvalidSSLCertificate=true|false}>", the client secret redacted.
    QString description() const;

private:
    QString m_scheme;
    QString m_host;
    QString m_clientID;
    QString m_clientSecret;
    bool m_allowInvalidSSLCertificate = false;
};

} // namespace ferrow
