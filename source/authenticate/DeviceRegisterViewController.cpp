#include "DeviceRegisterViewController.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "authenticate/DeviceRegistration.h"
#include "localization/L10n.h"

#include "FerrowError.h"

#include "core/Log.h"

namespace ferrow {

DeviceRegisterViewController::DeviceRegisterViewController(Context context, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_message(L10n::deviceRestrictionDeviceRegisterLabelMessage())
{
}

QString DeviceRegisterViewController::titleText() const
{
    return L10n::deviceRestrictionDeviceRegisterLabelTitle();
}

void DeviceRegisterViewController::setState(State state)
{
    m_state = state;
    m_controls.apply(state);
    Q_EMIT stateChanged();
}

void DeviceRegisterViewController::viewWillAppear()
{
    m_message = localizedMessage(m_context.error);
    if (m_context.error == DeviceAuthorizationError::noDeviceHasBeenRegistered)
        setState(State::noDeviceHasBeenRegistered);
    else
        Q_EMIT stateChanged();
}

void DeviceRegisterViewController::submitAction()
{
    LOG_INFO(QStringLiteral("[DeviceRegisterVC] submitAction"));
    if (!m_controls.submitVisible || !m_controls.submitEnabled)
        return;
    postUserDevice(m_context.authContext.hostname(), m_context.authContext.credential());
}

void DeviceRegisterViewController::logoutAction()
{
    LOG_INFO(QStringLiteral("[DeviceRegisterVC] logoutAction"));
    if (!m_controls.logoutEnabled)
        return;
    if (auto *controller = delegate())
        controller->logout();
}

void DeviceRegisterViewController::postUserDevice(const QString &hostname, const kvt::KVTOAuthCredential &credential)
{
    LOG_INFO(QStringLiteral("[DeviceRegisterVC] postUserDevice. hostname: ") + hostname);
    QPointer<DeviceRegisterViewController> weakSelf(this);
    const QString login = credential.login().value_or(m_context.authContext.authParam().username());
    const bool sent = DeviceRegistration::send(hostname, login, credential.email(),
                                               [weakSelf](const DeviceRegistration::Result &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        weakSelf->registrationFinished(result);
    });
    if (!sent) {
        // Without the machine's uuid there is nothing to register: say so and let the user
        // try again rather than sending a registration the service would refuse.
        const Error error(QStringLiteral("DeviceRegisterVC"), 0,
                          {{Error::LocalizedDescriptionKey, L10n::commonUnknownErrorOccurred()}});
        LOG_ERROR(QStringLiteral("[DeviceRegisterVC] no device uuid"));
        setState(State::noDeviceHasBeenRegistered);
        handleError(error);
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
    LOG_ERROR(QStringLiteral("[DeviceRegisterVC] handleError"));
    LOG_ERROR(QStringLiteral("[DeviceRegisterVC] ") + error.debugDescription());
    const auto code = kvt::ferrowErrorCode(error);
    const QString message = code == QStringLiteral("same_uuid_exists_in_enterprise")
                                ? L10n::deviceRestrictionErrorSameUuidExistsInEnterprise()
                                : error.localizedDescription();
    presentCriticalAlert(message);
}

} // namespace ferrow
