/*
 * Turns the credentials of a password grant into two forms: the ordered form fields, with the
 * secrets in clear, and a one-line text for debugging, where KVTDescription redacts the password
 * and the one-time token. Both forms leave out the team and the one-time token when they are
 * empty.
 */
#include "KVTAuthParameter.h"

#include "KVTDescription.h"

namespace kvt {

KVTAuthParameter::KVTAuthParameter(QString username, QString password)
    : m_username(std::move(username))
    , m_password(std::move(password))
{
}

QList<QPair<QString, QString>> KVTAuthParameter::dictionary() const
{
    QList<QPair<QString, QString>> fields{{QStringLiteral("grant_type"), QStringLiteral("password")},
                                          {QStringLiteral("scope"), QStringLiteral("")}};
    const auto add = [&fields](const QString &key, const QString &value) {
        if (!value.isEmpty())
            fields.append({key, value});
    };
    add(QStringLiteral("username"), m_username);
    add(QStringLiteral("password"), m_password);
    add(QStringLiteral("enterprise_account"), m_team);
    add(QStringLiteral("onetime_token"), m_onetimeToken);
    return fields;
}

QString KVTAuthParameter::debugDescription() const
{
    // Both values go into one arg call, so a username that contains "%2" is not taken for a
    // placeholder.
    QString text = QStringLiteral("<KVTAuthParameter:{username=%1; password=%2; ")
                       .arg(KVTDescription::text(m_username), KVTDescription::secret(m_password));
    if (!m_team.isEmpty())
        text += QStringLiteral("team=%1; ").arg(m_team);
    if (!m_onetimeToken.isEmpty())
        text += QStringLiteral("onetime_token=%1; ").arg(KVTDescription::secret(m_onetimeToken));
    return text + QStringLiteral("}>");
}

} // namespace kvt
