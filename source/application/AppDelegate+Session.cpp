// Session and environment: choosing the service host, logging out and closing the program's
// windows; the sync application's routes hand over to SyncApplicationRoutes.

#include "AppDelegate.h"

#include "application/SyncApplicationRoutes.h"

#include "support/AppConfigFile.h"
#include "support/DefaultsKey.h"
#include "application/ReachabilityService.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Common/KeychainItem.h"
#include "authenticate/CredentialTimer.h"
#include "support/localization/L10n.h"
#include "sign-in/ui/AuthenticateWindow.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QWidget>

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

void AppDelegate::refreshAppEnvironment(const QString &hostname)
{
    LOG_INFO(QStringLiteral("[AppDelegate][refreshAppEnvironment(withHostname:)]"));
    std::optional<AppEnvironment> environment = AppConfigFile::prepareAppEnvironment(hostname);
    if (!environment) {
        const QString message = QStringLiteral("Invalid hostname: ") + hostname;
        LOG_ERROR(message);
        log::flushAll();
        qFatal("%s", qPrintable(message));
    }
    m_appEnvironment = std::move(environment);
    m_appEnvironment->apiSettings().configureRestClient();
    m_services.volumes->setAfpSettings(m_appEnvironment->afpSettings());
    m_services.push->setHostSettings(m_appEnvironment->pusherSettings());

    RelayExecutor &relay = *m_services.relay;
    relay.terminate();
    relay.setHost(m_appEnvironment->afpSettings().stoneHostPort());
    relay.setSport(m_appEnvironment->afpSettings().stoneSPort());
    relay.execute();

    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(DefaultsKey::lastHostname(), hostname);
    defaults.synchronize();
    step(QStringLiteral("refreshAppEnvironment: ") + hostname);
}

void AppDelegate::logout()
{
    LOG_INFO(QString());
    dismissAllWindows();
    m_appContext.setAuthenticate(std::nullopt);
    m_deviceAuthorizationError.reset();
    kvt::KVTRestClient::sharedClient().logout();
    CredentialTimer::shared().cancel();
    MCSUsersManager *users = MCSUsersManager::sharedManager();
    users->setMe(std::nullopt);
    users->setCurrentEnterprise(std::nullopt);
    authenticate::KeychainItem::deleteAll();
    m_services.push->unsubscribe();
    ReachabilityService::shared().stop();
    m_services.volumeHistory->removeAll();
    // The project menu belongs to the account's projects window: it shows again when the next
    // account opens one, never in the meantime (the tray shows it too).
    m_services.menus->setProjectMenuVisible(false);
    removeMigrationFile();
    m_services.finder->resetSettings();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setBool(DefaultsKey::enableSync(), false);
    // The offer of the sync feature returns after the next sign-in; without a sync application
    // to offer, "do not show again" holds.
    if (m_services.syncApp->location())
        defaults.setBool(IsSyncAlertDisabledKey, false);
    defaults.synchronize();
    DistributedNotificationCenter::defaultCenter()->post(DidLogoutNotification);
    step(QStringLiteral("logout"));
}

void AppDelegate::signOut()
{
    logout();
    // The windows are gone: without a tray the sign-in window is what is left to act on; with
    // one, its notice says where the program is.
    if (m_services.menus->showTrayNotice(L10n::trayNoticeSignedOutTitle(), L10n::trayNoticeSignedOutText())) {
        step(QStringLiteral("signOut: tray notice"));
        return;
    }
    step(QStringLiteral("signOut: sign in"));
    gateFailure();
}

void AppDelegate::showAccountWithoutProjectsWindow(bool afterSignIn)
{
    // A start by a link or at login (the launcher's link) resumes quietly: the tray icon, or
    // the next start, shows the program.
    if (!afterSignIn && m_launchedByURL)
        return;
    if (m_services.menus->showMenuWindowWithoutTray()) {
        step(QStringLiteral("signedIn: menu window"));
        return;
    }
    if (afterSignIn && m_services.menus->showTrayNotice(L10n::trayNoticeSignedInTitle(), L10n::trayNoticeSignedInText()))
        step(QStringLiteral("signedIn: tray notice"));
}

void AppDelegate::loginByAnotherAccount()
{
    TLOG_INFO(QStringLiteral("loginByAnotherAccount"));
    logout();
    disposeLoginSession();
    if (!m_services.volumes->unmountVolumes()) {
        step(QStringLiteral("loginByAnotherAccount: volume busy"));
        return;
    }
    if (m_appEnvironment)
        showAuthWindow(m_appEnvironment->apiSettings().host());
    step(QStringLiteral("loginByAnotherAccount"));
}

void AppDelegate::disposeLoginSession()
{
    LOG_INFO(QStringLiteral("[AppDelegate][disposeLoginSession()]"));
    if (UserDefaults::standard().boolForKey(LogoutAtShutdownKey))
        logout();
    m_services.volumes->unmountVolumes();
    m_services.relay->terminate();
    step(QStringLiteral("disposeLoginSession"));
}

void AppDelegate::dismissAllWindows()
{
    TLOG_INFO(QStringLiteral("dismissAllWindows()"));
    // Taken once: a controller that closes other windows does not change the list being walked.
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && (widget->isVisible() || WindowController::controllerOf(widget)))
            windows.append(widget);
    }
    TLOG_INFO(QStringLiteral("NSApp.windows.count: %1").arg(windows.size()));
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        if (!window)
            continue;
        TLOG_INFO(QStringLiteral("window.title: ") + window->windowTitle());
        QObject *controller = WindowController::controllerOf(window);
        if (!controller)
            controller = window.data();
        // The sign-in window is closed only by its own operations.
        if (window->inherits("ferrow::AuthenticateWindow")
            || (m_authWindowController && window == m_authWindowController->window()))
            continue;
        if (auto *windowController = qobject_cast<WindowController *>(controller))
            TLOG_INFO(QStringLiteral("windowController: ") + windowController->description());
        if (controller->metaObject()->indexOfMethod("dismiss()") >= 0)
            QMetaObject::invokeMethod(controller, "dismiss", Qt::DirectConnection);
    }
    step(QStringLiteral("dismissAllWindows"));
}

void AppDelegate::setAuthenticateContext(const std::optional<AuthenticateContext> &context)
{
    m_appContext.setAuthenticate(context);
}

void AppDelegate::saveMigrationFile()
{
    m_syncApp->saveMigrationFile();
}

void AppDelegate::removeMigrationFile()
{
    m_syncApp->removeMigrationFile();
}

void AppDelegate::launchSyncApp()
{
    m_syncApp->launchSyncApp();
}

} // namespace ferrow
