#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace ferrow::dev {

// An OAuth grant the service issued: one access token and its refresh token.
struct AccessGrant
{
    QString accessToken;
    QString refreshToken;
    QString login;
    QString clientId;
    QDateTime issuedAt;
    QDateTime expiresAt;
    bool revoked = false;
    // The refresh token this grant replaced; it stays usable until this grant's access token is
    // first used, so a client that lost the refresh answer can still refresh again.
    QString previousRefreshToken;

    bool isExpired(const QDateTime &now) const { return now >= expiresAt; }
    // Seconds from "created_at" (whole seconds of issuedAt) to the expiry: what a token answer
    // promises, the same however long the answer took to write.
    qint64 expiresIn() const;
};

// Everything the service knows: the data documents (accounts, and whatever later endpoints
// keep) and the grants it issued. Thread-safe; every accessor hands out copies.
//
// Data documents are JSON objects whose top-level keys merge when several are loaded: arrays
// are appended, objects merged key by key, other values replaced. Keys read here:
//   "clients":     [{client_id, client_secret, name}]
//   "enterprises": [{id, account, name, domain, storage_type, device_restriction, ...}]
//   "users":       [{id, account_id, login, password, email, name, role,
//                    onetime_token: {kind: "none"|"totp"|"hotp", token},
//                    require_set_onetime_password}]
//   "devices":     [{login, uuid, digest, permitted, ...}]
//   "oauth":       {access_token_lifetime (seconds)}
class DevServiceState
{
public:
    enum class TokenStatus { Valid, Unknown, Expired, Revoked };
    struct TokenCheck
    {
        TokenStatus status = TokenStatus::Unknown;
        AccessGrant grant; // set for Valid and Expired
    };

    // Compares two secrets in time independent of where they differ; empty never matches.
    static bool secretsEqual(const QString &a, const QString &b);

    // --- data documents
    void merge(const QJsonObject &document);
    // Loads every "*.json" file of a folder in name order, or one file. On failure `error` names
    // the file and the fault, and nothing of that call is kept.
    bool load(const QString &path, QString *error = nullptr);
    QJsonObject data() const;
    QJsonValue value(const QString &key) const;
    void setValue(const QString &key, const QJsonValue &value);
    // Runs `change` on the whole data document under the lock.
    void update(const std::function<void(QJsonObject &)> &change);

    // --- accounts
    std::optional<QJsonObject> client(const QString &clientId) const;
    // Whether the id names a client and the secret is its secret.
    bool clientAccepts(const QString &clientId, const QString &clientSecret) const;
    std::optional<QJsonObject> user(const QString &login) const;
    // Users whose login is `name`, or whose e-mail address is `name` (case-insensitively).
    QList<QJsonObject> usersNamed(const QString &name) const;
    std::optional<QJsonObject> enterprise(const QString &account) const;
    std::optional<QJsonObject> enterpriseOfUser(const QJsonObject &user) const;
    // Changes one user's or enterprise's record in place; false when there is none.
    bool updateUser(const QString &login, const std::function<void(QJsonObject &)> &change);
    bool updateEnterprise(const QString &account, const std::function<void(QJsonObject &)> &change);

    // The device-restriction refusal code for a request of `login` with these device headers,
    // or empty when the request may pass (see DevService::authorize).
    QString deviceRefusal(const QString &login, const QString &digest, const QString &uuid) const;

    // --- one-time tokens: how many the service "sent" to a counter-based account
    void noteOnetimeTokenIssued(const QString &login);
    int onetimeTokensIssued(const QString &login) const;

    // --- grants
    qint64 accessTokenLifetime() const;
    void setAccessTokenLifetime(qint64 seconds);
    AccessGrant issueGrant(const QString &login, const QString &clientId);
    // The grant of a refresh token, replaced by a new one; none when the token is unknown,
    // revoked, or belongs to another client.
    std::optional<AccessGrant> refreshGrant(const QString &refreshToken, const QString &clientId);
    // Looks an access token up; a first valid use retires the refresh token it replaced.
    TokenCheck checkAccessToken(const QString &accessToken);
    std::optional<AccessGrant> grant(const QString &accessToken) const;
    void revokeGrantsOf(const QString &login);
    // Makes every issued access token expired now (tests of the refresh path).
    void expireAccessTokens();
    int grantCount() const;

    // Keeps the grants in this file (mode 0600, written atomically) across restarts, and reads
    // the grants already in it.
    bool setStateFile(const QString &path, QString *error = nullptr);

    // The number to give next in `sequence` (item identifiers, event numbers…): `next`, or the
    // first one no earlier run with the same state file may have given. A service gives an
    // identifier once, ever; clients keep what they learnt by it (a folder's mode, the feed's
    // position) across the service's restarts. Numbers are set aside in blocks, so the file is
    // written once every so many.
    qint64 unusedFrom(const QString &sequence, qint64 next);

private:
    static void mergeInto(QJsonObject &target, const QJsonObject &document);
    std::optional<QJsonObject> findIn(const QString &arrayKey, const QString &field,
                                      const QString &value) const;
    bool updateIn(const QString &arrayKey, const QString &field, const QString &value,
                  const std::function<void(QJsonObject &)> &change);
    AccessGrant issueLocked(const QString &login, const QString &clientId);
    void saveLocked() const;

    mutable std::recursive_mutex m_mutex;
    QJsonObject m_data;
    QMap<QString, AccessGrant> m_grants;          // by access token
    QMap<QString, QString> m_accessByRefresh;     // refresh token -> access token
    QMap<QString, int> m_onetimeTokensIssued;
    QString m_stateFile;
    struct Sequence
    {
        qint64 floor = 0;    // the first number this run may give (the last run's block's end)
        qint64 reserved = 0; // the end of the block the state file sets aside for this run
    };
    QMap<QString, Sequence> m_sequences;
};

} // namespace ferrow::dev
