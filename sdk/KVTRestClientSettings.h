#pragma once

#include "core/Error.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace kvt {

// Where the service's API is and which OAuth client the program is.
class KVTRestClientSettings
{
public:
    KVTRestClientSettings() = default;
    KVTRestClientSettings(QString scheme, QString host, QString clientID, QString clientSecret);
    // "scheme", "host", "client_id", "client_secret" and "allow_invalid_ssl_certificate" of a
    // host table entry.
    static KVTRestClientSettings fromDictionary(const QVariantMap &dictionary);

    const QString &scheme() const { return m_scheme; }
    void setScheme(const QString &scheme) { m_scheme = scheme; }
    // The service host without the "api." label; also the credential's keychain account.
    const QString &host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    const QString &clientID() const { return m_clientID; }
    void setClientID(const QString &clientID) { m_clientID = clientID; }
    const QString &clientSecret() const { return m_clientSecret; }
    void setClientSecret(const QString &clientSecret) { m_clientSecret = clientSecret; }
    // Sent as "X-KVT-Client"; the service relies on "osx".
    const QString &clientType() const { return m_clientType; }
    void setClientType(const QString &clientType) { m_clientType = clientType; }
    bool allowInvalidCertificates() const { return m_allowInvalidCertificates; }
    void setAllowInvalidCertificates(bool allow) { m_allowInvalidCertificates = allow; }

    // scheme://host, the service's web pages.
    QUrl baseURL() const;
    // scheme://api.host, the base of every API request.
    QUrl APIBaseURL() const;
    // scheme://api.host followed by the path as it is.
    QString makeURLStringWithPath(const QString &path) const;
    // Scheme, host, client id and client secret all present.
    bool requestParametersIsReady() const;

    // For logs: the client secret is never shown.
    QString debugDescription() const;

    // The error of settings that are not ready: domain "com.brindlecove.kvt", code 0.
    static ferrow::Error requestParametersNotReadyError();

    friend bool operator==(const KVTRestClientSettings &, const KVTRestClientSettings &) = default;

private:
    QString m_scheme;
    QString m_host;
    QString m_clientID;
    QString m_clientSecret;
    QString m_clientType = QStringLiteral("osx");
    bool m_allowInvalidCertificates = false;
};

} // namespace kvt
