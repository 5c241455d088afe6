#include "DeviceRegisterViewController.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "authenticate/Quorvane/DeviceRegistrationInfo.h"
#include "authenticate/Quorvane/DeviceSecretRepogitory.h"
#include "authenticate/Quorvane/SystemInfo.h"
#include "localization/L10n.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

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
    const auto uuid = SystemInfo::ioServiceSerialNumber();
    if (!uuid) {
        // Without the machine's uuid there is nothing to register: say so and let the user
        // try again rather than sending a registration the service would refuse.
        const Error error(QStringLiteral("DeviceRegisterVC"), 0,
                          {{Error::LocalizedDescriptionKey, L10n::commonUnknownErrorOccurred()}});
        LOG_ERROR(QStringLiteral("[DeviceRegisterVC] no device uuid"));
        setState(State::noDeviceHasBeenRegistered);
        handleError(error);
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
    const QString login = credential.login().value_or(m_context.authContext.authParam().username());
    return DeviceSecretRepogitory::shared().storeRegistration(response, hostname, login, credential.email());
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
