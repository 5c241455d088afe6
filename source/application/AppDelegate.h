#pragma once

#include "application/AppContext.h"
#include "support/AppEnvironment.h"
#include "application/AppServices.h"
#include "support/ui/WindowController.h"
#include "support/AppRoutes.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/AuthenticateWindowControllerDelegate.h"
#include "quorvane/DeviceAuthorizationError.h"
#include "authenticate/SignInCompletion.h"

#include "core/Clock.h"
#include "core/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace ferrow {

class FinderCommands;
class ItemActionRoutes;
class LinkRoutes;
class PreferencesRoutes;
class PreferencesWindowRoute;
class ReopenRoutes;
class ServiceEvents;
class SessionRoutes;
class SignInWindowRoutes;
class SyncApplicationRoutes;
class WindowRoutes;
class WorkspaceHandlers;

// The main program's application delegate: owns what lives for the whole run (the environment
// of the current service host, the sign-in context, the controllers of the program's windows)
// and runs the launch, the session changes, the service and system events and the termination,
// each in its fixed order.
//
// Main thread only. One per process; AppDelegate::shared() reaches it.
class AppDelegate : public QObject,
                    public AuthenticateWindowControllerDelegate,
                    public AppRoutes
{
    Q_OBJECT
public:
    // Construction sets up logging (unless `startLogging` is false: tests have their own) and
    // registers the defaults.
    explicit AppDelegate(AppServices services, bool startLogging = true, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The process's delegate; a fatal stop when there is none.
    static AppDelegate *shared();
    static AppDelegate *sharedIfPresent();

    // ----- Launch.
    // The start-up sequence, once the event loop is about to run.
    void applicationDidFinishLaunching();
    // URLs that started the program, before launching has finished: they only mark the launch.
    void applicationOpenURLs(const QList<QUrl> &urls);
    // URLs another start of the program handed over once this one runs.
    void handleURLEvent(const QUrl &url);
    // The program was started again without URLs (the desktop's "reopen").
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The end of the run, before the event loop returns.
    void applicationWillTerminate();
    // The session manager asks, before the session ends, for what the program would lose if it
    // ended now (QGuiApplication::commitDataRequest): the open windows that keep their frame
    // write it, and the settings are written. The run goes on; the end may come without a quit.
    void commitData();
    // A quit (the Quit menu item once asked, a termination signal, the session's end): the
    // termination steps, once, then the event loop ends, whatever window is open.
    void terminate() override;
    // The user's Quit (the menu item): while uploads, downloads or large-file transfers run, an
    // alert asks first (Quit, Cancel); then terminate().
    void quit() override;

    // ----- Session and environment.
    void refreshAppEnvironment(const QString &hostname) override;
    void logout() override;
    // The user's Sign Out: logout(); then, without a tray, the sign-in window; with one, a
    // notice from the tray.
    void signOut() override;
    // Signed in to an enterprise without a projects window ("OBJECT STORAGE"): without a tray
    // the small window with the menus and the account shows, with one a notice from the tray
    // says where the program is (after a sign-in only). The launch with a stored sign-in that a
    // link started (the login item's) shows nothing.
    void showAccountWithoutProjectsWindow(bool afterSignIn);
    void loginByAnotherAccount();
    void disposeLoginSession();
    void dismissAllWindows();
    void launchSyncApp() override;

    // ----- Service and system events (the observers call these; ServiceEvents handles all but
    // the gateway release).
    void receivedForbiddenError(const Notification &notification);
    void receivedUnauthorizedError(const Notification &notification);
    void reachabilityChangedUnreachable(const Notification &notification);
    void vortaSDKNewRelease(const Notification &notification);
    // A change of the signed-in user or enterprise.
    void usersManagerDidChange();

    // ----- Workspace events (main thread; the workspace observer calls these). They hand over
    // to WorkspaceHandlers, which says what each does.
    void didMountVolume();
    void willUnmountVolume();
    void didUnmountVolume();
    void willSleep();
    void willPoweroff();
    void sessionDidResignActive();
    void didWake();
    void setNeedsToOpenFolderPathAfterMounting(const std::optional<QString> &path);
    const std::optional<QString> &needsToOpenFolderPathAfterMounting() const;

    // ----- The file-manager extension's commands (main thread); they hand over to FinderCommands.
    void finderSyncService(quint64 command, const QStringList &paths);
    void dispatchFinderCommand(quint64 command, const QStringList &paths);

    // ----- Links. A "ferrow" link names the signed-in login's folder; a "ferrow+vorta" link a
    // large-file transfer.
    void handleVortaURL(const QUrl &url, const QString &host);
    // Uploads the files through the large-file gateway into a folder chosen in its window.
    void showVORTAChooseDestinationWindow(const QStringList &paths);
    // Opens the web page of the item's folder.
    void openOnWeb(const QString &path);
    // Opens the web page of the service's folder with that identifier ("0": the personal folder).
    void openOnWebForFolder(const QString &folderIdentifier);

    // ----- Window routes.
    void showAuthWindow(const QString &hostname) override;
    void showProjectsWindow() override;
    void showSearchWindow() override;
    void showDeliveringDirectFileWindow() override;
    void showChooseDownloadItemWindow() override;
    void showChooseUploadFolderWindow(const QStringList &paths) override;
    void showDownloadListWindow() override;
    void showUploadListWindow() override;
    void showPreferencesWindow() override;
    // The item-action windows: each checks its gate. Item mail maps every path to its service
    // item first and refuses the window, naming the path, when one is not on the service.
    void showItemMailWindow(const QStringList &paths) override;
    void showItemMailWindowForTargets(const ItemTargets &targets) override;
    void showDirectItemMailWindow(const QStringList &paths) override;
    void showShareLinkWindow(const QStringList &paths) override;
    void showShareLinkWindowForTargets(const ItemTargets &targets) override;
    void showCommentWindow(const QString &path) override;
    // The comment window of an item the route already knows at the service (a search result).
    void showCommentWindowForTarget(const ItemTarget &target);
    void showMetadataWindow(const QString &path) override;
    void showMetadataWindowForTarget(const ItemTarget &target) override;
    // The video of a service item, streamed in its own window.
    void showVideoStreamingWindow(const MCSItem &item) override;
    void uploadFiles(const QStringList &paths, const QString &parentID) override;
    // Mounts the project, then puts it first in the volume history.
    void openProject(const MCSVolume &volume) override;
    VolumeHistory &volumeHistory() override;
    void presentAlert(const Alert &alert) override;
    void checkForUpdates() override;
    bool isAnalyticsEnabled() const override;
    void setAnalyticsEnabled(bool enabled) override;
    void showVORTASDKUpdaterWindow(const VORTASDKReleasePair &releasePair);

    // ----- The large-file windows, for the application store.
    WindowController *largeFileWindowController(VORTAWindow window) const;
    // Makes the window's controller with its maker and holds it in place of any earlier one;
    // false when this build has no such window.
    bool makeLargeFileWindowController(VORTAWindow window, const VORTAWindowDependency &dependency);
    void showLargeFileWindow(VORTAWindow window);
    // Dismisses the held window, if any, and forgets its controller.
    void dismissLargeFileWindow(VORTAWindow window);
    // The sign-in window reports a completed sign-in, or closes.
    void authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller) override;
    void authenticateWindowControllerWillClose(AuthenticateWindowController *controller) override;
    // The sign-in window's view of the session.
    std::optional<AuthenticateContext> authenticateContext() const override { return m_appContext.authenticate(); }
    void setAuthenticateContext(const std::optional<AuthenticateContext> &context) override;
    // Writes the sync application's migration file; launchSyncApp() does so right before it
    // starts the installed application, its only reader.
    void saveMigrationFile();
    void removeMigrationFile() override;
    // The launch with a stored sign-in.
    void retrieveUserInfoAndShowProjectWindow(const UserSecretInfo &userSecretInfo);

    // The signed-in gate of the routes: a stored login and an authenticated SDK client; the
    // strict form also wants no pending device-authorization problem.
    bool isSignedIn(bool strict) const;
    bool isSignedIn() const override { return isSignedIn(false); }
    std::optional<QString> environmentHostname() const override;

    // ----- State.
    std::optional<AppEnvironment> appEnvironment() const override { return m_appEnvironment; }
    AppContext &appContext() { return m_appContext; }
    SignInCompletion &signInCompletion() { return *m_signInCompletion; }
    const std::optional<DeviceAuthorizationError> &deviceAuthorizationError() const { return m_deviceAuthorizationError; }
    void setDeviceAuthorizationError(std::optional<DeviceAuthorizationError> error) { m_deviceAuthorizationError = error; }
    bool launchedByURL() const { return m_launchedByURL; }
    bool hasFinishedLaunching() const { return m_finishedLaunching; }
    const AppServices &services() const { return m_services; }
    // The application store of the large-file transfer; none in a build without it.
    ApplicationStore *appMain() const { return m_appMain.get(); }

    AuthenticateWindowController *authWindowController() const;
    void setAuthWindowController(AuthenticateWindowController *controller);
    WindowController *projectWindowController() const;
    WindowController *searchWindowController() const;
    ChooseItemController *chooseItemWindowController() const;
    WindowController *downloadListWindowController() const;
    WindowController *vortaSDKUpdaterWindowController() const { return m_vortaSDKUpdaterWindowController; }
    ItemMailController *itemMailWindowController() const;
    QList<QPointer<ItemActionController>> commentWindowControllers() const;
    ItemActionController *metadataWindowController() const;
    ItemActionController *tagWindowController() const;
    ItemActionController *directItemMailWindowController() const;
    ItemActionController *shareLinkWindowController() const;
    ItemActionController *videoStreamingWindowController() const;
    bool hasGatewayUpdateChecker() const;
    PreferencesWindowRoute *preferencesWindowRoute() const;

    // The steps taken so far, by name, in order: the launch, session and termination sequences
    // say what they did here (tests read it; the log has the same lines).
    const QStringList &steps() const { return m_steps; }

    // The registered defaults' keys.
    static const QString FirstLaunchedKey;
    static const QString ProxySelectedTypeKey;
    static const QString ProxyPACURLStringKey;
    static const QString LogoutAtShutdownKey;
    static const QString CrashOnExceptionsKey;
    static const QString IsSyncAlertDisabledKey;
    // Distributed notifications to the sync application.
    static const QString DidLoginNotification;
    static const QString DidLogoutNotification;

private:
    void step(const QString &name);
    void registerDefaults();
    void setUpFirstLaunch();
    void restoreLoginSession();
    void presentController(WindowController *controller);
    // Shows the sign-in window for the environment's host, when there is an environment.
    void gateFailure();
    // The signed-in gate with its failure.
    bool passesSignInGate(bool strict);
    void runAlert(const Alert &alert, AlertPresenter::Handler handler);
    // The model's localized texts and the large-file password's decoder, for this run.
    static void installModelHooks();
    QPointer<WindowController> &largeFileWindowField(VORTAWindow window);
    // Keeps `controller` in `field`, emptying the field again when its window closes.
    template<typename T>
    void adopt(QPointer<T> &field, T *controller, bool clearOnClose);

    AppServices m_services;
    std::optional<AppEnvironment> m_appEnvironment;
    AppContext m_appContext;
    std::optional<DeviceAuthorizationError> m_deviceAuthorizationError;
    // Holds the software updater, which goes here with the delegate's members.
    std::unique_ptr<PreferencesRoutes> m_preferences;
    // Holds the gateway check, which goes here with the delegate's members.
    std::unique_ptr<ServiceEvents> m_events;
    std::unique_ptr<FinderCommands> m_finderCommands;
    std::unique_ptr<LinkRoutes> m_links;
    std::unique_ptr<SessionRoutes> m_session;
    bool m_launchedByURL = false;
    bool m_finishedLaunching = false;
    bool m_terminated = false;
    // The question before a quit with transfers running is on screen.
    bool m_quitQuestionOpen = false;

    std::unique_ptr<SignInCompletion> m_signInCompletion;
    std::unique_ptr<SignInWindowRoutes> m_signInWindow;
    QPointer<WindowController> m_vortaSDKUpdaterWindowController;
    QPointer<WindowController> m_vortaUploadWindowController;
    QPointer<WindowController> m_vortaDownloadWindowController;
    QPointer<WindowController> m_vortaChooseDestinationWindowController;
    // Children of the delegate: their windows and timers go with the delegate's other children.
    ItemActionRoutes *m_itemActions = nullptr;
    WorkspaceHandlers *m_workspace = nullptr;
    WindowRoutes *m_windowRoutes = nullptr;
    SyncApplicationRoutes *m_syncApp = nullptr;
    ReopenRoutes *m_reopen = nullptr;
    // After the window fields: the store may reach them while it goes.
    std::shared_ptr<ApplicationStore> m_appMain;

    QStringList m_steps;
};

} // namespace ferrow
