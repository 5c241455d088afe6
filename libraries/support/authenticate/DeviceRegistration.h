#pragma once

#include "core/Error.h"

#include <QString>

#include <functional>
#include <optional>

namespace ferrow {

// Registers this machine for a signed-in user, as the sign-in windows of FerrowOSX and
// FerrowAuthenticator do it: POST "/users/devices" with the machine's description (the device
// uuid both programs present, from SystemInfo), then the device secret the service issues
// stored for the login on the host (DeviceSecretRepogitory).
class DeviceRegistration
{
public:
    enum class Outcome {
        registered, // the secret is stored
        refused,    // the service refused, or could not be reached
        unreadable, // the answer could not be read
        // The service registered this machine, but the keychain would not take the secret: it
        // waits in the store's memory, where DeviceSecretRepogitory::save() can write it later.
        // Registering again would only replace it with another one lost the same way.
        notStored,
    };

    struct Result
    {
        Outcome outcome;
        std::optional<Error> error; // why, unless registered
    };

    DeviceRegistration() = delete;

    // Sends the registration; `completion` runs once, on the main thread. False, and nothing
    // sent, when this machine's device uuid cannot be read.
    static bool send(const QString &hostname, const QString &login, const std::optional<QString> &email,
                     std::function<void(const Result &)> completion);
};

} // namespace ferrow
