#pragma once

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// A user's large-file transfer account ("vorta_user"). The service sends the password encoded
// with the SDK's keyed path codec; the program installs the decoder at start-up. An account
// that lacks a field, or whose password does not decode, is no account.
class MCSVORTAUser
{
public:
    using PasswordDecoder = std::function<std::optional<QString>(const QString &encoded)>;

    static std::optional<MCSVORTAUser> create(const QJsonValue &dictionary);
    // Without a decoder no password decodes, so no account is built.
    static void setPasswordDecoder(PasswordDecoder decoder);

    const QString &user() const { return m_user; }
    const QString &password() const { return m_password; }
    qint64 bandrate() const { return m_bandrate; }
    qint64 bandwidth() const { return m_bandwidth; }

    // Never shows the password.
    QString description() const;

    friend bool operator==(const MCSVORTAUser &, const MCSVORTAUser &) = default;

private:
    QString m_user;
    QString m_password;
    qint64 m_bandrate = 0;
    qint64 m_bandwidth = 0;
};
