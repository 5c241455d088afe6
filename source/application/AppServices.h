#pragma once

#include "support/AFPClientSettings.h"
#include "support/ItemTarget.h"
#include "support/PusherHostSettings.h"
#include "support/ui/WindowController.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/infra/VORTABootstrap.h"

#include "model/MCSVolume.h"

#include "core/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class MCSEnterpriseSettings;
class MCSVolume;
class QWidget;
class MCSUser;

namespace ferrow {

class AppDelegate;
class AppRoutes;
class AuthenticateWindowController;
class AuthenticateWindowControllerDelegate;
class UpdateController;
class VolumeHistory;
struct VORTASDKReleasePair;

// The outside services the application delegate drives during launch, session changes and
// termination. Each is a small interface so that the program and the tests choose the
// implementation. Services whose own code is not in the program yet are answered by stand-ins
// (AppServices::standard()) that do nothing but write a debug line, so the launch runs in the
// same order either way.

// The local relay program that carries AFP connections to the service.
class RelayExecutor
{
public:
    virtual ~RelayExecutor() = default;
    virtual void terminate() = 0;
    virtual void setHost(const QString &hostPort) = 0;
    virtual void setSport(const QString &port) = 0;
    // (Re)starts the relay; false when it could not be started.
    virtual bool execute() = 0;
    virtual bool isRunning() const = 0;
    // Why the last execute() failed, in words for the user (the port taken, and by whom).
    virtual QString failureDescription() const = 0;
};

// Mounted service volumes.
class VolumeMounter
{
public:
    virtual ~VolumeMounter() = default;
    // Unmounts every mounted service volume; false when one is busy.
    virtual bool unmountVolumes() = 0;
    // The relay settings by which mounted service volumes are recognised.
    virtual void setAfpSettings(const AFPClientSettings &settings) = 0;
    // Mounts the project through the relay's secure port; false when it was not mounted.
    virtual bool mount(const MCSVolume &volume, const QString &securePort) = 0;
    virtual QStringList connectedVolumePaths() const = 0;
    // The folder that a path of the model ("/Volumes/<volume>/…") or a folder stands for inside
    // a mounted service volume; none when it lies in none.
    virtual std::optional<QString> localFolder(const QString &path) const = 0;
};

// The service's items behind local paths: the item-action routes turn the paths the file
// manager or a window hands over into the items their windows act on.
class ItemPathMapper
{
public:
    virtual ~ItemPathMapper() = default;
    // The item at `localPath` (a folder or file of a mounted service volume, or the model's
    // "/Volumes/<volume>/…" form of one) for `user`: its service path and whether it is a
    // folder; none when no mounted volume of the user holds it.
    virtual std::optional<ItemTarget> target(const QString &localPath, const MCSUser &user) const = 0;
    // The service path of a folder of a mounted service volume; the personal folder's root is
    // "/", or `homeRootPrefix` + "/0" when a prefix is given. None outside the user's volumes.
    virtual std::optional<QString> remotePath(const QString &localFolder, const std::optional<QString> &homeRootPrefix,
                                              const MCSUser &user) const
    {
        Q_UNUSED(localFolder); Q_UNUSED(homeRootPrefix); Q_UNUSED(user);
        return std::nullopt;
    }
    // The model's form ("/Volumes/<volume>/…") of a path of a mounted service volume.
    virtual std::optional<QString> modelPath(const QString &localPath, const MCSUser &user) const
    {
        Q_UNUSED(localPath); Q_UNUSED(user);
        return std::nullopt;
    }
    // The user's project whose volume holds the path.
    virtual std::optional<MCSVolume> volume(const QString &localPath, const MCSUser &user) const
    {
        Q_UNUSED(localPath); Q_UNUSED(user);
        return std::nullopt;
    }
};

// The file manager's side: its desktop preference, the extension and its message channel.
class FinderBridge
{
public:
    virtual ~FinderBridge() = default;
    virtual void confirmShowMountedServersOnDesktop() = 0;
    // Turns the file-manager extension on.
    virtual void enableExtension() = 0;
    // Starts listening for the extension's messages; commands go to the delegate.
    virtual void setupWormhole(AppDelegate *delegate) = 0;
    virtual void passSettings(const MCSEnterpriseSettings &settings, const MCSUser &user) = 0;
    virtual void resetSettings() = 0;
    // The mounted service volumes, which the extension's commands are for.
    virtual void passTargetURLs(const QList<QUrl> &volumeURLs) = 0;
    // Tells the extension, 2.0 s from now, that the program runs.
    virtual void notifyAppLaunchedLater() = 0;
};

// Mounts and unmounts, sleep, wake, power-off and session-switch events of the desktop
// session; each reaches the delegate's handler of the same name on the main thread.
class WorkspaceEvents
{
public:
    virtual ~WorkspaceEvents() = default;
    virtual void registerObserver(AppDelegate *delegate) = 0;
};

// The private push channel of the signed-in user.
class PushChannel
{
public:
    virtual ~PushChannel() = default;
    // The push service of the current host; later set-ups connect there.
    virtual void setHostSettings(const PusherHostSettings &settings) = 0;
    virtual void setUp(const MCSUser &user) = 0;
    // Leaves the current channel, if any, and forgets its name.
    virtual void unsubscribe() = 0;
};

// The large-file gateway's version check; one per run.
class GatewayUpdateChecker
{
public:
    virtual ~GatewayUpdateChecker() = default;
    // Compares the published gateway release on `host` with the running gateway and posts
    // "com.brindlecove.Ferrow.VORTASDKNewRelease" when a newer one exists.
    virtual void checkForUpdate(const QUrl &host) = 0;
};

// The application store of the large-file transfer (the delegate's appMain): made once while the
// delegate is constructed and kept for the whole run. The store opens and closes the large-file
// windows through the delegate's large-file window methods; the push channel dispatches into it.
class ApplicationStore
{
public:
    virtual ~ApplicationStore() = default;
};

// The separate sync application shipped with the program.
class SyncApplication
{
public:
    virtual ~SyncApplication() = default;
    virtual bool isRunning() const = 0;
    // Where the sync application is installed; none when it is not.
    virtual std::optional<QString> location() const = 0;
    // Starts it with the arguments; the completion (main thread) gets the failure, if any.
    virtual void open(const QString &location, const QStringList &arguments,
                      std::function<void(const std::optional<Error> &)> completion) = 0;
    // Whether the system can run it at all.
    virtual bool isSupported() const = 0;
};

// URL schemes of the program and their default handler.
class UrlSchemeRegistrar
{
public:
    virtual ~UrlSchemeRegistrar() = default;
    virtual QStringList bundleURLSchemes() const = 0;
    // Makes the program the scheme's default handler when it is not.
    virtual void registerScheme(const QString &scheme) = 0;
};

// The large-file gateway and its windows, as the links and the file manager reach them.
class LargeFileStore
{
public:
    virtual ~LargeFileStore() = default;
    // Whether the local gateway answers; the completion runs on the main thread.
    virtual void ping(std::function<void(bool running)> completion) = 0;
    // What the user is told when it does not: not running, or its port held by a program of
    // another user (named).
    virtual QString notRunningDescription() const = 0;
    // Checks a "ferrow+vorta" link for the signed-in login (the gateway must answer, the link
    // must parse and name that login); the completion runs on the main thread.
    virtual void canHandleURL(const QUrl &url, const QString &ferrowLogin, const VORTAUser &user,
                              std::function<void(const VORTABootstrap::Result &)> completion) = 0;
    // Opens the download or upload window for the context.
    virtual void showVORTAWindow(const VORTAPreparatoryContext &context) = 0;
    // Opens the destination chooser for uploading the files.
    virtual void showVORTAChooseDestinationWindow(const VORTAPreparatoryContext &context, const QList<QUrl> &fileURLs,
                                                  bool hasMyFolder) = 0;
};

// Usage analytics and app measurement.
class UsageAnalytics
{
public:
    virtual ~UsageAnalytics() = default;
    virtual void configureMeasurement() = 0;
    virtual void start() = 0;
    virtual void trackEvent(const QString &name, const QVariantMap &properties) = 0;
    // Switched off, nothing is sent (the help menu's evaluation mode). The client keeps the
    // state; nobody else stores it.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

// Software update of the program.
class SoftwareUpdater
{
public:
    virtual ~SoftwareUpdater() = default;
    virtual void start() = 0;
    virtual void checkForUpdates() = 0;
    // The updater the preferences show (the date of the last check); none when there is none.
    virtual std::shared_ptr<UpdateController> updateController() const = 0;
};

// The shared thumbnail cache.
class ImageCache
{
public:
    virtual ~ImageCache() = default;
    virtual void removeAllObjects() = 0;
};

// The main menu.
class AppMenus
{
public:
    virtual ~AppMenus() = default;
    // Builds the menus over the delegate's routes; none takes them down again (before the
    // delegate goes).
    virtual void attach(AppRoutes *routes) = 0;
    virtual void setUpTitles() = 0;
    virtual void setProjectMenuVisible(bool visible) = 0;
    // Shows the tray icon with the program's menu; false when the desktop has no tray.
    virtual bool showTrayIcon() = 0;
    // Gives one of the program's main windows (projects, search) the menu bar of the menus.
    virtual void installMenuBar(QWidget *window) = 0;
    // Without a tray: shows the small window holding the menus and the signed-in account, and
    // says true; with a tray (its menu holds them) nothing shows and the answer is false.
    virtual bool showMenuWindowWithoutTray() = 0;
    // Tray or not: shows that window and brings it to the front, as a new start of the program
    // does with its menus. onTop brings up what belongs above it, once the window shows.
    virtual void showMenuWindow(std::function<void()> onTop) = 0;
    // With a tray: a notice from the tray icon, which shows where the program is, and true;
    // without one nothing shows and the answer is false.
    virtual bool showTrayNotice(const QString &title, const QString &text) = 0;
};

// The recently opened projects.
class RecentProjects
{
public:
    virtual ~RecentProjects() = default;
    // Empties the list and saves the empty list.
    virtual void removeAll() = 0;
    // The list itself, kept for the run.
    virtual VolumeHistory &history() = 0;
};

// The migration file handed to the sync application.
class MigrationFile
{
public:
    virtual ~MigrationFile() = default;
    virtual void save() = 0;
    virtual void remove() = 0;
};

// Application-modal alerts. They never block the caller: the handler runs (main thread) with
// the response and whether the suppression check box was ticked.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    struct Request
    {
        QString messageText;
        QString informativeText;
        bool critical = false;
        QStringList buttonTitles; // empty: one "OK"
        bool showsSuppressionButton = false;
        // A notice rather than a warning: the information icon (a critical alert stays critical).
        bool informational = false;
    };
    using Handler = std::function<void(int response, bool suppressed)>;
    virtual void runModal(const Request &request, Handler handler) = 0;

    // An alert while it is open, for a question whose subject changes meanwhile: its message
    // follows, and once nothing is left to ask the caller closes it (its handler does not run
    // then). Both do nothing once the alert has closed. Main thread.
    class OpenAlert
    {
    public:
        virtual ~OpenAlert() = default;
        virtual void setMessageText(const QString &text) = 0;
        virtual void close() = 0;
    };
    // As runModal, with a handle on the alert while it is open; none where the presenter cannot
    // change an alert it shows.
    virtual std::shared_ptr<OpenAlert> open(const Request &request, Handler handler)
    {
        runModal(request, std::move(handler));
        return nullptr;
    }
};

// The updater of a program that comes from the system's packages: it records user checks and
// says that the package manager brings new versions. Before an update it switches the
// file-manager extension off with `disableExtension` (none: there is no extension to switch).
std::shared_ptr<SoftwareUpdater> makeSystemPackageUpdater(std::shared_ptr<AlertPresenter> alerts,
                                                          std::function<void()> disableExtension = {});

// The upload engine: local files go into a remote folder, one job at a time, shown in the
// transfer list.
class FileUploads
{
public:
    virtual ~FileUploads() = default;
    // Queues one upload per file into the remote folder `parentID` ("01": the user's own
    // folder) and shows the transfer list; a folder goes, with everything below it, into a new
    // remote folder of its name. Answers a line for each file that cannot be uploaded (gone, or
    // larger than the service takes).
    virtual QStringList uploadFiles(const QStringList &paths, const QString &parentID) = 0;
};

// The transfers under way, which a quit would stop.
class RunningTransfers
{
public:
    virtual ~RunningTransfers() = default;
    // The uploads, downloads and large-file transfers that run or wait to run (a paused or
    // finished one does not count).
    virtual int count() const = 0;
};

// What the mounted folder still has to upload: files programs wrote into it that are not on
// the service yet. They stay on this computer and go up once the folder is mounted again for
// the same account, so a sign-out asks rather than stops them.
class MountedFolderUploads
{
public:
    struct Waiting
    {
        qint64 files = 0;
        qint64 bytes = 0;
    };
    virtual ~MountedFolderUploads() = default;
    // Answers once, on the calling thread's event loop, within a second or two; nothing waits
    // where the mount does not answer (not running, or not mounted).
    virtual void waiting(std::function<void(Waiting)> answer) = 0;
};

// Makers of the windows the delegate routes to. An empty maker means the window does not
// exist in this build: its route checks its gates and stops there.
struct WindowFactories
{
    std::function<AuthenticateWindowController *(const QString &hostname, AuthenticateWindowControllerDelegate *delegate)> auth;
    std::function<WindowController *()> projects;
    std::function<WindowController *()> search;
    std::function<DirectItemMailProgressController *()> deliveringDirectFile;
    std::function<ChooseItemController *()> chooseItem;
    std::function<WindowController *()> downloadList;
    // The gateway update window for the version check's pair.
    std::function<WindowController *(const VORTASDKReleasePair &releasePair)> vortaSDKUpdater;
    // The large-file windows, each made from the application store's window dependency.
    std::function<WindowController *(const VORTAWindowDependency &dependency)> vortaUpload;
    std::function<WindowController *(const VORTAWindowDependency &dependency)> vortaDownload;
    std::function<WindowController *(const VORTAWindowDependency &dependency)> vortaChooseDestination;
    // The item mail window for the items, not shown yet.
    std::function<ItemMailController *(const ItemTargets &targets)> itemMail;
    // The other item-action windows, not shown yet; the route fills in their items.
    std::function<ItemActionController *()> comment;
    // The metadata window of a project's item, and the tag window of an item of the user's
    // own folder.
    std::function<ItemActionController *(const ItemTarget &target)> metadata;
    std::function<ItemActionController *(const ItemTarget &target)> tag;
    std::function<ItemActionController *()> directItemMail;
    std::function<ItemActionController *(const ItemTargets &targets)> shareLink;
    std::function<ItemActionController *()> videoStreaming;
};

// Everything the delegate drives outside itself.
struct AppServices
{
    std::shared_ptr<RelayExecutor> relay;
    std::shared_ptr<VolumeMounter> volumes;
    std::shared_ptr<ItemPathMapper> itemPaths;
    std::shared_ptr<FinderBridge> finder;
    std::shared_ptr<WorkspaceEvents> workspace;
    std::shared_ptr<PushChannel> push;
    // Makes the gateway check once a user with a large-file account has signed in.
    std::function<std::shared_ptr<GatewayUpdateChecker>()> makeGatewayUpdateChecker;
    std::shared_ptr<SyncApplication> syncApp;
    std::shared_ptr<UrlSchemeRegistrar> urlSchemes;
    std::shared_ptr<LargeFileStore> largeFiles;
    std::shared_ptr<UsageAnalytics> analytics;
    std::function<std::shared_ptr<SoftwareUpdater>()> makeUpdater;
    std::shared_ptr<ImageCache> imageCache;
    std::shared_ptr<AppMenus> menus;
    std::shared_ptr<RecentProjects> volumeHistory;
    std::shared_ptr<MigrationFile> migration;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<FileUploads> uploads;
    std::shared_ptr<RunningTransfers> transfers;
    std::shared_ptr<MountedFolderUploads> mountUploads;
    WindowFactories windows;
    // Makes the application store while the delegate is constructed; none in a build without it.
    std::function<std::shared_ptr<ApplicationStore>(AppDelegate &delegate)> makeAppMain;
    // Ends the event loop once the termination steps have run; the application's quit when empty.
    std::function<void()> quitApplication;

    // The shell's own services (menus, recent projects, migration file, alerts, updater) with
    // stand-ins that only log for everything the subsystems provide.
    static AppServices withStandIns();
    // The program's services: withStandIns() with each stand-in replaced by its subsystem's
    // implementation (app/StandardServices.cpp, the program's wiring).
    static AppServices standard();
};

} // namespace ferrow
