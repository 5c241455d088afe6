/*
 * Posts this machine's description to the service, stores the secret that comes back and reports
 * how far that got. When send() answers false, the completion never runs, so the caller has to
 * handle that case itself; otherwise the outcome arrives through one of the two callbacks.
 */
#include "DeviceRegistration.h"

#include "quorvane/DeviceRegistrationInfo.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"

#include "KVTRestClient.h"

#include "core/Keychain.h"
#include "core/Log.h"

namespace ferrow {

bool DeviceRegistration::send(const QString &hostname, const QString &login, const std::optional<QString> &email,
                              std::function<void(const Result &)> completion)
{
    const auto uuid = SystemInfo::ioServiceSerialNumber();
    if (!uuid)
        return false;
    const DeviceRegistrationInfo info = DeviceRegistrationInfo::current(*uuid);
    const kvt::KVTUserDeviceRequestParameter parameter(info.detail, info.uuid, info.os, info.version,
                                                       info.deviceDescription);
    // The callbacks can run after send() has returned, so they hold copies of the host, login,
    // e-mail and completion, not references.
    kvt::KVTRestClient::sharedClient().postUserDeviceWithParameter(
        parameter,
        [completion, hostname, login, email](const QJsonValue &response) {
            // The user asked for this registration: its secret may ask the keyring to unlock.
            Keychain::AskingUser asking;
            // The error's domain separates the two failures: the keychain's own domain means the
            // secret could not be written, and any other is reported as an unreadable answer.
            if (auto error = DeviceSecretRepogitory::shared().storeRegistration(response, hostname, login, email)) {
                if (error->domain() == Keychain::ErrorDomain) {
                    LOG_ERROR(QStringLiteral("[postUserDevice] the device secret could not be stored: ")
                              + error->localizedDescription());
                    // The error is moved away here, so it must be logged before this.
                    completion({Outcome::notStored, std::move(error)});
                    return;
                }
                LOG_ERROR(QStringLiteral("[postUserDevice] response parse error: ") + error->localizedDescription());
                completion({Outcome::unreadable, std::move(error)});
                return;
            }
            completion({Outcome::registered, std::nullopt});
        },
        [completion](const Error &error) {
            LOG_ERROR(error.debugDescription());
            completion({Outcome::refused, error});
        });
    return true;
}

} // namespace ferrow
