#pragma once

#include "core/Keychain.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kvt {

// The OAuth credential of the signed-in user. Immutable in use: the client replaces it whole.
class KVTOAuthCredential
{
public:
    KVTOAuthCredential() = default;
    KVTOAuthCredential(std::optional<QString> accessToken, std::optional<QString> tokenType,
                       std::optional<QString> refreshToken, std::optional<QDateTime> expiration,
                       std::optional<QString> login = std::nullopt, std::optional<QString> email = std::nullopt);

    // From the token endpoint's answer. "expires_in" counts from now; without it the credential
    // never expires. An answer that is no JSON object gives a credential with no fields.
    static KVTOAuthCredential fromDictionary(const QJsonValue &response);

    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &tokenType() const { return m_tokenType; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    const std::optional<QString> &login() const { return m_login; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QDateTime> &expiration() const { return m_expiration; }

    // Expired once the expiration has passed; a credential without one never expires.
    bool isExpired() const;

    // The stored form: a JSON object of "accessToken", "tokenType", "refreshToken", "expiration"
    // (ISO 8601, UTC, milliseconds), "login" and, when present, "email".
    QByteArray archive() const;
    static std::optional<KVTOAuthCredential> unarchive(const QByteArray &data);

    // Tokens are shown redacted.
    QString debugDescription() const;

    // The name of the credential's keychain item (no data): service "KVTOAuthCredentialService",
    // account = the identifier (the settings' host), the program's own access group.
    static ferrow::KeychainItem keychainQueryDictionaryWithIdentifier(const QString &identifier);
    // Adds or updates the item (deletes it for no credential); keeps the shared copy in step.
    static bool storeCredential(const std::optional<KVTOAuthCredential> &credential, const QString &identifier);
    static std::optional<KVTOAuthCredential> retrieveCredentialWithIdentifier(const QString &identifier);
    static bool deleteCredentialWithIdentifier(const QString &identifier);

    friend bool operator==(const KVTOAuthCredential &, const KVTOAuthCredential &) = default;

private:
    std::optional<QString> m_accessToken;
    std::optional<QString> m_tokenType;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_expiration;
    std::optional<QString> m_login;
    std::optional<QString> m_email;
};

extern const QString kKVTOAuthCredentialServiceName; // "KVTOAuthCredentialService"
extern const QString kFerrowCredentialKeychainName;  // "Ferrow Credential"
// Posted to other processes whenever the shared copy is written.
extern const QString FerrowCredentialDidUpdateNotification;

// The copy of the credential that other programs of the suite read, in a shared access group.
class FerrowCredential
{
public:
    FerrowCredential() = delete;

    // The shared access group of the platform keychain (Keychain::sharedAccessGroup()): the
    // build's application-identifier prefix followed by "com.brindlecove.ferrow.macos.keychain.shared".
    static QString accessGroup();

    static ferrow::KeychainItem keychainQueryWithIdentifier(const QString &identifier);
    static std::optional<KVTOAuthCredential> credentialWithIdentifier(const QString &identifier);
    // Writes the copy and announces it; with no credential deletes it (no announcement).
    static bool setCredential(const std::optional<KVTOAuthCredential> &credential, const QString &identifier);
    static bool deleteCredentialWithIdentifier(const QString &identifier);
};

} // namespace kvt
