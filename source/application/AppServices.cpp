#include "AppServices.h"

#include "application/AppDataMigrator.h"
#include "application/ModalAlertPresenter.h"
#include "authenticate/AuthenticateWindowController.h"

#include "core/Log.h"

namespace ferrow {

namespace {

// Stand-ins for services whose own code is not part of the program yet: each call is written to
// the log at debug level and otherwise does nothing, so the launch and the session run their
// full order today.
void pending(const char *service, const char *operation)
{
    LOG_DEBUG(QStringLiteral("[%1] %2: not available in this build").arg(QLatin1String(service), QLatin1String(operation)));
}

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
};

class PendingVolumeMounter : public VolumeMounter
{
public:
    bool unmountVolumes() override
    {
        pending("AFPMounter", "unmountVolumes");
        return true;
    }
    void setAfpSettings(const AFPClientSettings &) override { pending("LocalVolumeService", "setAfpSettings"); }
};

class PendingFinderBridge : public FinderBridge
{
public:
    void confirmShowMountedServersOnDesktop() override { pending("FinderPreferences", "confirmShowMountedServersOnDesktop"); }
    void enableExtension() override { pending("FinderSyncPluginController", "use"); }
    void setupWormhole(AppDelegate *) override { pending("FinderSyncService", "setupWormhole"); }
    void passSettings(const MCSEnterpriseSettings &, const MCSUser &) override { pending("FinderSyncService", "passSettings"); }
    void resetSettings() override { pending("FinderSyncService", "resetSettings"); }
    void notifyAppLaunchedLater() override { pending("FinderSyncService", "notifyAppLaunchedLater"); }
};

class PendingWorkspaceEvents : public WorkspaceEvents
{
public:
    void registerObserver(AppDelegate *) override { pending("WorkspaceEvents", "registerWorkspaceEventObserver"); }
};

class PendingPushChannel : public PushChannel
{
public:
    void setUp(const MCSUser &) override { pending("PusherService", "setUp"); }
    void unsubscribe() override { pending("PusherClient", "unsubscribe"); }
};

class PendingGatewayUpdateChecker : public GatewayUpdateChecker
{
public:
    void checkForUpdate(const QUrl &) override { pending("VORTASDKUpdater", "checkForUpdate"); }
};

class PendingSyncApplication : public SyncApplication
{
public:
    bool isRunning() const override { return false; }
    std::optional<QString> location() const override
    {
        pending("SyncApplication", "location");
        return std::nullopt;
    }
    void open(const QString &, const QStringList &, std::function<void(const std::optional<Error> &)>) override
    {
        pending("SyncApplication", "open");
    }
    bool isSupported() const override { return true; }
};

class PendingUrlSchemeRegistrar : public UrlSchemeRegistrar
{
public:
    QStringList bundleURLSchemes() const override { return {QStringLiteral("ferrow"), QStringLiteral("ferrow+vorta")}; }
    void registerScheme(const QString &) override { pending("URLSchemeService", "register"); }
};

class PendingUrlEventHandler : public UrlEventHandler
{
public:
    void handleURL(const QUrl &) override { pending("AppDelegate", "handleURLEvent"); }
};

class PendingUsageAnalytics : public UsageAnalytics
{
public:
    void configureMeasurement() override { pending("AppMeasurement", "configure"); }
    void start() override { pending("UsageAnalytics", "start"); }
    void trackEvent(const QString &name, const QVariantMap &properties) override
    {
        LOG_DEBUG(QStringLiteral("[UsageAnalytics] event %1 %2")
                      .arg(name, properties.value(QStringLiteral("ClientVersion")).toString()));
    }
};

class PendingSoftwareUpdater : public SoftwareUpdater
{
public:
    void start() override { pending("UpdaterController", "start"); }
    void checkForUpdates() override { pending("UpdaterController", "checkForUpdates"); }
};

class PendingImageCache : public ImageCache
{
public:
    void removeAllObjects() override { pending("ImageCache", "removeAllObjects"); }
};

class PendingAppMenus : public AppMenus
{
public:
    void setUpTitles() override { pending("MainMenu", "setUpTitles"); }
    void setProjectMenuVisible(bool) override { pending("MainMenu", "setProjectMenuVisible"); }
};

class PendingRecentProjects : public RecentProjects
{
public:
    void removeAll() override { pending("VolumeHistory", "removeAll"); }
};

class AppDataMigratorFile : public MigrationFile
{
public:
    void save() override { AppDataMigrator::save(); }
    void remove() override { AppDataMigrator::remove(); }
};

} // namespace

AppServices AppServices::standard()
{
    AppServices services;
    services.relay = std::make_shared<PendingRelayExecutor>();
    services.volumes = std::make_shared<PendingVolumeMounter>();
    services.finder = std::make_shared<PendingFinderBridge>();
    services.workspace = std::make_shared<PendingWorkspaceEvents>();
    services.push = std::make_shared<PendingPushChannel>();
    services.makeGatewayUpdateChecker = [] { return std::make_shared<PendingGatewayUpdateChecker>(); };
    services.syncApp = std::make_shared<PendingSyncApplication>();
    services.urlSchemes = std::make_shared<PendingUrlSchemeRegistrar>();
    services.urlEvents = std::make_shared<PendingUrlEventHandler>();
    services.analytics = std::make_shared<PendingUsageAnalytics>();
    services.makeUpdater = [] { return std::make_shared<PendingSoftwareUpdater>(); };
    services.imageCache = std::make_shared<PendingImageCache>();
    services.menus = std::make_shared<PendingAppMenus>();
    services.volumeHistory = std::make_shared<PendingRecentProjects>();
    services.migration = std::make_shared<AppDataMigratorFile>();
    services.windows.auth = [](const QString &hostname, AuthenticateWindowControllerDelegate *delegate) {
        return AuthenticateWindowController::instantiate(hostname, delegate);
    };
    services.alerts = std::make_shared<ModalAlertPresenter>();
    return services;
}

} // namespace ferrow
