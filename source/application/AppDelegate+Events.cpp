// Events that do not come from the user's clicks: the service's 401 and 403 answers, loss of
// the host's reachability, a new gateway release and changes of the signed-in user.

#include "AppDelegate.h"

#include "application/SendAppInfoService.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Log.h"

#include <QUrl>

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

void AppDelegate::receivedForbiddenError(const Notification &)
{
    TLOG_INFO(QStringLiteral("receivedForbiddenErrorNotification"));
    // A burst of refused requests says the same thing once: one alert at a time.
    if (m_forbiddenAlertOpen) {
        step(QStringLiteral("receivedForbiddenError: alert already open"));
        return;
    }
    m_forbiddenAlertOpen = true;
    step(QStringLiteral("receivedForbiddenError: alert"));
    QPointer<AppDelegate> self(this);
    AlertPresenter::Request request;
    request.messageText = L10n::errorDoNotHavePermissionsToConnectToFerrow();
    request.critical = true;
    m_services.alerts->runModal(request, [self](int, bool) {
        if (self)
            self->m_forbiddenAlertOpen = false;
    });
}

void AppDelegate::receivedUnauthorizedError(const Notification &notification)
{
    TLOG_INFO(QStringLiteral("receivedUnauthorizedErrorNotification"));
    SendAppInfoService::shared().stop();

    const QVariant code = notification.userInfo.value(QStringLiteral("error_code"));
    if (code.typeId() != QMetaType::QString) {
        LOG_ERROR(QString());
        step(QStringLiteral("receivedUnauthorizedError: no code"));
        return;
    }
    const QString errorCode = code.toString();
    LOG_ERROR(QStringLiteral("errorCode: ") + errorCode);
    const DeviceAuthorizationError error(errorCode);
    m_deviceAuthorizationError = error;
    if (error == DeviceAuthorizationError::unknown) {
        LOG_INFO(QStringLiteral("deviceAuthorizationError is unknown."));
        step(QStringLiteral("receivedUnauthorizedError: unknown"));
        return;
    }
    LOG_ERROR(localizedMessage(error));
    // Several requests refused at once arrive as several notices: the first one brings up the
    // sign-in window, the others find it on screen.
    if (m_authWindowController && m_authWindowController->isWindowVisible()) {
        step(QStringLiteral("receivedUnauthorizedError: sign-in window already shown"));
        return;
    }
    m_services.volumes->unmountVolumes();
    step(QStringLiteral("receivedUnauthorizedError: unmountVolumes"));
    dismissAllWindows();
    if (m_appEnvironment) {
        const QString host = m_appEnvironment->apiSettings().host();
        // A session resumed at launch has no sign-in of this run to check the device with, and
        // the window would open at a filled-in login form that says nothing of the refusal.
        // Its stored sign-in serves instead: the window opens at the device check, which shows
        // the refusal and leads on to the registration or to the approval wait.
        if (!m_appContext.authenticate()) {
            const std::optional<UserSecretInfo> stored = UserSecretInfo::get();
            const std::optional<kvt::KVTOAuthCredential> credential = kvt::KVTRestClient::sharedClient().credential();
            if (stored && credential) {
                step(QStringLiteral("receivedUnauthorizedError: device check of the stored sign-in"));
                m_appContext.setAuthenticate(
                    AuthenticateContext(host, kvt::KVTAuthParameter(stored->login(), stored->password()), *credential));
            }
        }
        showAuthWindow(host);
    }
    step(QStringLiteral("receivedUnauthorizedError: sign in"));
}

void AppDelegate::reachabilityChangedUnreachable(const Notification &)
{
    TLOG_INFO(QStringLiteral("reachabilityChangedUnreachable"));
    m_services.relay->terminate();
    step(QStringLiteral("reachabilityChangedUnreachable"));
}

void AppDelegate::vortaSDKNewRelease(const Notification &notification)
{
    TLOG_INFO(QStringLiteral("vortaSDKNewRelease: ") + notification.name);
    const QVariant info = notification.userInfo.value(QStringLiteral("info"));
    if (!info.isValid()) {
        TLOG_ERROR(QStringLiteral("vortaSDKNewRelease: invalid userInfo."));
        return;
    }
    showVORTASDKUpdaterWindow(info);
}

void AppDelegate::usersManagerDidChange()
{
    const MCSUsersManager::Snapshot snapshot = MCSUsersManager::sharedManager()->snapshot();
    if (!snapshot.me || !snapshot.currentEnterprise || !snapshot.currentEnterprise->settings())
        return;
    const MCSUser &me = *snapshot.me;
    m_services.finder->passSettings(*snapshot.currentEnterprise->settings(), me);
    m_services.push->setUp(me);
    step(QStringLiteral("usersManagerDidChange"));

    if (m_vortaSDKUpdater || !me.vortaUser() || !m_appEnvironment)
        return;
    const APIClientSettings &api = m_appEnvironment->apiSettings();
    const QUrl host(api.scheme() + QStringLiteral("://") + api.host(), QUrl::StrictMode);
    if (!host.isValid() || host.host().isEmpty())
        return;
    m_vortaSDKUpdater = m_services.makeGatewayUpdateChecker();
    m_vortaSDKUpdater->checkForUpdate(host);
    step(QStringLiteral("usersManagerDidChange: gateway check"));
}

} // namespace ferrow
