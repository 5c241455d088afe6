#include "KVTOAuthCredential.h"

#include "KVTDescription.h"
#include "KVTJSON.h"
#include "KVTValueTransformer.h"

#include "core/Log.h"

#include <QJsonObject>

#include <mutex>

namespace kvt {

const QString kKVTOAuthCredentialServiceName = QStringLiteral("KVTOAuthCredentialService");
const QString kFerrowCredentialKeychainName = QStringLiteral("Ferrow Credential");
const QString FerrowCredentialDidUpdateNotification =
    QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential");

namespace {

const QString AccessTokenKey = QStringLiteral("accessToken");
const QString TokenTypeKey = QStringLiteral("tokenType");
const QString RefreshTokenKey = QStringLiteral("refreshToken");
const QString ExpirationKey = QStringLiteral("expiration");
const QString LoginKey = QStringLiteral("login");
const QString EmailKey = QStringLiteral("email");

// The date of a credential that never expires.
QDateTime distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

QJsonValue jsonText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QString describe(const std::optional<QString> &text)
{
    return KVTDescription::text(text.value_or(QString()));
}

QString secret(const std::optional<QString> &text)
{
    return KVTDescription::secret(text.value_or(QString()));
}

std::mutex &prefixMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &appIdentifierPrefix()
{
    static QString prefix;
    return prefix;
}

} // namespace

KVTOAuthCredential::KVTOAuthCredential(std::optional<QString> accessToken, std::optional<QString> tokenType,
                                       std::optional<QString> refreshToken, std::optional<QDateTime> expiration,
                                       std::optional<QString> login, std::optional<QString> email)
    : m_accessToken(std::move(accessToken))
    , m_tokenType(std::move(tokenType))
    , m_refreshToken(std::move(refreshToken))
    , m_expiration(std::move(expiration))
    , m_login(std::move(login))
    , m_email(std::move(email))
{
}

KVTOAuthCredential KVTOAuthCredential::fromDictionary(const QJsonValue &response)
{
    KVTOAuthCredential credential;
    const QJsonObject object = response.toObject();
    credential.m_accessToken = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("access_token")));
    credential.m_tokenType = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("token_type")));
    credential.m_refreshToken = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("refresh_token")));
    credential.m_login = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("login")));
    credential.m_email = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("email")));
    if (const auto seconds = KVTValueTransformer::numberFromObject(object.value(QStringLiteral("expires_in"))))
        credential.m_expiration = bridge::now().addMSecs(qint64(*seconds * 1000.0));
    else
        credential.m_expiration = distantFuture();
    return credential;
}

bool KVTOAuthCredential::isExpired() const
{
    return m_expiration && *m_expiration < bridge::now();
}

QByteArray KVTOAuthCredential::archive() const
{
    QJsonObject object;
    object.insert(AccessTokenKey, jsonText(m_accessToken));
    object.insert(TokenTypeKey, jsonText(m_tokenType));
    object.insert(RefreshTokenKey, jsonText(m_refreshToken));
    object.insert(ExpirationKey, m_expiration ? QJsonValue(m_expiration->toUTC().toString(Qt::ISODateWithMs))
                                              : QJsonValue(QJsonValue::Null));
    object.insert(LoginKey, jsonText(m_login));
    if (m_email)
        object.insert(EmailKey, *m_email);
    return KVTJSON::serialize(object);
}

std::optional<KVTOAuthCredential> KVTOAuthCredential::unarchive(const QByteArray &data)
{
    const auto parsed = KVTJSON::parse(data, false);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    const QJsonObject object = parsed->toObject();
    KVTOAuthCredential credential;
    credential.m_accessToken = KVTValueTransformer::stringFromObject(object.value(AccessTokenKey));
    credential.m_tokenType = KVTValueTransformer::stringFromObject(object.value(TokenTypeKey));
    credential.m_refreshToken = KVTValueTransformer::stringFromObject(object.value(RefreshTokenKey));
    credential.m_login = KVTValueTransformer::stringFromObject(object.value(LoginKey));
    credential.m_email = KVTValueTransformer::stringFromObject(object.value(EmailKey));
    if (const auto text = KVTValueTransformer::stringFromObject(object.value(ExpirationKey))) {
        const QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (date.isValid())
            credential.m_expiration = date;
    }
    return credential;
}

QString KVTOAuthCredential::debugDescription() const
{
    return QStringLiteral("<KVTOAuthCredential:{accessToken=%1; tokenType=%2; refreshToken=%3; expiration=%4; "
                          "expired=%5; login=%6; email=%7; }>")
        .arg(secret(m_accessToken), describe(m_tokenType), secret(m_refreshToken),
             m_expiration ? m_expiration->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("nil"),
             KVTValueTransformer::stringFromBool(isExpired()), describe(m_login), describe(m_email));
}

bridge::KeychainQuery KVTOAuthCredential::keychainQueryDictionaryWithIdentifier(const QString &identifier)
{
    return bridge::KeychainQuery{kKVTOAuthCredentialServiceName, identifier, QString(), false};
}

bool KVTOAuthCredential::storeCredential(const std::optional<KVTOAuthCredential> &credential,
                                         const QString &identifier)
{
    if (!credential)
        return deleteCredentialWithIdentifier(identifier);

    const bridge::KeychainQuery query = keychainQueryDictionaryWithIdentifier(identifier);
    const QByteArray data = credential->archive();
    int status = bridge::KeychainSuccess;
    QString operation;
    if (retrieveCredentialWithIdentifier(identifier)) {
        LOG_INFO(QStringLiteral("KVTOAuthCredential: Credential for identifier \"%1\" is exists.").arg(identifier));
        operation = QStringLiteral("update");
        status = bridge::keychainUpdate(query, data, bridge::KeychainAccessibility::WhenUnlocked);
    } else {
        LOG_INFO(QStringLiteral("KVTOAuthCredential: Credential for identifier \"%1\" is not exists.").arg(identifier));
        LOG_INFO(QStringLiteral("KVTOAuthCredential: Add credential to keychain with identifier \"%1\".").arg(identifier));
        operation = QStringLiteral("add");
        status = bridge::keychainAdd(query, data, bridge::KeychainAccessibility::WhenUnlocked);
        // An item that does not decode counts as absent but still occupies its place.
        if (status == bridge::KeychainDuplicateItem) {
            operation = QStringLiteral("update");
            status = bridge::keychainUpdate(query, data, bridge::KeychainAccessibility::WhenUnlocked);
        }
    }
    if (status != bridge::KeychainSuccess) {
        LOG_WARN(QStringLiteral("KVTOAuthCredential: Unable to %1 credential with identifier \"%2\" (OSStatus: %3)")
                     .arg(operation, identifier)
                     .arg(status));
        return false;
    }
    FerrowCredential::setCredential(credential, identifier);
    return true;
}

std::optional<KVTOAuthCredential> KVTOAuthCredential::retrieveCredentialWithIdentifier(const QString &identifier)
{
    QByteArray data;
    const int status = bridge::keychainCopy(keychainQueryDictionaryWithIdentifier(identifier), &data);
    if (status != bridge::KeychainSuccess) {
        LOG_WARN(QStringLiteral("KVTOAuthCredential: Unable to fetch credential with identifier \"%1\" (OSStatus: %2)")
                     .arg(identifier)
                     .arg(status));
        return std::nullopt;
    }
    const auto credential = unarchive(data);
    FerrowCredential::setCredential(credential, identifier);
    return credential;
}

bool KVTOAuthCredential::deleteCredentialWithIdentifier(const QString &identifier)
{
    const int status = bridge::keychainDelete(keychainQueryDictionaryWithIdentifier(identifier));
    if (status != bridge::KeychainSuccess) {
        LOG_WARN(QStringLiteral("KVTOAuthCredential: Unable to delete credential with identifier \"%1\" (OSStatus: %2)")
                     .arg(identifier)
                     .arg(status));
        return false;
    }
    FerrowCredential::deleteCredentialWithIdentifier(identifier);
    return true;
}

void FerrowCredential::setAppIdentifierPrefix(const QString &prefix)
{
    std::lock_guard lock(prefixMutex());
    appIdentifierPrefix() = prefix;
}

QString FerrowCredential::accessGroup()
{
    std::lock_guard lock(prefixMutex());
    return QStringLiteral("%1com.brindlecove.ferrow.macos.keychain.shared").arg(appIdentifierPrefix());
}

bridge::KeychainQuery FerrowCredential::keychainQueryWithIdentifier(const QString &identifier)
{
    return bridge::KeychainQuery{kFerrowCredentialKeychainName, identifier, accessGroup(), true};
}

std::optional<KVTOAuthCredential> FerrowCredential::credentialWithIdentifier(const QString &identifier)
{
    QByteArray data;
    const int status = bridge::keychainCopy(keychainQueryWithIdentifier(identifier), &data);
    if (status != bridge::KeychainSuccess) {
        LOG_WARN(QStringLiteral("FerrowCredential: Unable to fetch credential with identifier \"%1\" (OSStatus: %2)")
                     .arg(identifier)
                     .arg(status));
        return std::nullopt;
    }
    return KVTOAuthCredential::unarchive(data);
}

bool FerrowCredential::setCredential(const std::optional<KVTOAuthCredential> &credential, const QString &identifier)
{
    if (!credential)
        return deleteCredentialWithIdentifier(identifier);

    const bridge::KeychainQuery query = keychainQueryWithIdentifier(identifier);
    const QByteArray data = credential->archive();
    int status = bridge::KeychainSuccess;
    QString operation;
    if (credentialWithIdentifier(identifier)) {
        LOG_INFO(QStringLiteral("FerrowCredential: Credential for identifier \"%1\" is exists.").arg(identifier));
        operation = QStringLiteral("update");
        status = bridge::keychainUpdate(query, data, bridge::KeychainAccessibility::AfterFirstUnlock);
    } else {
        LOG_INFO(QStringLiteral("FerrowCredential: Credential for identifier \"%1\" is not exists.").arg(identifier));
        operation = QStringLiteral("add");
        status = bridge::keychainAdd(query, data, bridge::KeychainAccessibility::AfterFirstUnlock);
        if (status == bridge::KeychainDuplicateItem) {
            operation = QStringLiteral("update");
            status = bridge::keychainUpdate(query, data, bridge::KeychainAccessibility::AfterFirstUnlock);
        }
    }
    if (status != bridge::KeychainSuccess) {
        LOG_WARN(QStringLiteral("FerrowCredential: Unable to %1 credential with identifier \"%2\" (OSStatus: %3)")
                     .arg(operation, identifier)
                     .arg(status));
        return false;
    }
    bridge::postDistributedNotification(FerrowCredentialDidUpdateNotification);
    return true;
}

bool FerrowCredential::deleteCredentialWithIdentifier(const QString &identifier)
{
    const int status = bridge::keychainDelete(keychainQueryWithIdentifier(identifier));
    if (status != bridge::KeychainSuccess) {
        LOG_WARN(QStringLiteral("FerrowCredential: Unable to delete credential with identifier \"%1\" (OSStatus: %2)")
                     .arg(identifier)
                     .arg(status));
        return false;
    }
    return true;
}

} // namespace kvt
