#include "DeviceRegisterViewController.h"

#include "AuthenticateWindowController.h"
#include "L10n.h"

#include "authenticate/Quorvane/DeviceRegistrationInfo.h"
#include "authenticate/Quorvane/DeviceSecretRepogitory.h"
#include "authenticate/Quorvane/SystemInfo.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow::authenticator {

const QString DeviceRegisterViewController::NoSerialNumberMessage = QStringLiteral("Could not get serical number.");

QString deviceAuthorizationDescription(DeviceAuthorizationError error)
{
    switch (error.message()) {
    case DeviceAuthorizationError::Message::thisDeviceDoesNotPermitted:
        return L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted();
    case DeviceAuthorizationError::Message::noDeviceHasBeenRegistered:
        return L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered();
    case DeviceAuthorizationError::Message::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

DeviceRegisterViewController::DeviceRegisterViewController(Context context, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
{
}

void DeviceRegisterViewController::setState(State state)
{
    m_state = state;
    m_controls.apply(state);
    Q_EMIT stateChanged();
}

void DeviceRegisterViewController::viewWillAppear()
{
    m_message = deviceAuthorizationDescription(m_context.error);
    if (m_context.error == DeviceAuthorizationError::noDeviceHasBeenRegistered)
        setState(State::noDeviceHasBeenRegistered);
    else
        Q_EMIT stateChanged();
}

void DeviceRegisterViewController::submitAction()
{
    if (!m_controls.submitVisible || !m_controls.submitEnabled)
        return;
    postUserDevice(m_context.authContext.hostname(), m_context.authContext.credential());
}

void DeviceRegisterViewController::logoutAction()
{
    if (!m_controls.logoutEnabled)
        return;
    if (auto *controller = delegate())
        controller->logout();
}

void DeviceRegisterViewController::postUserDevice(const QString &hostname, const kvt::KVTOAuthCredential &credential)
{
    const auto uuid = SystemInfo::ioServiceSerialNumber();
    if (!uuid) {
        // Nothing to register without the device's identity; the screen stays usable.
        LOG_ERROR(QStringLiteral("[postUserDevice] ") + NoSerialNumberMessage);
        setState(State::noDeviceHasBeenRegistered);
        presentCriticalAlert(NoSerialNumberMessage);
        return;
    }
    const DeviceRegistrationInfo info = DeviceRegistrationInfo::current(*uuid);
    const kvt::KVTUserDeviceRequestParameter parameter(info.detail, info.uuid, info.os, info.version,
                                                       info.deviceDescription);
    setState(State::sending);

    QPointer<DeviceRegisterViewController> weakSelf(this);
    kvt::KVTRestClient::sharedClient().postUserDeviceWithParameter(
        parameter,
        [weakSelf, hostname, credential](const QJsonValue &response) {
            if (!weakSelf || weakSelf->isDetached())
                return;
            if (const auto error = weakSelf->storeRegistration(response, hostname, credential)) {
                LOG_ERROR(QStringLiteral("[postUserDevice] response parse error: ") + error->localizedDescription());
                weakSelf->setState(State::noDeviceHasBeenRegistered);
                return;
            }
            weakSelf->setState(State::waitingForApprove);
            if (auto *controller = weakSelf->delegate())
                controller->showDeviceAuthStateCheckerVC(weakSelf->m_context.authContext);
        },
        [weakSelf](const Error &error) {
            if (!weakSelf || weakSelf->isDetached())
                return;
            LOG_ERROR(error.debugDescription());
            weakSelf->setState(State::noDeviceHasBeenRegistered);
            weakSelf->handleError(error);
        });
}

std::optional<Error> DeviceRegisterViewController::storeRegistration(const QJsonValue &response,
                                                                     const QString &hostname,
                                                                     const kvt::KVTOAuthCredential &credential)
{
    // Recorded under the login the service returned, which both programs look it up by; the
    // e-mail stays empty when the credential has none.
    return DeviceSecretRepogitory::shared().storeRegistration(response, hostname, m_context.authContext.login(),
                                                              credential.email());
}

void DeviceRegisterViewController::handleError(const Error &error)
{
    LOG_DEBUG(QStringLiteral("nsError: ") + error.debugDescription());
    if (!hasWindow())
        return;
    const bool sameUuid = kvt::ferrowErrorCode(error) == QStringLiteral("same_uuid_exists_in_enterprise");
    presentCriticalAlert(sameUuid ? L10n::deviceRestrictionErrorSameUuidExistsInEnterprise()
                                  : error.localizedDescription());
}

} // namespace ferrow::authenticator
