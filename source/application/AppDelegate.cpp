/*
 * Builds the program's single delegate and runs it from launch to quit. The constructor creates
 * the route objects and joins them with hooks, small callbacks into the delegate, so that routes
 * reach its state and each other's work through it. Launching sets up the services in a fixed
 * order and ends by resuming the stored login or asking for a new one. Quitting may first ask
 * about running transfers, then saves state, unmounts volumes and stops the relay, once per run.
 * Workspace events are passed on to the workspace handlers, whose power-off state decides whether
 * quitting also signs out.
 */
#include "AppDelegate.h"

#include "support/AppNotification.h"
#include "application/FinderCommands.h"
#include "application/ItemActionRoutes.h"
#include "application/LinkRoutes.h"
#include "application/Logger.h"
#include "application/PreferencesRoutes.h"
#include "application/ReachabilityService.h"
#include "application/ReopenRoutes.h"
#include "application/SendAppInfoService.h"
#include "application/ServiceEvents.h"
#include "application/SessionRoutes.h"
#include "application/SignInWindowRoutes.h"
#include "application/SyncApplicationRoutes.h"
#include "application/WindowRoutes.h"
#include "application/WorkspaceHandlers.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/CredentialTimer.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "support/localization/LocalizedStringTable.h"
#include "support/UserNotificationSender.h"
#include "login-item/LoginItem.h"

#include "model/MCSLocalizedString.h"
#include "model/MCSUsersManager.h"
#include "model/VORTAUser.h"

#include "KVTRestClient.h"
#include "SafeBase64.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QVersionNumber>

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

// These texts name stored settings. A changed text would no longer find the value an earlier run
// saved under the old one.
const QString AppDelegate::FirstLaunchedKey = QStringLiteral("MCSFirstLaunched");
const QString AppDelegate::ProxySelectedTypeKey = QStringLiteral("MCSProxySelectedTypeKey");
const QString AppDelegate::ProxyPACURLStringKey = QStringLiteral("MCSProxyPACURLStringKey");
const QString AppDelegate::LogoutAtShutdownKey = QStringLiteral("MCSLogoutAtShutdownKey");
const QString AppDelegate::CrashOnExceptionsKey = QStringLiteral("NSApplicationCrashOnExceptions");
const QString AppDelegate::IsSyncAlertDisabledKey = QStringLiteral("IsSyncAlertDisabled");
// Notification names are matched by their text, so a listener in another process has to use
// exactly the same string.
const QString AppDelegate::DidLoginNotification = QStringLiteral("com.brindlecove.ferrow.macos.classic.did.login");
const QString AppDelegate::DidLogoutNotification = QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout");

namespace {

// Set by the constructor and cleared by the destructor; it does not own the delegate.
AppDelegate *g_shared = nullptr;

// The operating system's version as major.minor.patch: the kernel's, the nearest thing Linux
// has to one system version.
QString operatingSystemVersionText()
{
    // Only the leading numbers are parsed: a kernel version of 6.8.0-45-generic gives 6.8.0. A
    // missing part counts as 0, so 6.8 gives 6.8.0 as well.
    const QVersionNumber version = QVersionNumber::fromString(QSysInfo::kernelVersion());
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

} // namespace

AppDelegate::AppDelegate(AppServices services, bool startLogging, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The shared pointer and the model hooks are global, so two delegates would overwrite each
    // other's.
    if (g_shared)
        qFatal("[AppDelegate] a second application delegate");
    // Set before the routes are built, so shared() already works while their constructors run.
    g_shared = this;
    if (startLogging)
        Logger::startUp();
    installModelHooks();
    registerDefaults();

    // The hooks of this and the following routes capture the delegate's plain pointer, so no route
    // may call one after the delegate is gone.
    SignInWindowRoutes::Hooks signInWindowHooks;
    signInWindowHooks.step = [this](const QString &name) { step(name); };
    m_signInWindow = std::make_unique<SignInWindowRoutes>(m_services, *this, *this, std::move(signInWindowHooks));

    ItemActionRoutes::Hooks itemHooks;
    itemHooks.step = [this](const QString &name) { step(name); };
    // The lenient test: a recorded device authorization error does not block item actions.
    itemHooks.isSignedIn = [this] { return isSignedIn(false); };
    itemHooks.gateFailure = [this] { gateFailure(); };
    itemHooks.runAlert = [this](const Alert &alert, AlertPresenter::Handler handler) { runAlert(alert, std::move(handler)); };
    m_itemActions = new ItemActionRoutes(m_services, std::move(itemHooks), this);

    WorkspaceHandlers::Hooks workspaceHooks;
    workspaceHooks.step = [this](const QString &name) { step(name); };
    // Empty until the first refreshAppEnvironment(), which runs during launch and not in this
    // constructor.
    workspaceHooks.environmentHostname = [this]() -> std::optional<QString> {
        if (!m_appEnvironment)
            return std::nullopt;
        return m_appEnvironment->apiSettings().hostname();
    };
    workspaceHooks.disposeLoginSession = [this] { disposeLoginSession(); };
    m_workspace = new WorkspaceHandlers(m_services, std::move(workspaceHooks), this);

    WindowRoutes::Hooks windowHooks;
    windowHooks.step = [this](const QString &name) { step(name); };
    windowHooks.passesSignInGate = [this](bool strict) { return passesSignInGate(strict); };
    windowHooks.presentAlert = [this](const Alert &alert) { presentAlert(alert); };
    m_windowRoutes = new WindowRoutes(m_services, std::move(windowHooks), this);

    SyncApplicationRoutes::Hooks syncHooks;
    syncHooks.step = [this](const QString &name) { step(name); };
    m_syncApp = new SyncApplicationRoutes(m_services, std::move(syncHooks), this);

    ReopenRoutes::Hooks reopenHooks;
    reopenHooks.step = [this](const QString &name) { step(name); };
    reopenHooks.gateFailure = [this] { gateFailure(); };
    m_reopen = new ReopenRoutes(m_services, *this, std::move(reopenHooks), this);

    PreferencesRoutes::Hooks preferencesHooks;
    preferencesHooks.step = [this](const QString &name) { step(name); };
    m_preferences = std::make_unique<PreferencesRoutes>(m_services, *this, std::move(preferencesHooks));

    SessionRoutes::Hooks sessionHooks;
    sessionHooks.step = [this](const QString &name) { step(name); };
    // Reads the member at each call, so the session routes see the new environment after a change
    // of host. A value captured here would stay empty.
    sessionHooks.appEnvironment = [this] { return m_appEnvironment; };
    sessionHooks.setAuthenticateContext = [this](const std::optional<AuthenticateContext> &context) { m_appContext.setAuthenticate(context); };
    sessionHooks.clearDeviceAuthorizationError = [this] { m_deviceAuthorizationError.reset(); };
    sessionHooks.authWindowController = [this] { return m_signInWindow->authWindowController(); };
    sessionHooks.gateFailure = [this] { gateFailure(); };
    sessionHooks.showAuthWindow = [this](const QString &hostname) { showAuthWindow(hostname); };
    // Takes the sync application's routes by reference, so m_syncApp has to be created before this
    // line.
    m_session = std::make_unique<SessionRoutes>(m_services, *m_syncApp, std::move(sessionHooks));

    ServiceEvents::Hooks eventHooks;
    eventHooks.step = [this](const QString &name) { step(name); };
    eventHooks.appEnvironment = [this] { return m_appEnvironment; };
    eventHooks.authenticateContext = [this] { return m_appContext.authenticate(); };
    eventHooks.setAuthenticateContext = [this](const std::optional<AuthenticateContext> &context) { m_appContext.setAuthenticate(context); };
    eventHooks.setDeviceAuthorizationError = [this](const DeviceAuthorizationError &error) { m_deviceAuthorizationError = error; };
    eventHooks.isAuthWindowVisible = [this] { return m_signInWindow->isAuthWindowVisible(); };
    eventHooks.dismissAllWindows = [this] { dismissAllWindows(); };
    eventHooks.showAuthWindow = [this](const QString &hostname) { showAuthWindow(hostname); };
    eventHooks.gatewayNewRelease = [this](const Notification &notification) { vortaSDKNewRelease(notification); };
    m_events = std::make_unique<ServiceEvents>(m_services, std::move(eventHooks));

    FinderCommands::Hooks finderHooks;
    finderHooks.step = [this](const QString &name) { step(name); };
    finderHooks.openOnWeb = [this](const QString &path) { openOnWeb(path); };
    finderHooks.showVORTAChooseDestinationWindow = [this](const QStringList &paths) { showVORTAChooseDestinationWindow(paths); };
    m_finderCommands = std::make_unique<FinderCommands>(*this, std::move(finderHooks));

    LinkRoutes::Hooks linkHooks;
    linkHooks.step = [this](const QString &name) { step(name); };
    linkHooks.appEnvironment = [this] { return m_appEnvironment; };
    linkHooks.gateFailure = [this] { gateFailure(); };
    linkHooks.handleVortaURL = [this](const QUrl &url, const QString &host) { handleVortaURL(url, host); };
    linkHooks.setNeedsToOpenFolderPathAfterMounting = [this](const std::optional<QString> &path) {
        setNeedsToOpenFolderPathAfterMounting(path);
    };
    m_links = std::make_unique<LinkRoutes>(m_services, *this, std::move(linkHooks));

    SignInCompletion::Hooks hooks;
    hooks.logout = [this] { logout(); };
    // Both go together: a recorded error would keep the strict sign-in gate shut, and the kept
    // controller belongs to the finished sign-in.
    hooks.clearAuthorizationState = [this] {
        m_deviceAuthorizationError.reset();
        m_signInWindow->forgetAuthWindowController();
    };
    hooks.dismissVisibleAuthWindow = [this] { m_signInWindow->dismissVisibleAuthWindow(); };
    hooks.startAppInformationReport = [] { SendAppInfoService::shared().start(); };
    hooks.presentErrorAlert = [this](const Error &error) {
        AlertPresenter::Request request;
        request.messageText = error.localizedDescription();
        request.informativeText = error.localizedRecoverySuggestion();
        // The failure signed the user out: once the alert is closed, the sign-in window is what
        // they act on, tray or not.
        QPointer<AppDelegate> self(this);
        // The user may have signed in again while the alert was open; the sign-in window is then
        // not needed.
        m_services.alerts->runModal(request, [self](int, bool) {
            if (!self || self->isSignedIn(false))
                return;
            self->step(QStringLiteral("signInFailed: sign in"));
            self->gateFailure();
        });
    };
    hooks.showAccountWithoutProjectsWindow = [this](bool afterSignIn) { showAccountWithoutProjectsWindow(afterSignIn); };
    // Needs the window routes and the sync application's routes, both created above.
    m_signInCompletion = std::make_unique<SignInCompletion>(*m_windowRoutes, *m_syncApp, std::move(hooks));
    // Comes last because the factory receives the delegate itself and may call any of its routes.
    // Without a factory m_appMain stays empty.
    if (m_services.makeAppMain)
        m_appMain = m_services.makeAppMain(*this);
}

AppDelegate::~AppDelegate()
{
    // The menus call into this delegate: they go first.
    m_services.menus->attach(nullptr);
    m_preferences->closePreferencesWindow();
    // Events are cut off before the windows are deleted. Their hooks can show the sign-in window
    // or dismiss windows, which must not happen during the teardown.
    m_events->removeNotificationObservers();
    m_events->observeUsersManager(false);
    m_signInWindow->deleteAuthWindow();
    m_windowRoutes->deleteWindows();
    // The guarded pointers give null for a controller that is already gone, and deleting null does
    // nothing.
    for (auto *controller : {m_vortaSDKUpdaterWindowController.data(),
                             m_vortaUploadWindowController.data(), m_vortaDownloadWindowController.data(),
                             m_vortaChooseDestinationWindowController.data()}) {
        delete controller;
    }
    // Released here by hand, while the routes it may use through the delegate still exist.
    m_appMain.reset();
    // The model's hooks are global and would outlive the delegate, so both are emptied.
    MCSLocalizedString::setTable({});
    MCSVORTAUser::setPasswordDecoder({});
    // A delegate clears only its own registration.
    if (g_shared == this)
        g_shared = nullptr;
}

void AppDelegate::installModelHooks()
{
    // A key that is not in the table gives an empty optional, not an empty text, so the model can
    // tell a missing entry from a blank one.
    MCSLocalizedString::setTable([](const QString &key) -> std::optional<QString> {
        const LocalizedStringTable &table = LocalizedStringTable::main();
        if (!table.contains(key))
            return std::nullopt;
        return table.text(key);
    });
    // The service sends the large-file account's password in the keyed path codec.
    MCSVORTAUser::setPasswordDecoder([](const QString &encoded) { return kvt::SafeBase64::decodeWithString(encoded); });
}

AppDelegate *AppDelegate::shared()
{
    // For code that cannot work without a delegate: a call before construction or after
    // destruction ends the process. sharedIfPresent() returns null in that case.
    if (!g_shared)
        qFatal("[AppDelegate] there is no application delegate");
    return g_shared;
}

AppDelegate *AppDelegate::sharedIfPresent()
{
    return g_shared;
}

void AppDelegate::step(const QString &name)
{
    // The names are kept in the order of the calls, which makes the order of launch and quit steps
    // visible afterwards.
    m_steps.append(name);
    TLOG_DEBUG(QStringLiteral("step: ") + name);
}

void AppDelegate::registerDefaults()
{
    // These are fallbacks for settings that have not been saved. A saved value wins, which is what
    // lets setUpFirstLaunch() recognise a later start although false is registered here each time.
    UserDefaults::standard().registerDefaults({
        {FirstLaunchedKey, false},
        {ProxySelectedTypeKey, 0},
        {ProxyPACURLStringKey, QString()},
        {LogoutAtShutdownKey, false},
    });
    step(QStringLiteral("registerDefaults"));
}

// The order matters in several places: device secrets come before the environment, the environment
// before the session, and the observers before the session too, so that its events are heard.
void AppDelegate::applicationDidFinishLaunching()
{
    LOG_INFO(QString());
    UserDefaults &defaults = UserDefaults::standard();
    defaults.registerDefaults({{CrashOnExceptionsKey, true}});
    step(QStringLiteral("registerCrashOnExceptions"));

    m_services.analytics->configureMeasurement();
    m_services.analytics->start();
    m_services.analytics->trackEvent(QStringLiteral("Launch"),
                                     {{QStringLiteral("ClientVersion"), operatingSystemVersionText()}});
    step(QStringLiteral("analytics"));

    // Attached first, so the menus have their delegate before they are titled and shown.
    m_services.menus->attach(this);
    m_services.menus->setUpTitles();
    m_services.menus->setProjectMenuVisible(false);
    step(QStringLiteral("menus"));
    // Without a tray the program still runs: its windows and a new start reach it.
    step(m_services.menus->showTrayIcon() ? QStringLiteral("trayIcon") : QStringLiteral("trayIcon: no tray"));

    m_preferences->startUpdater();
    step(QStringLiteral("updaterController"));

    // The SDK client picks the stored login's device secret out of the restored secrets when it
    // is configured, so they come first.
    DeviceSecretRepogitory::shared().restore();
    step(QStringLiteral("restoreDeviceSecrets"));

    // Fills m_appEnvironment, which restoreLoginSession() needs for its host, and configures the
    // REST client whose state decides between resuming and signing in. A host that yields no
    // environment ends the launch here.
    refreshAppEnvironment(AppEnvironment::defaultHostname());

    for (const QString &scheme : m_services.urlSchemes->bundleURLSchemes())
        m_services.urlSchemes->registerScheme(scheme);
    step(QStringLiteral("registerURLSchemes"));

    m_services.finder->confirmShowMountedServersOnDesktop();
    step(QStringLiteral("confirmShowMountedServersOnDesktop"));

    setUpFirstLaunch();

    m_services.finder->enableExtension();
    step(QStringLiteral("enableFinderExtension"));
    m_services.finder->setupWormhole(this);
    step(QStringLiteral("setupWormhole"));

    m_services.imageCache->removeAllObjects();
    step(QStringLiteral("clearImageCache"));

    m_services.workspace->registerObserver(this);
    step(QStringLiteral("registerWorkspaceEventObserver"));

    // Registered before restoreLoginSession(), so changes it causes reach the event handlers.
    m_events->registerNotificationObservers();
    m_events->observeUsersManager(true);

    // From here on URLs from other starts go to handleURLEvent().
    m_finishedLaunching = true;
    step(QStringLiteral("installURLHandler"));

    SendAppInfoService::shared().start();
    step(QStringLiteral("startAppInfoTimer"));

    // Runs after the steps it relies on: the configured client, the environment and the observers.
    // It either resumes the stored login or shows the sign-in window.
    restoreLoginSession();

    // Set by applicationOpenURLs() when links arrived before the launch had finished.
    if (m_launchedByURL) {
        m_services.finder->notifyAppLaunchedLater();
        step(QStringLiteral("notifyAppLaunchedLater"));
    }
}

void AppDelegate::setUpFirstLaunch()
{
    UserDefaults &defaults = UserDefaults::standard();
    // The key is true once a first launch has been done, so false marks the first one.
    if (defaults.boolForKey(FirstLaunchedKey)) {
        step(QStringLiteral("setUpFirstLaunch: not first"));
        return;
    }
    // Whether the registration took hold is asked again below, and the notice is posted only if it
    // did.
    MCSLoginItemStatus loginItem;
    loginItem.setRegistered(true);
    // Written out at once, not at quit, so a run that ends early is not followed by another first
    // launch, which would register the login item again after the user removed it.
    defaults.setBool(FirstLaunchedKey, true);
    defaults.synchronize();
    step(QStringLiteral("setUpFirstLaunch: login item registered"));
    // Nothing the user did asked for it: they are told, and where to turn it off.
    if (loginItem.registered())
        UserNotificationSender::shared().post(L10n::firstLaunchNoticeTitle(), L10n::firstLaunchNoticeText());
}

void AppDelegate::restoreLoginSession()
{
    const std::optional<UserSecretInfo> login = UserSecretInfo::get();
    // Both are needed: a stored login with a client that is not authenticated leads to the sign-in
    // window, as does no login at all.
    if (login && kvt::KVTRestClient::sharedClient().isAuthenticated()) {
        step(QStringLiteral("restoreLoginSession: resume"));
        CredentialTimer::shared().update();
        retrieveUserInfoAndShowProjectWindow(*login);
        return;
    }
    // The window needs a host, so nothing is shown without an environment.
    if (m_appEnvironment) {
        step(QStringLiteral("restoreLoginSession: sign in"));
        showAuthWindow(m_appEnvironment->apiSettings().host());
    }
}

void AppDelegate::retrieveUserInfoAndShowProjectWindow(const UserSecretInfo &userSecretInfo)
{
    m_signInCompletion->retrieveUserInfoAndShowProjectWindow(userSecretInfo);
}

void AppDelegate::applicationOpenURLs(const QList<QUrl> &urls)
{
    // After the launch each link is handled in the order given. Before it, only the fact of a
    // start by link is noted, which later keeps a resumed session quiet and sends the file manager
    // its late notice.
    if (m_finishedLaunching) {
        for (const QUrl &url : urls)
            handleURLEvent(url);
        return;
    }
    LOG_INFO(QString());
    m_launchedByURL = true;
}

void AppDelegate::applicationWillTerminate()
{
    // Makes the steps run once, although both terminate() and the end of the event loop can lead
    // here. The flag is set before the work, so a nested call returns as well.
    if (m_terminated)
        return;
    m_terminated = true;
    TLOG_INFO(QStringLiteral("applicationWillTerminate"));
    // Stopped first, so that a logout further down does not set off the reactions to a user change
    // in the middle of a quit.
    m_events->observeUsersManager(false);
    step(QStringLiteral("terminate: stopObserving"));
    // Saved while the windows still exist; the destructor deletes them later.
    m_windowRoutes->saveWindowFrames();
    step(QStringLiteral("terminate: saveWindowFrames"));

    // "Sign out when the computer shuts down" applies to a shutdown of the machine (logind's
    // announcement, willPoweroff()), not to every quit: a quit keeps the sign-in, and with it
    // the mounted folder.
    UserDefaults &defaults = UserDefaults::standard();
    if (m_workspace->isPoweringOff() && defaults.boolForKey(LogoutAtShutdownKey)) {
        step(QStringLiteral("terminate: logout"));
        logout();
    }
    // After the possible logout, so settings changed by it are written too.
    defaults.synchronize();
    // A device secret the keychain refused is tried once more. Not by asking a locked keyring to
    // unlock, whose dialog would hold the quit until answered: still refused, it waits in the
    // waiting file for the next start, unless that could not be written either.
    if (const auto error = [] {
            // Lives until the lambda returns, so the ban on prompts covers this one attempt and
            // nothing after it.
            Keychain::WithoutPrompt quiet;
            return DeviceSecretRepogitory::shared().saveWaiting();
        }()) {
        // On disk the secret can still be saved at the next start, so this is only information;
        // otherwise it is gone, which is logged as an error.
        if (DeviceSecretRepogitory::shared().isWaitingOnDisk())
            TLOG_INFO(QStringLiteral("the device secret waiting for the keychain stays in %1: %2")
                          .arg(DeviceSecretRepogitory::waitingFilePath(), error->localizedDescription()));
        else
            TLOG_ERROR(QStringLiteral("the device secret waiting for the keychain is lost: ") + error->localizedDescription());
    }
    step(QStringLiteral("terminate: synchronize"));

    // A missing reachability object counts as not reachable. In both cases the unmount is skipped
    // and the quit goes on.
    const HostReachability *reachability = ReachabilityService::shared().reachability();
    if (reachability && reachability->isReachable()) {
        m_services.volumes->unmountVolumes();
        step(QStringLiteral("terminate: unmountVolumes"));
    }
    // Stopped after the unmount, so the relay is still running while volumes are being released.
    m_services.relay->terminate();
    step(QStringLiteral("terminate: relay"));

    DistributedNotificationCenter::defaultCenter()->post(DidLogoutNotification);
    step(QStringLiteral("terminate: postDidLogout"));
    // Last, so the lines logged by the steps above are written as well.
    log::flushAll();
}

// Saves window frames and settings but leaves the program running. m_terminated is not set, so a
// later quit still goes through all of its steps.
void AppDelegate::commitData()
{
    TLOG_INFO(QStringLiteral("commitData"));
    m_windowRoutes->saveWindowFrames();
    UserDefaults::standard().synchronize();
    step(QStringLiteral("commitData"));
}

void AppDelegate::quit()
{
    TLOG_INFO(QStringLiteral("quit"));
    // No transfers service counts as none running. With 0 the program ends at once; with 3 the
    // question is asked and names the number 3.
    const int running = m_services.transfers ? m_services.transfers->count() : 0;
    if (running == 0) {
        terminate();
        return;
    }
    // One question at a time: a second Quit while it is open adds nothing.
    if (m_quitQuestionOpen)
        return;
    m_quitQuestionOpen = true;
    step(QStringLiteral("quit: ask, transfers running"));
    AlertPresenter::Request request;
    request.messageText = L10n::quitAlertTransfersMessageText(running);
    request.informativeText = L10n::quitAlertTransfersInformativeText();
    // The order carries meaning: the handler takes the first button as Quit, and any other answer
    // keeps the program running.
    request.buttonTitles = {L10n::quitAlertButtonQuit(), L10n::cancel()};
    QPointer<AppDelegate> self(this);
    m_services.alerts->runModal(request, [self](int response, bool) {
        if (!self)
            return;
        // Reset for either answer, so a Quit after a cancelled one can ask again.
        self->m_quitQuestionOpen = false;
        if (response == AlertFirstButtonReturn) {
            self->terminate();
            return;
        }
        self->step(QStringLiteral("quit: cancelled"));
    });
}

void AppDelegate::terminate()
{
    TLOG_INFO(QStringLiteral("terminate"));
    // Runs before the event loop is told to end, while services and windows can still be used.
    applicationWillTerminate();
    // A quit function in the services takes the place of ending the event loop; the termination
    // steps have already run by then.
    if (m_services.quitApplication) {
        m_services.quitApplication();
        return;
    }
    // A quit always ends the run: QCoreApplication::quit() first asks every window to close and
    // gives up when one refuses (the large-file upload window cancels its transfers before it
    // goes), while exit() ends the event loop whatever is open. The termination steps ran above;
    // the loop's own end of the run (aboutToQuit) finds them done.
    QCoreApplication::exit(0);
}

// The delegate is registered as the workspace observer during launch, so this and the following
// events arrive here and are handled by m_workspace.
void AppDelegate::didMountVolume()
{
    m_workspace->didMountVolume();
}

void AppDelegate::willUnmountVolume()
{
    m_workspace->willUnmountVolume();
}

void AppDelegate::didUnmountVolume()
{
    m_workspace->didUnmountVolume();
}

void AppDelegate::willSleep()
{
    m_workspace->willSleep();
}

// What the handlers note here is read through isPoweringOff() in applicationWillTerminate(), so
// this event has to come before the quit for the sign-out at shutdown to happen.
void AppDelegate::willPoweroff()
{
    m_workspace->willPoweroff();
}

void AppDelegate::sessionDidResignActive()
{
    m_workspace->sessionDidResignActive();
}

void AppDelegate::didWake()
{
    m_workspace->didWake();
}

// The path is kept by the workspace handlers, not here. The link routes set it through their hook,
// and an empty optional is passed on as it is.
void AppDelegate::setNeedsToOpenFolderPathAfterMounting(const std::optional<QString> &path)
{
    m_workspace->setNeedsToOpenFolderPathAfterMounting(path);
}

const std::optional<QString> &AppDelegate::needsToOpenFolderPathAfterMounting() const
{
    // Refers to the handlers' own value, so a caller that needs it after a later change must copy
    // it.
    return m_workspace->needsToOpenFolderPathAfterMounting();
}

} // namespace ferrow
