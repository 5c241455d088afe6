#include "DevServiceState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <array>

namespace ferrow::dev {

namespace {

constexpr qint64 DefaultAccessTokenLifetime = 7200;

const QString ClientsKey = QStringLiteral("clients");
const QString EnterprisesKey = QStringLiteral("enterprises");
const QString UsersKey = QStringLiteral("users");
const QString DevicesKey = QStringLiteral("devices");
const QString OAuthKey = QStringLiteral("oauth");
const QString LifetimeKey = QStringLiteral("access_token_lifetime");

// Eight 32-bit words from the operating system's generator make 32 bytes, so a token is 64 hex
// digits.
QString randomToken()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

// Gathers the differences over the full length instead of stopping at the first, so the time taken
// does not tell how many leading bytes matched. An empty value equals nothing, not even another
// empty one: a record without a secret can't be matched by sending none.
bool equalSecrets(const QString &a, const QString &b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.isEmpty() || left.size() != right.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

// The keys must stay in step with grantFromJson(). Times keep their milliseconds, and the previous
// refresh token is saved too, so a refresh whose new token has not been used yet still retires the
// old grant after a restart.
QJsonObject grantToJson(const AccessGrant &grant)
{
    return {
        {QStringLiteral("access_token"), grant.accessToken},
        {QStringLiteral("refresh_token"), grant.refreshToken},
        {QStringLiteral("login"), grant.login},
        {QStringLiteral("client_id"), grant.clientId},
        {QStringLiteral("issued_at"), grant.issuedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("expires_at"), grant.expiresAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("revoked"), grant.revoked},
        {QStringLiteral("previous_refresh_token"), grant.previousRefreshToken},
    };
}

// Missing or mistyped fields come out empty instead of failing; setStateFile() drops grants that
// lack either token.
AccessGrant grantFromJson(const QJsonObject &object)
{
    AccessGrant grant;
    grant.accessToken = object.value(QStringLiteral("access_token")).toString();
    grant.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    grant.login = object.value(QStringLiteral("login")).toString();
    grant.clientId = object.value(QStringLiteral("client_id")).toString();
    grant.issuedAt = QDateTime::fromString(object.value(QStringLiteral("issued_at")).toString(), Qt::ISODateWithMs);
    grant.expiresAt = QDateTime::fromString(object.value(QStringLiteral("expires_at")).toString(), Qt::ISODateWithMs);
    grant.revoked = object.value(QStringLiteral("revoked")).toBool();
    grant.previousRefreshToken = object.value(QStringLiteral("previous_refresh_token")).toString();
    return grant;
}

// Sets `object` only on success. `error` may be null; otherwise it gets the path followed by the
// reason, which for valid JSON with another top level, such as an array, is "not a JSON object".
bool readJsonObject(const QString &path, QJsonObject &object, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, in.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(path, parseError.error != QJsonParseError::NoError
                                                            ? parseError.errorString()
                                                            : QStringLiteral("not a JSON object"));
        }
        return false;
    }
    object = document.object();
    return true;
}

// Lets ids be written as numbers or strings in the data: 42 and "42" both give "42". A missing
// value gives an empty text.
QString idText(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString();
}

} // namespace

bool DevServiceState::secretsEqual(const QString &a, const QString &b)
{
    return equalSecrets(a, b);
}

// The lifetime counted from issue, not the time left now. The clamp matters after
// expireAccessTokens(): a grant issued this very second then expires one second before its issue,
// and -1 becomes 0.
qint64 AccessGrant::expiresIn() const
{
    return qMax<qint64>(0, expiresAt.toSecsSinceEpoch() - issuedAt.toSecsSinceEpoch());
}

// Arrays are joined, objects are merged one level deep, and other values are replaced. With
// "users" [a] in the target and [b] in the document the result is [a, b]; duplicates are kept, and
// findIn() then returns the earlier one.
void DevServiceState::mergeInto(QJsonObject &target, const QJsonObject &document)
{
    for (auto it = document.begin(); it != document.end(); ++it) {
        const QJsonValue existing = target.value(it.key());
        if (existing.isArray() && it.value().isArray()) {
            QJsonArray joined = existing.toArray();
            for (const QJsonValue &item : it.value().toArray())
                joined.append(item);
            // `existing` and `joined` are copies, so the result has to be inserted back to take
            // effect.
            target.insert(it.key(), joined);
        } else if (existing.isObject() && it.value().isObject()) {
            QJsonObject joined = existing.toObject();
            const QJsonObject addition = it.value().toObject();
            for (auto inner = addition.begin(); inner != addition.end(); ++inner)
                joined.insert(inner.key(), inner.value());
            target.insert(it.key(), joined);
        } else {
            target.insert(it.key(), it.value());
        }
    }
}

void DevServiceState::merge(const QJsonObject &document)
{
    std::lock_guard lock(m_mutex);
    mergeInto(m_data, document);
}

// For a folder, takes its *.json files in name order, so a later file wins where plain values
// clash. A folder without such files succeeds and adds nothing.
bool DevServiceState::load(const QString &path, QString *error)
{
    QStringList files;
    const QFileInfo info(path);
    if (info.isDir()) {
        const QDir dir(path);
        for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
            files << dir.filePath(name);
    } else {
        files << path;
    }

    // Files are gathered here first and merged into the state at the end: when one can't be read,
    // the state stays as it was.
    QJsonObject combined;
    for (const QString &file : files) {
        QJsonObject document;
        if (!readJsonObject(file, document, error))
            return false;
        mergeInto(combined, document);
    }
    merge(combined);
    return true;
}

QJsonObject DevServiceState::data() const
{
    std::lock_guard lock(m_mutex);
    return m_data;
}

QJsonValue DevServiceState::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_data.value(key);
}

void DevServiceState::setValue(const QString &key, const QJsonValue &value)
{
    std::lock_guard lock(m_mutex);
    m_data.insert(key, value);
}

// `change` runs with the lock held, so other threads see the data before or after it, never
// halfway.
void DevServiceState::update(const std::function<void(QJsonObject &)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_data);
}

// Gives a copy of the first match; changing it does not change the state, which is what updateIn()
// is for.
std::optional<QJsonObject> DevServiceState::findIn(const QString &arrayKey, const QString &field,
                                                   const QString &value) const
{
    std::lock_guard lock(m_mutex);
    for (const QJsonValue &item : m_data.value(arrayKey).toArray()) {
        const QJsonObject object = item.toObject();
        // Without the check for an empty value, a search for nothing would match the first record
        // that lacks the field.
        if (!value.isEmpty() && idText(object.value(field)) == value)
            return object;
    }
    return std::nullopt;
}

std::optional<QJsonObject> DevServiceState::client(const QString &clientId) const
{
    return findIn(ClientsKey, QStringLiteral("client_id"), clientId);
}

// An unknown client is refused, and so is one whose record has no secret, because equalSecrets()
// rejects empty values.
bool DevServiceState::clientAccepts(const QString &clientId, const QString &clientSecret) const
{
    const auto found = client(clientId);
    return found && equalSecrets(found->value(QStringLiteral("client_secret")).toString(), clientSecret);
}

std::optional<QJsonObject> DevServiceState::user(const QString &login) const
{
    return findIn(UsersKey, QStringLiteral("login"), login);
}

// Can give several users, since an e-mail address may be shared. Logins are compared exactly,
// e-mail addresses without regard to case.
QList<QJsonObject> DevServiceState::usersNamed(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    QList<QJsonObject> found;
    // An empty name would otherwise equal the missing login or e-mail of incomplete records.
    if (name.isEmpty())
        return found;
    for (const QJsonValue &item : m_data.value(UsersKey).toArray()) {
        const QJsonObject object = item.toObject();
        if (object.value(QStringLiteral("login")).toString() == name
            || object.value(QStringLiteral("email")).toString().compare(name, Qt::CaseInsensitive) == 0) {
            found << object;
        }
    }
    return found;
}

std::optional<QJsonObject> DevServiceState::enterprise(const QString &account) const
{
    return findIn(EnterprisesKey, QStringLiteral("account"), account);
}

// A user without an "account_id" yields an empty id, which findIn() matches to nothing.
std::optional<QJsonObject> DevServiceState::enterpriseOfUser(const QJsonObject &user) const
{
    return findIn(EnterprisesKey, QStringLiteral("id"), idText(user.value(QStringLiteral("account_id"))));
}

// Changes the first match and returns false when there is none. `change` gets a copy of the record
// under the lock; the record must then go back into the array, and the array into the data, for
// the change to last.
bool DevServiceState::updateIn(const QString &arrayKey, const QString &field, const QString &value,
                               const std::function<void(QJsonObject &)> &change)
{
    std::lock_guard lock(m_mutex);
    QJsonArray records = m_data.value(arrayKey).toArray();
    for (qsizetype i = 0; i < records.size(); ++i) {
        QJsonObject record = records.at(i).toObject();
        if (idText(record.value(field)) == value) {
            change(record);
            records.replace(i, record);
            m_data.insert(arrayKey, records);
            return true;
        }
    }
    return false;
}

bool DevServiceState::updateUser(const QString &login, const std::function<void(QJsonObject &)> &change)
{
    return updateIn(UsersKey, QStringLiteral("login"), login, change);
}

bool DevServiceState::updateEnterprise(const QString &account,
                                       const std::function<void(QJsonObject &)> &change)
{
    return updateIn(EnterprisesKey, QStringLiteral("account"), account, change);
}

// An empty result means the device may pass; otherwise it is the error code to answer. Users
// without an enterprise, or whose enterprise doesn't restrict devices, pass before the headers are
// looked at.
QString DevServiceState::deviceRefusal(const QString &login, const QString &digest, const QString &uuid) const
{
    std::lock_guard lock(m_mutex);
    // These lookups lock the mutex again on the same thread. Holding it throughout keeps user,
    // enterprise and devices consistent with one another.
    const auto owner = user(login);
    const auto company = owner ? enterpriseOfUser(*owner) : std::nullopt;
    if (!company || !company->value(QStringLiteral("device_restriction")).toBool())
        return {};
    if (digest.isEmpty())
        return QStringLiteral("request_header_has_no_digest");
    if (uuid.isEmpty())
        return QStringLiteral("request_header_has_no_uuid");

    // A half match is only remembered, because a later device of the user may still match on both.
    bool uuidKnown = false;
    bool digestKnown = false;
    for (const QJsonValue &item : m_data.value(DevicesKey).toArray()) {
        const QJsonObject device = item.toObject();
        if (device.value(QStringLiteral("login")).toString() != login)
            continue;
        const bool sameUuid = device.value(QStringLiteral("uuid")).toString() == uuid;
        const bool sameDigest = secretsEqual(device.value(QStringLiteral("digest")).toString(), digest);
        if (sameUuid && sameDigest) {
            return device.value(QStringLiteral("permitted")).toBool()
                       ? QString()
                       : QStringLiteral("this_device_does_not_be_permitted_by_admin");
        }
        uuidKnown = uuidKnown || sameUuid;
        digestKnown = digestKnown || sameDigest;
    }
    // The uuid is judged first. With devices (u1, d1) and (u2, d2), a request with u1 and d2 half
    // matches both, and the answer is that the digest is wrong.
    if (uuidKnown)
        return QStringLiteral("device_exists_but_digest_wrong");
    if (digestKnown)
        return QStringLiteral("device_exists_but_uuid_wrong");
    return QStringLiteral("no_device_has_been_registered");
}

// Counted in memory only; saveLocked() does not write these counts.
void DevServiceState::noteOnetimeTokenIssued(const QString &login)
{
    std::lock_guard lock(m_mutex);
    ++m_onetimeTokensIssued[login];
}

int DevServiceState::onetimeTokensIssued(const QString &login) const
{
    std::lock_guard lock(m_mutex);
    return m_onetimeTokensIssued.value(login);
}

// A missing, non-numeric, zero or negative setting falls back to the default of 7200 seconds.
qint64 DevServiceState::accessTokenLifetime() const
{
    std::lock_guard lock(m_mutex);
    const QJsonValue value = m_data.value(OAuthKey).toObject().value(LifetimeKey);
    return value.isDouble() && value.toInteger() > 0 ? value.toInteger() : DefaultAccessTokenLifetime;
}

// Affects grants issued from now on; existing ones keep their expiry. The object is read and put
// back whole so that its other settings survive.
void DevServiceState::setAccessTokenLifetime(qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    QJsonObject oauth = m_data.value(OAuthKey).toObject();
    oauth.insert(LifetimeKey, seconds);
    m_data.insert(OAuthKey, oauth);
}

// The caller holds the mutex and calls saveLocked() afterwards, so that refreshGrant() can
// complete the grant before it is written.
AccessGrant DevServiceState::issueLocked(const QString &login, const QString &clientId)
{
    AccessGrant grant;
    grant.accessToken = randomToken();
    grant.refreshToken = randomToken();
    grant.login = login;
    grant.clientId = clientId;
    grant.issuedAt = QDateTime::currentDateTimeUtc();
    grant.expiresAt = grant.issuedAt.addSecs(accessTokenLifetime());
    m_grants.insert(grant.accessToken, grant);
    m_accessByRefresh.insert(grant.refreshToken, grant.accessToken);
    return grant;
}

AccessGrant DevServiceState::issueGrant(const QString &login, const QString &clientId)
{
    std::lock_guard lock(m_mutex);
    AccessGrant grant = issueLocked(login, clientId);
    saveLocked();
    return grant;
}

// Leaves the old grant valid until the new access token is first used (see checkAccessToken()), so
// a client that lost the answer can refresh again with the same token. An expired access token
// does not prevent a refresh; a revoked grant or another client's id does.
std::optional<AccessGrant> DevServiceState::refreshGrant(const QString &refreshToken,
                                                         const QString &clientId)
{
    std::lock_guard lock(m_mutex);
    const auto access = m_accessByRefresh.constFind(refreshToken);
    if (refreshToken.isEmpty() || access == m_accessByRefresh.constEnd())
        return std::nullopt;
    const auto old = m_grants.constFind(*access);
    if (old == m_grants.constEnd() || old->revoked || old->clientId != clientId)
        return std::nullopt;
    // `old` points into m_grants, which this call inserts into. issueLocked() copies the login
    // before inserting, and `old` must not be used after it.
    AccessGrant fresh = issueLocked(old->login, clientId);
    fresh.previousRefreshToken = refreshToken;
    // issueLocked() stored the grant without its predecessor; this replaces that entry under the
    // same key.
    m_grants.insert(fresh.accessToken, fresh);
    saveLocked();
    return fresh;
}

// More than a query: the first successful check of a refreshed token revokes the grant it replaced
// and saves the state.
DevServiceState::TokenCheck DevServiceState::checkAccessToken(const QString &accessToken)
{
    std::lock_guard lock(m_mutex);
    TokenCheck check;
    const auto it = m_grants.find(accessToken);
    if (accessToken.isEmpty() || it == m_grants.end())
        return check;
    check.grant = *it;
    // Revocation is tested before expiry, so a grant that is both reports Revoked.
    if (it->revoked) {
        check.status = TokenStatus::Revoked;
        return check;
    }
    if (it->isExpired(QDateTime::currentDateTimeUtc())) {
        check.status = TokenStatus::Expired;
        return check;
    }
    check.status = TokenStatus::Valid;
    if (!it->previousRefreshToken.isEmpty()) {
        const QString previousAccess = m_accessByRefresh.value(it->previousRefreshToken);
        const auto previous = m_grants.find(previousAccess);
        // The previous grant may be gone: revoked grants are not saved, so after a restart its
        // refresh token can lead nowhere.
        if (previous != m_grants.end())
            previous->revoked = true;
        // Cleared so that later checks of this token neither look for the predecessor nor write
        // the file again.
        it->previousRefreshToken.clear();
        saveLocked();
    }
    return check;
}

std::optional<AccessGrant> DevServiceState::grant(const QString &accessToken) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_grants.constFind(accessToken);
    if (it == m_grants.constEnd())
        return std::nullopt;
    return *it;
}

// The grants stay in memory, marked, so their tokens are reported as revoked rather than unknown.
// The file drops them, so after a restart they are unknown.
void DevServiceState::revokeGrantsOf(const QString &login)
{
    std::lock_guard lock(m_mutex);
    for (auto &grant : m_grants) {
        if (grant.login == login)
            grant.revoked = true;
    }
    saveLocked();
}

// Moves expiry to one second ago but never later, so grants that had already expired keep their
// earlier time. Refresh tokens go on working.
void DevServiceState::expireAccessTokens()
{
    std::lock_guard lock(m_mutex);
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (auto &grant : m_grants)
        grant.expiresAt = qMin(grant.expiresAt, past);
    saveLocked();
}

int DevServiceState::grantCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_grants.size());
}

bool DevServiceState::setStateFile(const QString &path, QString *error)
{
    std::lock_guard lock(m_mutex);
    // Set even when the file is missing or unreadable: the next save creates or replaces it.
    m_stateFile = path;
    if (!QFile::exists(path))
        return true;
    QJsonObject document;
    if (!readJsonObject(path, document, error)) {
        // A damaged state file only costs the saved sign-ins; start afresh and say so.
        if (error)
            *error += QStringLiteral(" (starting with no grants)");
        return false;
    }
    for (const QJsonValue &item : document.value(QStringLiteral("grants")).toArray()) {
        const AccessGrant grant = grantFromJson(item.toObject());
        if (grant.accessToken.isEmpty() || grant.refreshToken.isEmpty())
            continue;
        m_grants.insert(grant.accessToken, grant);
        m_accessByRefresh.insert(grant.refreshToken, grant.accessToken);
    }
    const QJsonObject sequences = document.value(QStringLiteral("sequences")).toObject();
    for (auto it = sequences.begin(); it != sequences.end(); ++it) {
        const qint64 end = it.value().toInteger();
        // Numbers below the saved end may have been handed out in the last run, so this run starts
        // at the end. With nothing reserved beyond it, the first unusedFrom() reserves a new
        // block.
        m_sequences[it.key()] = Sequence{end, end};
    }
    return true;
}

// Raises the caller's next number past those an earlier run may have used. It does not count by
// itself: the same `next` gives the same result. With a saved end of 1001, a `next` of 1 becomes
// 1001 and the reservation moves to 2001, so numbers up to 2000 need no further write.
qint64 DevServiceState::unusedFrom(const QString &sequence, qint64 next)
{
    constexpr qint64 Block = 1000;
    std::lock_guard lock(m_mutex);
    Sequence &kept = m_sequences[sequence];
    next = std::max(next, kept.floor);
    if (!m_stateFile.isEmpty() && next >= kept.reserved) {
        // The end of the block is saved before the number is returned, so a sudden exit loses
        // unused numbers instead of repeating used ones.
        kept.reserved = next + Block;
        saveLocked();
    }
    return next;
}

// The caller holds the mutex. Without a state file this does nothing, and everything stays in
// memory.
void DevServiceState::saveLocked() const
{
    if (m_stateFile.isEmpty())
        return;
    QJsonArray grants;
    for (const AccessGrant &grant : m_grants) {
        // Expired grants are kept, since their refresh tokens still work.
        if (!grant.revoked)
            grants.append(grantToJson(grant));
    }
    QDir().mkpath(QFileInfo(m_stateFile).absolutePath());
    // Writes to a temporary file that replaces the real one at commit(), so an interrupted save
    // leaves the previous file whole.
    QSaveFile out(m_stateFile);
    if (!out.open(QIODevice::WriteOnly))
        return;
    // The file holds live tokens: only its owner may read it.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QJsonObject sequences;
    for (auto it = m_sequences.begin(); it != m_sequences.end(); ++it) {
        if (it->reserved > 0)
            sequences.insert(it.key(), it->reserved);
    }
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("grants"), grants}, {QStringLiteral("sequences"), sequences}}).toJson());
    out.commit();
}

} // namespace ferrow::dev
