/*
 * Turns a server's sign-in answer into a credential and keeps it in the keychain as two items: the
 * program's own and a shared copy in an access group. Both hold the same archived JSON under the
 * same identifier, but under different service names. The own item leads: storing, reading or
 * deleting it first succeeds there and is then repeated on the shared copy, whose result is not
 * passed on to the caller. Each successful write of the shared copy posts a notification. Expiry
 * is kept as an absolute date, worked out from the shared clock when the answer arrives.
 */
#include "KVTOAuthCredential.h"

#include "KVTDescription.h"
#include "KVTJSON.h"
#include "KVTValueTransformer.h"

#include "core/Clock.h"
#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Log.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace kvt {

const QString kKVTOAuthCredentialServiceName = QStringLiteral("KVTOAuthCredentialService");
const QString kFerrowCredentialKeychainName = QStringLiteral("Ferrow Credential");
const QString FerrowCredentialDidUpdateNotification =
    QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential");

namespace {

// The keys of the archived JSON, which differ from the server's names such as "access_token".
// Renaming one makes items already in the keychain lose that field when they are read.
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

// `seconds` from now. A lifetime beyond the far date (1e308, infinity) saturates to it instead of
// overflowing into the past, which would make every request refresh first; a negative one
// counts as expired, however large.
QDateTime expirationAfter(double seconds)
{
    const QDateTime now = ferrow::Clock::shared()->now();
    const QDateTime far = distantFuture();
    // NaN fails every comparison, so it would pass both bounds below and reach the integer cast,
    // whose result is then undefined.
    if (std::isnan(seconds))
        return far;
    const double limit = double(now.secsTo(far));
    if (seconds >= limit)
        return far;
    // A lifetime of 3600 gives now plus 3,600,000 milliseconds. For -1e308 the lower bound
    // applies, and the date lies as far in the past as the far date lies ahead, which still fits
    // the integer.
    return now.addMSecs(qint64(std::max(seconds, -limit) * 1000.0));
}

QJsonValue jsonText(const std::optional<QString> &text)
{
    // Absent becomes null and not an empty text, so the archive keeps the two apart.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QString describeText(const std::optional<QString> &text)
{
    // Absent and empty texts look the same in a description, unlike in the archive.
    return KVTDescription::text(text.value_or(QString()));
}

QString secret(const std::optional<QString> &text)
{
    return KVTDescription::secret(text.value_or(QString()));
}

QString statusText(ferrow::KeychainStatus status)
{
    return QString::number(int(status));
}

// Adds or updates one credential item: the steps the item and its shared copy have in common.
// `exists` is the answer of the caller's own existence check.
bool writeItem(ferrow::KeychainItem item, const QByteArray &data, bool exists, const QString &owner, bool logsAdd)
{
    const QString identifier = item.account;
    item.data = data;
    QString operation;
    ferrow::KeychainStatus status = ferrow::KeychainStatus::Success;
    if (exists) {
        LOG_INFO(QStringLiteral("%1: Credential for identifier \"%2\" is exists.").arg(owner, identifier));
        operation = QStringLiteral("update");
        status = ferrow::Keychain::shared().update(item);
    } else {
        LOG_INFO(QStringLiteral("%1: Credential for identifier \"%2\" is not exists.").arg(owner, identifier));
        if (logsAdd)
            LOG_INFO(QStringLiteral("%1: Add credential to keychain with identifier \"%2\".").arg(owner, identifier));
        operation = QStringLiteral("add");
        status = ferrow::Keychain::shared().add(item);
        // An item that cannot be read counts as absent but still holds its place: replace it,
        // or the user could never stay signed in again.
        if (status == ferrow::KeychainStatus::DuplicateItem) {
            operation = QStringLiteral("update");
            status = ferrow::Keychain::shared().update(item);
        }
    }
    if (status != ferrow::KeychainStatus::Success) {
        LOG_WARN(QStringLiteral("%1: Unable to %2 credential with identifier \"%3\" (OSStatus: %4)")
                     .arg(owner, operation, identifier, statusText(status)));
        return false;
    }
    return true;
}

// The stored item, or none (logged) when it cannot be read.
std::optional<ferrow::KeychainItem> readItem(const ferrow::KeychainItem &query, const QString &owner)
{
    ferrow::KeychainStatus status = ferrow::KeychainStatus::Success;
    // The status serves the log line only; whether an item came back decides the result.
    const auto item = ferrow::Keychain::shared().find(query.service, query.account, query.accessGroup, &status);
    if (!item) {
        LOG_WARN(QStringLiteral("%1: Unable to fetch credential with identifier \"%2\" (OSStatus: %3)")
                     .arg(owner, query.account, statusText(status)));
        return std::nullopt;
    }
    return item;
}

bool deleteItem(const ferrow::KeychainItem &query, const QString &owner)
{
    // Any status but success counts as failure, and callers then stop before their next step.
    const ferrow::KeychainStatus status = ferrow::Keychain::shared().remove(query.service, query.account, query.accessGroup);
    if (status != ferrow::KeychainStatus::Success) {
        LOG_WARN(QStringLiteral("%1: Unable to delete credential with identifier \"%2\" (OSStatus: %3)")
                     .arg(owner, query.account, statusText(status)));
        return false;
    }
    return true;
}

const QString CredentialOwner = QStringLiteral("KVTOAuthCredential");
const QString SharedCopyOwner = QStringLiteral("FerrowCredential");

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
    // A response that is no object gives an empty object here, so the result is a credential
    // without a lifetime from the server and not a failure.
    const QJsonObject object = response.toObject();
    credential.m_accessToken = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("access_token")));
    credential.m_tokenType = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("token_type")));
    credential.m_refreshToken = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("refresh_token")));
    credential.m_login = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("login")));
    credential.m_email = KVTValueTransformer::stringFromObject(object.value(QStringLiteral("email")));
    // Without a usable "expires_in" the credential gets the far date, so isExpired() stays false
    // for it.
    if (const auto seconds = KVTValueTransformer::numberFromObject(object.value(QStringLiteral("expires_in"))))
        credential.m_expiration = expirationAfter(*seconds);
    else
        credential.m_expiration = distantFuture();
    return credential;
}

bool KVTOAuthCredential::isExpired() const
{
    // A credential without a date never counts as expired, and one whose date equals the current
    // time is not expired yet.
    return m_expiration && *m_expiration < ferrow::Clock::shared()->now();
}

QByteArray KVTOAuthCredential::archive() const
{
    QJsonObject object;
    object.insert(AccessTokenKey, jsonText(m_accessToken));
    object.insert(TokenTypeKey, jsonText(m_tokenType));
    object.insert(RefreshTokenKey, jsonText(m_refreshToken));
    // Written in UTC with milliseconds; unarchive reads the same format, so the two must change
    // together.
    object.insert(ExpirationKey, m_expiration ? QJsonValue(m_expiration->toUTC().toString(Qt::ISODateWithMs))
                                              : QJsonValue(QJsonValue::Null));
    object.insert(LoginKey, jsonText(m_login));
    // Unlike the other fields, an absent email leaves its key out altogether instead of writing
    // null.
    if (m_email)
        object.insert(EmailKey, *m_email);
    return KVTJSON::serialize(object);
}

std::optional<KVTOAuthCredential> KVTOAuthCredential::unarchive(const QByteArray &data)
{
    const auto parsed = KVTJSON::parse(data, false);
    // Damaged bytes and JSON that is no object, such as an array, give none; a missing field does
    // not, it only goes through the transformer as an undefined value.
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
        // A date that cannot be read leaves the field empty while the tokens are kept, and
        // isExpired() then answers false.
        if (date.isValid())
            credential.m_expiration = date;
    }
    return credential;
}

QString KVTOAuthCredential::debugDescription() const
{
    // All seven values go in with one arg call, so a "%1" within a login or email is printed as it
    // stands.
    return QStringLiteral("<KVTOAuthCredential:{accessToken=%1; tokenType=%2; refreshToken=%3; expiration=%4; "
                          "expired=%5; login=%6; email=%7; }>")
        .arg(secret(m_accessToken), describeText(m_tokenType), secret(m_refreshToken),
             m_expiration ? m_expiration->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("nil"),
             KVTValueTransformer::stringFromBool(isExpired()), describeText(m_login), describeText(m_email));
}

ferrow::KeychainItem KVTOAuthCredential::keychainQueryDictionaryWithIdentifier(const QString &identifier)
{
    return ferrow::KeychainItem{kKVTOAuthCredentialServiceName, identifier, QString(), QByteArray(), QString()};
}

bool KVTOAuthCredential::storeCredential(const std::optional<KVTOAuthCredential> &credential,
                                         const QString &identifier)
{
    if (!credential)
        return deleteCredentialWithIdentifier(identifier);
    // This check is a full read with its side effects: an old credential that can be read is first
    // copied to the shared item again. If the old item is found but its bytes do not unarchive,
    // the shared copy is deleted and the answer is "absent"; writeItem then tries to add, gets
    // DuplicateItem and updates instead.
    const bool exists = retrieveCredentialWithIdentifier(identifier).has_value();
    if (!writeItem(keychainQueryDictionaryWithIdentifier(identifier), credential->archive(), exists, CredentialOwner, true))
        return false;
    // Reached only after the own item was written. A failure to write the shared copy is logged
    // but does not turn the answer into false.
    FerrowCredential::setCredential(credential, identifier);
    return true;
}

std::optional<KVTOAuthCredential> KVTOAuthCredential::retrieveCredentialWithIdentifier(const QString &identifier)
{
    const auto item = readItem(keychainQueryDictionaryWithIdentifier(identifier), CredentialOwner);
    if (!item)
        return std::nullopt;
    const auto credential = unarchive(item->data);
    // Reading also refreshes the shared copy, and so posts its notification. When the bytes do not
    // unarchive, the credential is none and this call deletes the shared copy. An own item that
    // could not be fetched returned earlier and leaves the copy as it is.
    FerrowCredential::setCredential(credential, identifier);
    return credential;
}

bool KVTOAuthCredential::deleteCredentialWithIdentifier(const QString &identifier)
{
    // If the own item cannot be removed, the shared copy stays too, so the pair is not split by a
    // failed delete.
    if (!deleteItem(keychainQueryDictionaryWithIdentifier(identifier), CredentialOwner))
        return false;
    FerrowCredential::deleteCredentialWithIdentifier(identifier);
    return true;
}

QString FerrowCredential::accessGroup()
{
    return ferrow::Keychain::sharedAccessGroup();
}

ferrow::KeychainItem FerrowCredential::keychainQueryWithIdentifier(const QString &identifier)
{
    // The identifier is the same as for the own item; the service name and access group tell the
    // two apart.
    return ferrow::KeychainItem{kFerrowCredentialKeychainName, identifier, accessGroup(), QByteArray(), QString()};
}

std::optional<KVTOAuthCredential> FerrowCredential::credentialWithIdentifier(const QString &identifier)
{
    const auto item = readItem(keychainQueryWithIdentifier(identifier), SharedCopyOwner);
    // None stands for both an item that could not be fetched and one whose bytes do not unarchive;
    // only the first is logged here.
    return item ? KVTOAuthCredential::unarchive(item->data) : std::nullopt;
}

bool FerrowCredential::setCredential(const std::optional<KVTOAuthCredential> &credential, const QString &identifier)
{
    if (!credential)
        return deleteCredentialWithIdentifier(identifier);
    // Uses the shared copy's own reader, not the one of KVTOAuthCredential, which calls back into
    // this method and would recurse.
    const bool exists = credentialWithIdentifier(identifier).has_value();
    if (!writeItem(keychainQueryWithIdentifier(identifier), credential->archive(), exists, SharedCopyOwner, false))
        return false;
    // Posted after the write, so a listener that reads the shared copy on this signal finds the
    // new credential. A failed write returns before it.
    ferrow::DistributedNotificationCenter::defaultCenter()->post(FerrowCredentialDidUpdateNotification);
    return true;
}

bool FerrowCredential::deleteCredentialWithIdentifier(const QString &identifier)
{
    return deleteItem(keychainQueryWithIdentifier(identifier), SharedCopyOwner);
}

} // namespace kvt
