/*
 * Builds the set of services an AppDelegate is constructed with. Many of the classes write a debug
 * line through pending() and give a fixed answer, while the updater, the menus, the volume history
 * and the migration file forward to classes that do the work. withStandIns() ties them together,
 * and the alert presenter it creates is shared with the updaters it makes later. The menus do
 * nothing until attach() gives them routes, and the volume history is created on first use.
 */
#include "AppServices.h"

#include "application/AppDataMigrator.h"
#include "application/DesktopSyncApplication.h"
#include "application/ModalAlertPresenter.h"
#include "application/URLSchemeService.h"
#include "application/menu/ApplicationMenus.h"
#include "application/update/SystemPackageUpdateController.h"
#include "application/update/UpdaterController.h"
#include "authenticate/AuthenticateWindowController.h"
#include "project/VolumeHistory.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QSystemTrayIcon>

namespace ferrow {

namespace {

// Stand-ins for services whose own code is not part of the program yet: each call is written to
// the log at debug level and otherwise does nothing, so the launch and the session run their
// full order today.
void pending(const char *service, const char *operation)
{
    // Both placeholders are filled in one arg() call, so a percent sign in the service name is not
    // taken for a placeholder. pending("PusherService", "setUp") logs "[PusherService] setUp: not
    // available in this build".
    LOG_DEBUG(QStringLiteral("[%1] %2: not available in this build").arg(QLatin1String(service), QLatin1String(operation)));
}

// The answers agree with each other: execute() returns false, isRunning() stays false, and
// failureDescription() has its text whether or not execute() was called first.
class PendingRelayExecutor : public RelayExecutor
{
public:
    void terminate() override { pending("MCSStoneExecutor", "terminate"); }
    void setHost(const QString &) override { pending("MCSStoneExecutor", "setHost"); }
    void setSport(const QString &) override { pending("MCSStoneExecutor", "setSport"); }
    bool execute() override
    {
        pending("MCSStoneExecutor", "execute");
        return false;
    }
    bool isRunning() const override { return false; }
    QString failureDescription() const override { return L10n::mountAlertFailureRelayNotStarted(); }
};

// Nothing is ever mounted here, so the answers fit together: mount() fails, the list of connected
// paths is empty and no path has a local folder.
class PendingVolumeMounter : public VolumeMounter
{
public:
    bool unmountVolumes() override
    {
        pending("AFPMounter", "unmountVolumes");
        // True, because mount() never succeeds and so no volume is left behind; false would tell
        // the caller that an unmount had failed.
        return true;
    }
    void setAfpSettings(const AFPClientSettings &) override { pending("LocalVolumeService", "setAfpSettings"); }
    bool mount(const MCSVolume &, const QString &) override
    {
        pending("AFPMounter", "mount");
        return false;
    }
    QStringList connectedVolumePaths() const override { return {}; }
    std::optional<QString> localFolder(const QString &) const override { return std::nullopt; }
};

class PendingItemPathMapper : public ItemPathMapper
{
public:
    // Gives no target for any path, so a caller that needs a service item must handle the empty
    // optional before using it.
    std::optional<ItemTarget> target(const QString &, const MCSUser &) const override
    {
        pending("PathMapping", "remoteFolderPath");
        return std::nullopt;
    }
};

class PendingFinderBridge : public FinderBridge
{
public:
    void confirmShowMountedServersOnDesktop() override { pending("FinderPreferences", "confirmShowMountedServersOnDesktop"); }
    void enableExtension() override { pending("FinderSyncPluginController", "use"); }
    void setupWormhole(AppDelegate *) override { pending("FinderSyncService", "setupWormhole"); }
    void passSettings(const MCSEnterpriseSettings &, const MCSUser &) override { pending("FinderSyncService", "passSettings"); }
    void resetSettings() override { pending("FinderSyncService", "resetSettings"); }
    void passTargetURLs(const QList<QUrl> &) override { pending("FinderSyncService", "passTargetURLs"); }
    void notifyAppLaunchedLater() override { pending("FinderSyncService", "notifyAppLaunchedLater"); }
};

// The delegate pointer is not kept, so no workspace event reaches the delegate from this object.
class PendingWorkspaceEvents : public WorkspaceEvents
{
public:
    void registerObserver(AppDelegate *) override { pending("WorkspaceEvents", "registerWorkspaceEventObserver"); }
};

class PendingPushChannel : public PushChannel
{
public:
    // Unlike its neighbours, this call leaves no line in the log.
    void setHostSettings(const PusherHostSettings &) override {}
    void setUp(const MCSUser &) override { pending("PusherService", "setUp"); }
    void unsubscribe() override { pending("PusherClient", "unsubscribe"); }
};

class PendingGatewayUpdateChecker : public GatewayUpdateChecker
{
public:
    void checkForUpdate(const QUrl &) override { pending("VORTASDKUpdater", "checkForUpdate"); }
};

class PendingLargeFileStore : public LargeFileStore
{
public:
    void ping(std::function<void(bool)> completion) override
    {
        pending("VORTAClientAPI", "ping");
        // The completion runs before ping() returns, on the caller's stack, so the caller's state
        // must be ready before the call. An empty function would throw std::bad_function_call.
        completion(false);
    }
    QString notRunningDescription() const override { return L10n::vortaErrorNotRunning(); }
    void canHandleURL(const QUrl &, const QString &, const VORTAUser &,
                      std::function<void(const VORTABootstrap::Result &)> completion) override
    {
        pending("VORTABootstrap", "canHandleURL");
        // Answers with an error for every URL, again before returning; the user and host are not
        // looked at.
        completion(VORTABootstrapError::vortaNotRunnning);
    }
    void showVORTAWindow(const VORTAPreparatoryContext &) override { pending("AppState", "showVORTAWindow"); }
    void showVORTAChooseDestinationWindow(const VORTAPreparatoryContext &, const QList<QUrl> &, bool) override
    {
        pending("AppState", "showVORTAChooseDestinationWindow");
    }
};

// The enabled flag gates only trackEvent(); configureMeasurement() and start() log either way. The
// flag lives in memory, so each new object starts enabled until setEnabled() is called.
class PendingUsageAnalytics : public UsageAnalytics
{
public:
    void configureMeasurement() override { pending("AppMeasurement", "configure"); }
    void start() override { pending("UsageAnalytics", "start"); }
    void trackEvent(const QString &name, const QVariantMap &properties) override
    {
        if (!m_enabled)
            return;
        // Of the properties only ClientVersion is logged; when it is absent, value() gives an
        // invalid QVariant and the text ends empty.
        LOG_DEBUG(QStringLiteral("[UsageAnalytics] event %1 %2")
                      .arg(name, properties.value(QStringLiteral("ClientVersion")).toString()));
    }
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

private:
    bool m_enabled = true;
};

// The program comes from the system's packages, so its updater only records the check and says
// that the package manager brings new versions.
class SystemPackageSoftwareUpdater : public SoftwareUpdater
{
public:
    // The lambda owns a share of the alert presenter, which therefore lives at least as long as
    // the updater that may call it.
    SystemPackageSoftwareUpdater(std::shared_ptr<AlertPresenter> alerts, UpdaterController::Options options)
        : m_updater(std::make_shared<SystemPackageUpdateController>(
              UserDefaults::standard(),
              [alerts = std::move(alerts)](const QString &message, const QString &informative) {
                  AlertPresenter::Request request;
                  request.messageText = message;
                  request.informativeText = informative;
                  // The empty second argument means that nothing here reacts to how the alert is
                  // answered.
                  alerts->runModal(request, {});
              }))
        , m_controller(m_updater, std::move(options))
    {
    }

    void start() override { LOG_DEBUG(QStringLiteral("[UpdaterController] updates come with the system's packages")); }
    void checkForUpdates() override { m_controller.checkForUpdates(); }
    std::shared_ptr<UpdateController> updateController() const override { return m_updater; }

private:
    // Must stay declared before m_controller: members are initialised in declaration order, and
    // m_controller is constructed from this pointer.
    std::shared_ptr<SystemPackageUpdateController> m_updater;
    UpdaterController m_controller;
};

} // namespace

// Stands outside the unnamed namespaces so that other source files can link to it, while the
// updater class itself stays private to this one.
std::shared_ptr<SoftwareUpdater> makeSystemPackageUpdater(std::shared_ptr<AlertPresenter> alerts,
                                                          std::function<void()> disableExtension)
{
    UpdaterController::Options options;
    options.disableExtension = std::move(disableExtension);
    return std::make_shared<SystemPackageSoftwareUpdater>(std::move(alerts), std::move(options));
}

namespace {

class PendingFileUploads : public FileUploads
{
public:
    QStringList uploadFiles(const QStringList &, const QString &) override
    {
        pending("UploadJobQueue", "append");
        // The empty list tells the caller that no upload came of the request, whatever paths were
        // passed.
        return {};
    }
};

class NothingWaitingInTheMount : public MountedFolderUploads
{
public:
    // Answers before returning, so a caller that waits for the answer goes on at once.
    void waiting(std::function<void(Waiting)> answer) override { answer({}); }
};

class PendingImageCache : public ImageCache
{
public:
    void removeAllObjects() override { pending("ImageCache", "removeAllObjects"); }
};

// The menus exist once the delegate hands them its routes; calls before that have nothing to
// change.
class ApplicationMenusAdapter : public AppMenus
{
public:
    void attach(AppRoutes *routes) override
    {
        // The old menus are destroyed before new ones are built, so two sets never exist together.
        // Null routes stop here, and the other methods go back to doing nothing.
        m_menus.reset();
        if (routes)
            m_menus = std::make_unique<ApplicationMenus>(routes);
    }
    void setUpTitles() override
    {
        if (m_menus)
            m_menus->localizeTitles();
    }
    void setProjectMenuVisible(bool visible) override
    {
        if (m_menus)
            m_menus->setProjectMenuVisible(visible);
    }
    bool showTrayIcon() override { return m_menus && m_menus->showTrayIcon(); }
    void installMenuBar(QWidget *window) override
    {
        if (m_menus)
            m_menus->installMenuBar(window);
    }
    bool showMenuWindowWithoutTray() override
    {
        // False covers two cases, no menus yet and a tray icon present; true means the window was
        // asked to show.
        if (!m_menus || m_menus->hasTrayIcon())
            return false;
        m_menus->showMenuWindow();
        return true;
    }
    void showMenuWindow(std::function<void()> onTop) override
    {
        if (m_menus)
            m_menus->showMenuWindow(std::move(onTop));
        else if (onTop)
            onTop();
    }
    bool showTrayNotice(const QString &title, const QString &text) override
    {
        // The reverse of showMenuWindowWithoutTray(): this one needs the tray icon, so with menus
        // attached and the tray unchanged, just one of the two acts.
        if (!m_menus || !m_menus->hasTrayIcon())
            return false;
        m_menus->trayIcon()->showMessage(title, text, m_menus->trayIcon()->icon());
        // True means the notice was handed to the tray, not that the user saw it.
        return true;
    }

private:
    std::unique_ptr<ApplicationMenus> m_menus;
};

// The user's history in the standard user defaults, read when first asked for.
class VolumeHistoryRecentProjects : public RecentProjects
{
public:
    // Goes through history() so that clearing also works as the very first use.
    void removeAll() override { history().removeAll(); }
    VolumeHistory &history() override
    {
        // Created once and then reused, so the returned reference stays valid as long as this
        // object. There is no lock, so calls must come from one thread.
        if (!m_history) {
            m_history = std::make_unique<VolumeHistory>(
                VolumeHistory::DefaultMaxCount,
                std::make_shared<VolumeHistory::UserDefaultsBackend>(UserDefaults::standard()));
        }
        return *m_history;
    }

private:
    std::unique_ptr<VolumeHistory> m_history;
};

class AppDataMigratorFile : public MigrationFile
{
public:
    void save() override { AppDataMigrator::save(); }
    void remove() override { AppDataMigrator::remove(); }
};

} // namespace

AppServices AppServices::withStandIns()
{
    AppServices services;
    services.relay = std::make_shared<PendingRelayExecutor>();
    services.volumes = std::make_shared<PendingVolumeMounter>();
    services.itemPaths = std::make_shared<PendingItemPathMapper>();
    services.finder = std::make_shared<PendingFinderBridge>();
    services.workspace = std::make_shared<PendingWorkspaceEvents>();
    services.push = std::make_shared<PendingPushChannel>();
    // A factory, not an instance: each call returns a new checker.
    services.makeGatewayUpdateChecker = [] { return std::make_shared<PendingGatewayUpdateChecker>(); };
    services.syncApp = std::make_shared<DesktopSyncApplication>();
    services.urlSchemes = std::make_shared<URLSchemeService>();
    services.largeFiles = std::make_shared<PendingLargeFileStore>();
    services.analytics = std::make_shared<PendingUsageAnalytics>();
    services.alerts = std::make_shared<ModalAlertPresenter>();
    // Copies the presenter pointer now, so this must come after services.alerts is set; earlier it
    // would capture null. Replacing services.alerts afterwards does not change the presenter the
    // updaters use.
    services.makeUpdater = [alerts = services.alerts] { return makeSystemPackageUpdater(alerts); };
    services.imageCache = std::make_shared<PendingImageCache>();
    services.uploads = std::make_shared<PendingFileUploads>();
    services.mountUploads = std::make_shared<NothingWaitingInTheMount>();
    services.menus = std::make_shared<ApplicationMenusAdapter>();
    services.volumeHistory = std::make_shared<VolumeHistoryRecentProjects>();
    services.migration = std::make_shared<AppDataMigratorFile>();
    services.windows.auth = [](const QString &hostname, AuthenticateWindowControllerDelegate *delegate) {
        return AuthenticateWindowController::instantiate(hostname, delegate);
    };
    return services;
}

} // namespace ferrow
