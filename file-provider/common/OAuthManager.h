#pragma once

#include "KVTOAuthCredential.h"
#include "KVTRestClientDeviceSecret.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace ferrow::common {

// The OAuth credential the main program keeps in the shared keychain group ("Ferrow
// Credential", one item per service host), and the device secret recorded for the host and
// its user. Both are read from the keychain once and kept until reloadCredential(), which the
// provider calls whenever the credential was written anew, or until forgetCredentials() at a
// sign-out. Thread-safe.
class OAuthManager
{
public:
    static OAuthManager &shared();

    std::optional<kvt::KVTOAuthCredential> credential(const QString &host);
    // The digest registered for this machine, the host and the login, with this machine's
    // device uuid; none when the shared device-secret item holds no such record.
    std::optional<kvt::KVTRestClientDeviceSecret> deviceSecret(const QString &host, const QString &login);

    // Reads the credentials (and the device secrets) of every host again.
    void reloadCredential();
    // Drops every credential and device secret held: the user signed out. The next request of any
    // host reads the keychain afresh, so that it goes as whoever signs in next, never as the
    // account that signed out.
    void forgetCredentials();

private:
    struct HostState
    {
        std::optional<kvt::KVTOAuthCredential> credential;
        bool loaded = false;
    };
    struct DeviceState
    {
        std::optional<kvt::KVTRestClientDeviceSecret> secret;
        bool loaded = false;
    };

    std::mutex m_mutex;
    QHash<QString, HostState> m_hosts;
    QHash<QString, DeviceState> m_devices; // by "host\nlogin"
    std::optional<QString> m_deviceUuid;
};

} // namespace ferrow::common
