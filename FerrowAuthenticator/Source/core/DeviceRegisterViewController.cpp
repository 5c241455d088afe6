#include "DeviceRegisterViewController.h"

#include "AuthenticateWindowController.h"
#include "L10n.h"

#include "authenticate/DeviceRegistration.h"


#include "FerrowError.h"

#include "core/Log.h"

namespace ferrow::authenticator {

const QString DeviceRegisterViewController::NoSerialNumberMessage = QStringLiteral("Could not get serical number.");

QString deviceAuthorizationDescription(DeviceAuthorizationError error)
{
    return error.description(L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted(),
                             L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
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
    QPointer<DeviceRegisterViewController> weakSelf(this);
    // Recorded under the login the service returned, which both programs look it up by; the
    // e-mail stays empty when the credential has none.
    const QString login = credential.login().value_or(m_context.authContext.authParam().username());
    const bool sent = DeviceRegistration::send(hostname, login, credential.email(),
                                               [weakSelf](const DeviceRegistration::Result &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        weakSelf->registrationFinished(result);
    });
    if (!sent) {
        // Nothing to register without the device's identity; the screen stays usable.
        LOG_ERROR(QStringLiteral("[postUserDevice] ") + NoSerialNumberMessage);
        setState(State::noDeviceHasBeenRegistered);
        presentCriticalAlert(NoSerialNumberMessage);
        return;
    }
    setState(State::sending);
}

void DeviceRegisterViewController::registrationFinished(const DeviceRegistration::Result &result)
{
    switch (result.outcome) {
    case DeviceRegistration::Outcome::registered:
        setState(State::waitingForApprove);
        if (auto *controller = delegate())
            controller->showDeviceAuthStateCheckerVC(m_context.authContext);
        return;
    case DeviceRegistration::Outcome::unreadable:
        // Logged; Submit is offered again.
        setState(State::noDeviceHasBeenRegistered);
        return;
    case DeviceRegistration::Outcome::refused:
        setState(State::noDeviceHasBeenRegistered);
        handleError(*result.error);
        return;
    }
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
