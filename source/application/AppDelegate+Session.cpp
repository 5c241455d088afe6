// Session and environment: choosing the service host; logging out and closing the program's
// windows hand over to SessionRoutes, the sync application's routes to SyncApplicationRoutes.

#include "AppDelegate.h"

#include "application/SessionRoutes.h"
#include "application/SyncApplicationRoutes.h"

#include "support/AppConfigFile.h"
#include "support/DefaultsKey.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

// Switches the program to a service host and spreads that host's settings to the REST client, the
// volumes, the push service and the relay. The environment kept here is what the sign-in gate and
// the routes' hooks read later, so refreshAppEnvironment() has to run before they can find a host.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

void AppDelegate::refreshAppEnvironment(const QString &hostname)
{
    LOG_INFO(QStringLiteral("[AppDelegate][refreshAppEnvironment(withHostname:)]"));
    std::optional<AppEnvironment> environment = AppConfigFile::prepareAppEnvironment(hostname);
    // An unknown host ends the process. The log is flushed first, because qFatal() does not return
    // and the message could be lost.
    if (!environment) {
        const QString message = QStringLiteral("Invalid hostname: ") + hostname;
        LOG_ERROR(message);
        log::flushAll();
        qFatal("%s", qPrintable(message));
    }
    // Stored before its parts are handed out, since the steps below read the settings from the
    // member.
    m_appEnvironment = std::move(environment);
    m_appEnvironment->apiSettings().configureRestClient();
    m_services.volumes->setAfpSettings(m_appEnvironment->afpSettings());
    m_services.push->setHostSettings(m_appEnvironment->pusherSettings());

    RelayExecutor &relay = *m_services.relay;
    // The relay is stopped before its host and port change and started again after both are set,
    // so it does not run with a mix of old and new values.
    relay.terminate();
    relay.setHost(m_appEnvironment->afpSettings().stoneHostPort());
    relay.setSport(m_appEnvironment->afpSettings().stoneSPort());
    relay.execute();

    UserDefaults &defaults = UserDefaults::standard();
    // Saved after the host has proved valid, so a rejected name is not remembered.
    defaults.setValue(DefaultsKey::lastHostname(), hostname);
    defaults.synchronize();
    step(QStringLiteral("refreshAppEnvironment: ") + hostname);
}

void AppDelegate::logout()
{
    m_session->logout();
}

void AppDelegate::signOut()
{
    m_session->signOut();
}

void AppDelegate::showAccountWithoutProjectsWindow(bool afterSignIn)
{
    // A start by a link or at login (the launcher's link) resumes quietly: the tray icon, or
    // the next start, shows the program.
    if (!afterSignIn && m_launchedByURL)
        return;
    // True means the menu window was shown, and the tray notice is then not tried.
    if (m_services.menus->showMenuWindowWithoutTray()) {
        step(QStringLiteral("signedIn: menu window"));
        return;
    }
    // A resumed session gets no notice: the first test fails and showTrayNotice() is not called.
    if (afterSignIn && m_services.menus->showTrayNotice(L10n::trayNoticeSignedInTitle(), L10n::trayNoticeSignedInText()))
        step(QStringLiteral("signedIn: tray notice"));
}

void AppDelegate::loginByAnotherAccount()
{
    m_session->loginByAnotherAccount();
}

void AppDelegate::disposeLoginSession()
{
    m_session->disposeLoginSession();
}

void AppDelegate::dismissAllWindows()
{
    m_session->dismissAllWindows();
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
