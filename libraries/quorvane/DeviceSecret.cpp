/*
 * Holds one device registration and converts it to and from the JSON object kept in the stored
 * list. Reading is strict, so a malformed object gives no record instead of a half-filled one.
 */
#include "DeviceSecret.h"

#include <QJsonValue>

namespace ferrow {

namespace {
const QString DigestKey = QStringLiteral("digest");
const QString EmailKey = QStringLiteral("email");
const QString HostKey = QStringLiteral("host");
const QString LoginKey = QStringLiteral("login");
} // namespace

DeviceSecret::DeviceSecret(QString digest, std::optional<QString> email, QString host, QString login)
    : m_digest(std::move(digest))
    , m_email(std::move(email))
    , m_host(std::move(host))
    , m_login(std::move(login))
{
}

QJsonObject DeviceSecret::toJson() const
{
    QJsonObject object{{DigestKey, m_digest}, {HostKey, m_host}, {LoginKey, m_login}};
    // The key is left out when there is no email; a JSON null in its place would make fromJson()
    // refuse the record.
    if (m_email)
        object.insert(EmailKey, *m_email);
    return object;
}

std::optional<DeviceSecret> DeviceSecret::fromJson(const QJsonObject &object)
{
    const QJsonValue digest = object.value(DigestKey);
    const QJsonValue host = object.value(HostKey);
    const QJsonValue login = object.value(LoginKey);
    const QJsonValue email = object.value(EmailKey);
    if (!digest.isString() || !host.isString() || !login.isString())
        return std::nullopt;
    // Absent is allowed, but null or a number under "email" rejects the whole record.
    if (!email.isUndefined() && !email.isString())
        return std::nullopt;
    return DeviceSecret(digest.toString(), email.isString() ? std::optional<QString>(email.toString()) : std::nullopt,
                        host.toString(), login.toString());
}

QString DeviceSecret::description() const
{
    // An empty digest prints as nothing and any other as "<redacted>", so a log still tells
    // whether there was one.
    return QStringLiteral("<DeviceSecret :{ digest=%1, host=%2, login=%3, email=%4}>")
        .arg(m_digest.isEmpty() ? QString() : QStringLiteral("<redacted>"), m_host, m_login,
             m_email.value_or(QStringLiteral("nil")));
}

} // namespace ferrow
