#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace kvt {

// The input of the password grant.
class KVTAuthParameter
{
public:
    KVTAuthParameter() = default;
    KVTAuthParameter(QString username, QString password);

    const QString &username() const { return m_username; }
    void setUsername(const QString &username) { m_username = username; }
    const QString &password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    // The enterprise's account name.
    const QString &team() const { return m_team; }
    void setTeam(const QString &team) { m_team = team; }
    // The two-step verification code.
    const QString &onetimeToken() const { return m_onetimeToken; }
    void setOnetimeToken(const QString &onetimeToken) { m_onetimeToken = onetimeToken; }

    // The form fields in order: "grant_type" = "password", "scope" = "", then "username",
    // "password", "enterprise_account" and "onetime_token", each only when not empty.
    QList<QPair<QString, QString>> dictionary() const;

    // The password and the one-time token are shown redacted.
    QString debugDescription() const;

private:
    QString m_username;
    QString m_password;
    QString m_team;
    QString m_onetimeToken;
};

} // namespace kvt
