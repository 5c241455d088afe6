#pragma once

#include <QString>

#include <optional>

namespace ferrow {

// The remembered sign-in: the login, enciphered under the program's data key in the user
// default "MCSUsername", and its password, only in the keychain (service "Ferrow", one item per
// login). One login is remembered; passwords of earlier logins stay until KeychainItem's
// clean-up.
class UserSecretInfo
{
public:
    static const QString usernameDefaultsKey; // "MCSUsername"
    static const QString keychainService;     // "Ferrow"

    // The remembered pair, or none (nothing stored, undecipherable login, no password item).
    static std::optional<UserSecretInfo> get();
    // Remembers the pair; failures are logged only.
    static void save(const QString &login, const QString &password);

    const QString &login() const { return m_login; }
    const QString &password() const { return m_password; }

private:
    UserSecretInfo(QString login, QString password);

    QString m_login;
    QString m_password;
};

} // namespace ferrow
