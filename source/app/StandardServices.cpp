#include "app/StandardServices.h"
#include "app/GatewayUpdaterWiring.h"

#include "app/VortaWiring.h"
#include "application/AppDelegate.h"
#include "application/AppServices.h"
#include "application/ProviderMountUploads.h"
#include "bridge/FinderPreferences.h"
#include "bridge/FinderSyncPluginController.h"
#include "bridge/FinderSyncService.h"
#include "bridge/WorkspaceEventMonitor.h"
#include "browsing/ui/ProjectsWindowController.h"
#include "browsing/ui/SearchWindowController.h"
#include "browsing/thumbnails/MCSDownloadThumbnailOperationManager.h"
#include "browsing/thumbnails/SharedImageCache.h"
#include "chooser/ui/ChooseItemWindowController.h"
#include "comment/CommentServices.h"
#include "comment/ui/CommentWindowController.h"
#include "direct-item-mail-progress/ui/DirectItemMailProgressWindowController.h"
#include "downloader/controller/DownloadList.h"
#include "downloader/ui/DownloadListWindowController.h"
#include "downloader/model/job/DownloadServices.h"
#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/metadata/MCSMetadataWindowController.h"
#include "item-actions/ui/window/MCSDirectItemMailWindowController.h"
#include "item-actions/ui/window/MCSItemMailWindowController.h"
#include "item-actions/ui/window/MCSShareLinkWindowController.h"
#include "item-actions/ui/window/MCSVideoStreamingWindowController.h"
#include "support/localization/L10n.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"
#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/upload/job/FolderUploadJob.h"
#include "transfer/upload/list/TransferListModel.h"
#include "transfer/upload/queue/UploadJobQueue.h"
#include "transfer/ui/TransferListWindowController.h"
#include "volumes/AFPMounter.h"
#include "volumes/LocalVolumeService.h"
#include "volumes/LocalItemOpener.h"
#include "volumes/MCSStoneExecutor.h"
#include "volumes/PathMapping.h"
#include "vorta/ui/choose-destination/VORTAChooseDestinationWindowController.h"
#include "vorta/ui/download/VORTADownloadWindowController.h"
#include "vorta/ui/upload/VORTAUploadWindowController.h"

#include "contacts/EdsSystemContacts.h"

#include "support/AppNotification.h"
#include "vorta/Redux/State/AppState.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "ui/Alert.h"

#include "model/MCSUsersManager.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPointer>

#include <variant>

FERROW_LOG_TAG("StandardServices");

namespace ferrow {

namespace {

// The shell empties the picture cache at launch; the cache and the thumbnail queue also follow
// account changes on their own, since their pictures belong to the account that fetched them.
class BrowsingImageCache : public ImageCache
{
public:
    BrowsingImageCache()
    {
        SharedImageCache::emptyOnAccountChanges(SharedImageCache::shared(), MCSUsersManager::sharedManager(), &m_context);
        MCSDownloadThumbnailOperationManager::shared().cancelOnAccountChanges(MCSUsersManager::sharedManager());
    }
    void removeAllObjects() override { SharedImageCache::shared()->removeAllObjects(); }

private:
    QObject m_context;
};

// Calls `handler` once if the mount of `volume` under way ends in a failure; forgets it when the
// volume arrives instead, or when `context` goes.
void whenMountFails(const MCSVolume &volume, QObject *context, std::function<void()> handler)
{
    AFPMounter &mounter = AFPMounter::shared();
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    const auto forget = [connections] {
        QObject::disconnect(connections->first);
        QObject::disconnect(connections->second);
    };
    QObject *receiver = context ? context : &mounter;
    connections->first = QObject::connect(&mounter, &AFPMounter::mountFailed, receiver,
                                          [volume, handler, forget](const MCSVolume &failed, const QString &) {
                                              if (!(failed == volume))
                                                  return;
                                              forget();
                                              if (handler)
                                                  handler();
                                          });
    connections->second = QObject::connect(&mounter, &AFPMounter::volumeMounted, receiver,
                                           [volume, forget](const QString &, const MCSVolume &mounted) {
                                               if (mounted == volume)
                                                   forget();
                                           });
}

// Recent events open their items where the project is mounted, mounting it first when needed.
class VolumeItemOpener : public LocalItemOpening
{
public:
    std::optional<QString> open(const MCSItem &item, std::function<void()> mountFailed) override
    {
        const auto error = LocalItemOpener(item).open();
        if (!error)
            return std::nullopt;
        if (error->kind() == LocalItemOpenerError::Kind::needsToMountVolume)
            whenMountFails(item.volumeForSearchResult(MCSUsersManager::sharedManager()->me()), nullptr, std::move(mountFailed));
        return error->message();
    }
};

// A search result's local path for the item-action routes: where its project is mounted, else
// the model's "/Volumes/…" form, which the routes map themselves.
QString searchItemPath(const QString &modelPath)
{
    return LocalVolumeService::shared().localPath(modelPath, MCSUsersManager::sharedManager()->me()).value_or(modelPath);
}

ItemTarget searchItemTarget(ItemTarget target)
{
    target.url = QUrl::fromLocalFile(searchItemPath(target.url.toLocalFile()));
    return target;
}

ItemTargets searchItemTargets(const ItemTargets &targets)
{
    ItemTargets mapped;
    for (const ItemTarget &target : targets)
        mapped.append(searchItemTarget(target));
    return mapped;
}

// The search window's requests, sent to the application delegate of the moment; its items open
// through volume mounting.
SearchWindowServices searchWindowServices(std::shared_ptr<UsageAnalytics> analytics)
{
    const auto route = [](auto call) {
        return [call](const auto &argument) {
            if (AppDelegate *delegate = AppDelegate::sharedIfPresent())
                call(*delegate, argument);
        };
    };
    SearchWindowServices services;
    services.trackEvent = [analytics](const QString &name, const QVariantMap &properties) {
        if (analytics)
            analytics->trackEvent(name, properties);
    };
    services.showItemMailWindow = route([](AppDelegate &d, const ItemTargets &t) { d.showItemMailWindowForTargets(searchItemTargets(t)); });
    services.showShareLinkWindow = route([](AppDelegate &d, const ItemTargets &t) { d.showShareLinkWindowForTargets(searchItemTargets(t)); });
    services.showMetadataWindow = route([](AppDelegate &d, const ItemTarget &t) { d.showMetadataWindowForTarget(searchItemTarget(t)); });
    services.showCommentWindow = route([](AppDelegate &d, const ItemTarget &t) { d.showCommentWindowForTarget(searchItemTarget(t)); });
    services.openOnWeb = route([](AppDelegate &d, const QString &folder) { d.openOnWebForFolder(folder); });
    services.showVideoStreamingWindow = route([](AppDelegate &d, const MCSItem &item) { d.showVideoStreamingWindow(item); });
    services.openItem = [](const MCSItem &item, bool parentFolder) {
        if (!item.localVolumePath(MCSUsersManager::sharedManager()->me())) {
            LOG_WARN(QStringLiteral("[SearchWindowController.openItem] item.localVolumePath is nil."));
            return SearchItemOpenOutcome{};
        }
        LocalItemOpener opener(item);
        const auto error = parentFolder ? opener.openParentFolder() : opener.open();
        if (!error)
            return SearchItemOpenOutcome{SearchItemOpenOutcome::Kind::opened, {}};
        switch (error->kind()) {
        case LocalItemOpenerError::Kind::needsToMountVolume: {
            SearchItemOpenOutcome outcome{SearchItemOpenOutcome::Kind::mounting, error->text()};
            const MCSVolume volume = item.volumeForSearchResult(MCSUsersManager::sharedManager()->me());
            outcome.whenMountFails = [volume](QObject *context, std::function<void()> handler) {
                whenMountFails(volume, context, std::move(handler));
            };
            return outcome;
        }
        case LocalItemOpenerError::Kind::mountFailed: {
            SearchItemOpenOutcome outcome{SearchItemOpenOutcome::Kind::mountFailed, error->text()};
            outcome.description = error->description();
            return outcome;
        }
        case LocalItemOpenerError::Kind::fileNotFound:
        case LocalItemOpenerError::Kind::couldNotOpen:
            break;
        }
        return SearchItemOpenOutcome{SearchItemOpenOutcome::Kind::couldNotOpen, QFileInfo(error->text()).fileName()};
    };
    return services;
}

// The projects window's requests, sent to the application delegate of the moment.
ProjectsWindowServices projectsWindowServices(std::shared_ptr<LocalItemOpening> opener)
{
    ProjectsWindowServices services;
    services.openVolume = [](const MCSVolume &volume) {
        if (AppDelegate *delegate = AppDelegate::sharedIfPresent())
            delegate->openProject(volume);
    };
    services.showSearchWindow = [] {
        if (AppDelegate *delegate = AppDelegate::sharedIfPresent())
            delegate->showSearchWindow();
    };
    services.loginByAnotherAccount = [] {
        if (AppDelegate *delegate = AppDelegate::sharedIfPresent())
            delegate->loginByAnotherAccount();
    };
    services.unmountVolumes = [] {
        AppDelegate *delegate = AppDelegate::sharedIfPresent();
        return delegate ? delegate->services().volumes->unmountVolumes() : true;
    };
    services.connectedVolumePaths = [] {
        AppDelegate *delegate = AppDelegate::sharedIfPresent();
        return delegate ? delegate->services().volumes->connectedVolumePaths() : QStringList();
    };
    services.itemOpener = std::move(opener);
    return services;
}

// Downloads: the jobs report to the program's analytics, the list's alerts are the program's,
// and partial files of an earlier run are dropped (nothing resumes across runs).
void installDownloader(AppServices &services)
{
    DownloadServices &downloads = DownloadServices::shared();
    // Jobs finish on their own queue; the analytics client is the main thread's.
    downloads.trackEvent = [analytics = services.analytics](const QString &event, const QVariantMap &properties) {
        dispatchMain([analytics, event, properties] {
            if (analytics)
                analytics->trackEvent(event, properties);
        });
    };
    DownloadServices::emptyPartialFilesFolder(downloads.partialFolder());
    DownloadList::shared().setAlertPresenter([alerts = services.alerts](const DownloadList::Alert &alert,
                                                                        std::function<void()> dismissed) {
        AlertPresenter::Request request;
        request.messageText = alert.messageText;
        request.informativeText = alert.informativeText;
        request.critical = true;
        alerts->runModal(request, [dismissed = std::move(dismissed)](int, bool) {
            if (dismissed)
                dismissed();
        });
    });
    services.windows.downloadList = [] { return DownloadListWindowController::instantiate(); };
}

// The remote item chooser brings the program's one download list forward rather than a list of
// its own; uploads go to the program's transfer list.
void installChooser(AppServices &services)
{
    services.windows.chooseItem = [] {
        ChooseItemWindowServices chooser;
        chooser.showDownloadList = [] {
            if (AppDelegate *delegate = AppDelegate::sharedIfPresent())
                delegate->showDownloadListWindow();
        };
        return ChooseItemWindowController::instantiate(std::move(chooser));
    };
}

// The push channel of the signed-in user: one client and its set-up for the whole run.
class PusherPushChannel : public PushChannel
{
public:
    explicit PusherPushChannel(std::shared_ptr<PusherAppStore> appStore)
        : m_appStore(std::move(appStore))
        , m_service(m_client, kvt::KVTRestClient::sharedClient())
    {
    }

    void setHostSettings(const PusherHostSettings &settings) override { m_client.setHostSettings(settings); }
    void setUp(const MCSUser &user) override { m_service.setUp(user, m_appStore); }
    void unsubscribe() override { m_client.unsubscribe(); }

private:
    std::shared_ptr<PusherAppStore> m_appStore;
    PusherClient m_client;
    PusherService m_service;
};

// The upload engine's way in: one file upload job per file, handed to the program's transfer
// list, which shows it and queues it.
class TransferFileUploads : public FileUploads
{
public:
    QStringList uploadFiles(const QStringList &paths, const QString &parentID) override
    {
        QStringList refused;
        for (const QString &path : paths) {
            if (QFileInfo(path).isDir()) {
                uploadFolder(path, parentID);
                continue;
            }
            std::optional<Error> error;
            const std::shared_ptr<File> file = File::create(path, &error);
            if (!file) {
                refused << (error ? error->localizedDescription() : path);
                continue;
            }
            std::optional<UploadError> refusal;
            std::shared_ptr<FileUploadJob> job = FileUploadJob::create(file, parentID, &refusal);
            if (!job) {
                refused << file->name() + QStringLiteral(": ") + (refusal ? refusal->localizedDescription() : QString());
                continue;
            }
            TransferListWindowController::shared().showWindow(std::move(job));
        }
        return refused;
    }

private:
    // The folder's contents go into a new folder of its name, made first; a name that is taken
    // is told (choosing another is the remote item chooser's).
    static void uploadFolder(const QString &path, const QString &parentID)
    {
        const QString name = QFileInfo(QFileInfo(path).canonicalFilePath()).fileName();
        TransferListWindowController::shared().showWindow();
        kvt::FerrowRestClient::shared().createFolder(
            FileUploadJob::serviceFolderID(parentID), name,
            [path, name](const QString &folderID) {
                TransferListWindowController::shared().showWindow(FolderUploadJob::create(folderID, path, name));
            },
            [name](const Error &error) {
                LOG_ERROR(QStringLiteral("[TransferFileUploads] folder ") + name + QStringLiteral(": ") + error.debugDescription());
                Alert::standardAlertMessage(error.localizedDescription())
                    .presentAlertSheetWithWindow(TransferListWindowController::shared().window());
            });
    }
};

// The upload list's window hears the upload list route only once it was loaded, by the first
// upload of the run; until then the route opens it here, empty.
void installUploadList()
{
    static const bool installed = [] {
        TransferListWindowController &list = TransferListWindowController::shared();
        NotificationCenter::defaultCenter().addObserver(
            AppNotification::openUploadListWindow(), &list,
            [&list](const Notification &) {
                if (list.window())
                    return; // a loaded window shows itself
                list.setBehavior(TransferBehavior::upload);
                list.showWindow();
            },
            NotificationCenter::Delivery::ContextThread);
        return true;
    }();
    Q_UNUSED(installed);
}

// The transfers a quit would stop: the upload queue's jobs that run or wait, the download list's,
// and the files of the large-file store's upload and its download.
class ProgramRunningTransfers : public RunningTransfers
{
public:
    explicit ProgramRunningTransfers(std::shared_ptr<AppStoreSlot> slot) : m_slot(std::move(slot)) {}

    int count() const override
    {
        int running = 0;
        for (const auto &job : UploadJobQueue::shared().jobs())
            running += job->isFinished() ? 0 : 1;
        for (const auto &job : DownloadList::shared().jobs()) {
            const DownloadJobState state = job->state();
            running += state == DownloadJobState::suspended || state == DownloadJobState::completed ? 0 : 1;
        }
        if (!m_slot->store || !m_slot->store->state())
            return running;
        const AppState &state = *m_slot->store->state();
        for (const VORTAUploadOperationState &operation : state.vortaUploadState.operations)
            running += operation.isFinished() ? 0 : 1;
        if (const auto &download = state.vortaDownloadState.operationState;
            download && !std::holds_alternative<VORTADownloadOperationState::Completed>(download->operationState)
            && !std::holds_alternative<VORTADownloadOperationState::Canceled>(download->operationState))
            ++running;
        return running;
    }

private:
    std::shared_ptr<AppStoreSlot> m_slot;
};

// The relay of the volume subsystem behind the shell's interface.
class StoneRelayExecutor : public RelayExecutor
{
public:
    void terminate() override { executor().terminate(); }
    void setHost(const QString &hostPort) override { executor().setHost(hostPort); }
    void setSport(const QString &port) override { executor().setSport(port); }
    bool execute() override { return executor().execute(); }
    bool isRunning() const override { return executor().isRunning(); }
    QString failureDescription() const override { return executor().launchFailureDescription(); }

private:
    static MCSStoneExecutor &executor() { return MCSStoneExecutor::sharedExecutor(); }
};

// Mounting and the mount table of the volume subsystem. The mounter's alerts (a refused
// unmount, a mount the desktop could not make) and its usage event go through the shell's
// services.
class AFPVolumeMounter : public VolumeMounter
{
public:
    AFPVolumeMounter(std::shared_ptr<AlertPresenter> alerts, std::shared_ptr<UsageAnalytics> analytics)
        : m_alerts(std::move(alerts))
    {
        AFPMounter &mounter = AFPMounter::shared();
        mounter.setEventTracker([analytics](const QString &name, const QVariantMap &properties) {
            if (analytics)
                analytics->trackEvent(name, properties);
        });
        mounter.setAlertSink([alerts = m_alerts](const QString &message, const QString &informative) {
            show(*alerts, message, informative);
        });
        QObject::connect(&mounter, &AFPMounter::mountFailed, &m_context,
                         [alerts = m_alerts](const MCSVolume &volume, const QString &reason) {
                             show(*alerts, failureMessage(volume), reason);
                         });
    }

    bool unmountVolumes() override { return AFPMounter::shared().unmountVolumes(); }

    void setAfpSettings(const AFPClientSettings &settings) override
    {
        LocalVolumeService::shared().setAfpSettings(settings);
    }

    bool mount(const MCSVolume &volume, const QString &securePort) override
    {
        bool ok = false;
        const int port = securePort.toInt(&ok);
        if (!ok) {
            TLOG_ERROR(QStringLiteral("no relay port to mount through: %1").arg(securePort));
            return false;
        }
        const auto error = AFPMounter::shared().mountVolume(volume, port);
        if (!error)
            return true;
        show(*m_alerts, failureMessage(volume), AFPMounter::shared().failureDescription(*error));
        return false;
    }

    QStringList connectedVolumePaths() const override { return LocalVolumeService::shared().connectedVolumePaths(); }

    std::optional<QString> localFolder(const QString &path) const override
    {
        const LocalVolumeService &volumes = LocalVolumeService::shared();
        const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
        if (LocalVolumeService::isModelPath(path))
            return volumes.localPath(path, me);
        // A real folder counts when it lies inside a mounted service volume.
        if (volumes.modelPath(path, me))
            return QDir::cleanPath(path);
        return std::nullopt;
    }

private:
    static QString failureMessage(const MCSVolume &volume)
    {
        return L10n::mountAlertFailureMessage(volume.displayName().value_or(volume.name().value_or(QString())));
    }

    static void show(AlertPresenter &alerts, const QString &message, const QString &informative)
    {
        AlertPresenter::Request request;
        request.messageText = message;
        request.informativeText = informative;
        alerts.runModal(request, {});
    }

    std::shared_ptr<AlertPresenter> m_alerts;
    QObject m_context; // ends the connection to the shared mounter with this adapter
};

// The items behind local paths, through the mount table of the volume subsystem. Whether an
// item is a folder is read from the disk here, once, so the window never asks again.
class VolumeItemPathMapper : public ItemPathMapper
{
public:
    std::optional<ItemTarget> target(const QString &localPath, const MCSUser &user) const override
    {
        const std::optional<QString> servicePath = PathMapping().remoteFolderPath(localPath, user);
        if (!servicePath)
            return std::nullopt;
        const QString real = LocalVolumeService::isModelPath(localPath)
                                 ? LocalVolumeService::shared().localPath(localPath, user).value_or(QString())
                                 : localPath;
        return ItemTarget{QUrl::fromLocalFile(localPath), *servicePath, !real.isEmpty() && QFileInfo(real).isDir()};
    }

    std::optional<QString> remotePath(const QString &localFolder, const std::optional<QString> &homeRootPrefix,
                                      const MCSUser &user) const override
    {
        return PathMapping().remotePath(localFolder, homeRootPrefix, user);
    }

    std::optional<QString> modelPath(const QString &localPath, const MCSUser &user) const override
    {
        if (LocalVolumeService::isModelPath(localPath))
            return localPath;
        return PathMapping().modelPath(localPath, user);
    }

    std::optional<MCSVolume> volume(const QString &localPath, const MCSUser &user) const override
    {
        return PathMapping().volume(localPath, user);
    }
};

// The item-action windows: their analytics events, the desktop's address books, the route
// makers.
void installItemActions(AppServices &services)
{
    ItemActionServices &itemActions = ItemActionServices::shared();
    itemActions.trackEvent = [analytics = services.analytics](const QString &event) {
        if (analytics)
            analytics->trackEvent(event, {});
    };
    SystemContacts::setShared(std::make_shared<EdsSystemContacts>());
    services.itemPaths = std::make_shared<VolumeItemPathMapper>();
    services.windows.itemMail = [](const ItemTargets &targets) { return MCSItemMailWindowController::instantiate(targets); };
    services.windows.metadata = [](const ItemTarget &target) { return MCSMetadataWindowController::instantiate(target); };
    services.windows.tag = [](const ItemTarget &target) { return MCSTagWindowController::instantiate(target); };
    services.windows.directItemMail = [] { return MCSDirectItemMailWindowController::instantiate(); };
    services.windows.deliveringDirectFile = [] { return DirectItemMailProgressWindowController::instantiate(); };
    services.windows.shareLink = [](const ItemTargets &targets) -> ItemActionController * {
        return MCSShareLinkWindowController::instantiate(targets);
    };
    services.windows.videoStreaming = []() -> ItemActionController * { return MCSVideoStreamingWindowController::instantiate(); };
}

// The comment windows: their analytics events, and folders of projects that are not mounted
// told by the mount table as the route tells them.
void installComments(AppServices &services)
{
    CommentServices &comments = CommentServices::shared();
    comments.trackEvent = [analytics = services.analytics](const QString &event) {
        if (analytics)
            analytics->trackEvent(event, {});
    };
    comments.isFolder = [paths = services.itemPaths](const QUrl &url) {
        const QString path = url.toLocalFile();
        if (const auto me = MCSUsersManager::sharedManager()->me(); me && paths) {
            if (const auto target = paths->target(path, *me))
                return target->isFolder;
        }
        return QFileInfo(path).isDir();
    };
    services.windows.comment = []() -> ItemActionController * { return new CommentWindowController; };
}

// The file-manager side: the desktop setting's question through the shell's alerts, the
// extension's registration, and the channel to the extension, whose commands go to the
// delegate.
class FinderSyncBridge : public FinderBridge
{
public:
    explicit FinderSyncBridge(std::shared_ptr<AlertPresenter> alerts)
        : m_alerts(std::move(alerts))
    {
    }

    void confirmShowMountedServersOnDesktop() override
    {
        FinderPreferences preferences([alerts = m_alerts](const FinderPreferences::Question &question,
                                                          std::function<void(FinderPreferences::Choice)> answer) {
            AlertPresenter::Request request;
            request.messageText = question.messageText;
            request.informativeText = question.informativeText;
            request.buttonTitles = question.buttonTitles;
            alerts->runModal(request, [answer = std::move(answer)](int response, bool) {
                if (response == AlertFirstButtonReturn)
                    answer(FinderPreferences::Choice::change);
                else if (response == AlertThirdButtonReturn)
                    answer(FinderPreferences::Choice::neverChange);
                else
                    answer(FinderPreferences::Choice::cancel);
            });
        });
        preferences.confirmShowMountedServersOnDesktop();
    }

    void enableExtension() override
    {
        FinderSyncPluginController().runPluginkitCommand(FinderSyncPluginController::Election::use);
    }

    void setupWormhole(AppDelegate *delegate) override
    {
        FinderSyncService &service = FinderSyncService::shared();
        service.setupWormhole();
        m_delegate = std::make_shared<DelegateForwarder>(delegate);
        service.setDelegate(m_delegate);
    }

    void passSettings(const MCSEnterpriseSettings &, const MCSUser &user) override
    {
        // The current enterprise holds the settings the delegate passes, and the storage type.
        FinderSyncService::shared().passSettings(user, MCSUsersManager::sharedManager()->currentEnterprise());
    }

    void resetSettings() override { FinderSyncService::shared().resetSettings(); }
    void passTargetURLs(const QList<QUrl> &volumeURLs) override { FinderSyncService::shared().passTargetURLs(volumeURLs); }
    void notifyAppLaunchedLater() override { FinderSyncService::shared().notifyAppLaunchedLater(); }

private:
    class DelegateForwarder : public FinderSyncServiceDelegate
    {
    public:
        explicit DelegateForwarder(AppDelegate *delegate) : m_delegate(delegate) {}
        void finderSyncService(FinderSyncService &, MCSFinderExtensionCommand command, const QStringList &paths) override
        {
            if (m_delegate)
                m_delegate->finderSyncService(static_cast<quint64>(command), paths);
        }

    private:
        QPointer<AppDelegate> m_delegate;
    };

    std::shared_ptr<AlertPresenter> m_alerts;
    // The service holds it weakly: the delegate is reached only while this bridge lives.
    std::shared_ptr<DelegateForwarder> m_delegate;
};

// The workspace events of the desktop session, handed to the delegate's handlers.
class DelegateWorkspaceEvents : public WorkspaceEvents, private WorkspaceEventHandler
{
public:
    explicit DelegateWorkspaceEvents(WorkspaceEventMonitor::Dependencies dependencies)
        : m_dependencies(std::move(dependencies))
    {
    }

    void registerObserver(AppDelegate *delegate) override
    {
        LOG_INFO(QStringLiteral("[WorkspaceEvent] registerWorkspaceEventObserver"));
        m_delegate = delegate;
        WorkspaceEventHandler &handler = *this;
        m_monitor = std::make_unique<WorkspaceEventMonitor>(handler, m_dependencies);
        m_monitor->start();
    }

private:
    void didMountVolume() override { forward(&AppDelegate::didMountVolume); }
    void willUnmountVolume() override { forward(&AppDelegate::willUnmountVolume); }
    void didUnmountVolume() override { forward(&AppDelegate::didUnmountVolume); }
    void willSleep() override { forward(&AppDelegate::willSleep); }
    void didWake() override { forward(&AppDelegate::didWake); }
    void willPoweroff() override { forward(&AppDelegate::willPoweroff); }
    void sessionDidResignActive() override { forward(&AppDelegate::sessionDidResignActive); }

    void forward(void (AppDelegate::*handler)())
    {
        if (m_delegate)
            (m_delegate.data()->*handler)();
    }

    WorkspaceEventMonitor::Dependencies m_dependencies;
    QPointer<AppDelegate> m_delegate;
    std::unique_ptr<WorkspaceEventMonitor> m_monitor;
};

} // namespace

std::shared_ptr<FinderBridge> makeFinderBridge(std::shared_ptr<AlertPresenter> alerts)
{
    return std::make_shared<FinderSyncBridge>(std::move(alerts));
}

std::shared_ptr<SoftwareUpdater> makeSoftwareUpdater(std::shared_ptr<AlertPresenter> alerts,
                                                     std::shared_ptr<FinderExtensionInstaller> installer)
{
    // Before an update replaces the program, the file managers' entries go, so that none of
    // them starts the extension while its program is being replaced.
    return makeSystemPackageUpdater(std::move(alerts), [installer = std::move(installer)] {
        FinderSyncPluginController(installer).disble();
    });
}

std::shared_ptr<WorkspaceEvents> makeWorkspaceEvents(WorkspaceEventMonitor::Dependencies dependencies)
{
    return std::make_shared<DelegateWorkspaceEvents>(std::move(dependencies));
}

// The program's wiring: each subsystem puts its implementation of the shell's interfaces in
// place of the stand-in here, and fills the window makers it provides.
AppServices AppServices::standard()
{
    AppServices services = withStandIns();
    installDownloader(services);
    installChooser(services);
    installItemActions(services);
    installComments(services);
    installGatewayUpdater(services);
    services.relay = std::make_shared<StoneRelayExecutor>();
    services.volumes = std::make_shared<AFPVolumeMounter>(services.alerts, services.analytics);
    services.imageCache = std::make_shared<BrowsingImageCache>();
    services.windows.projects = [opener = std::make_shared<VolumeItemOpener>()]() -> WindowController * {
        return ProjectsWindowController::instantiate(projectsWindowServices(opener));
    };
    services.windows.search = [analytics = services.analytics]() -> WindowController * {
        return SearchWindowController::instantiate(searchWindowServices(analytics));
    };
    services.finder = makeFinderBridge(services.alerts);
    services.makeUpdater = [alerts = services.alerts] { return makeSoftwareUpdater(alerts); };
    services.workspace = makeWorkspaceEvents();
    auto storeSlot = std::make_shared<AppStoreSlot>();
    services.push = std::make_shared<PusherPushChannel>(std::make_shared<StorePusherAppStore>(storeSlot));
    services.makeAppMain = [storeSlot](AppDelegate &delegate) -> std::shared_ptr<ApplicationStore> {
        return std::make_shared<AppMainStore>(delegate, storeSlot);
    };
    services.largeFiles = std::make_shared<StoreLargeFileStore>(storeSlot);
    services.windows.vortaUpload = [](const VORTAWindowDependency &dependency) -> WindowController * {
        return VORTAUploadWindowController::instantiate(dependency);
    };
    services.windows.vortaDownload = [](const VORTAWindowDependency &dependency) -> WindowController * {
        return VORTADownloadWindowController::instantiate(dependency);
    };
    services.windows.vortaChooseDestination = [](const VORTAWindowDependency &dependency) -> WindowController * {
        return VORTAChooseDestinationWindowController::instantiate(dependency);
    };
    // The upload list's model handles every finished upload (notice, next job) from the start,
    // whether or not a list window was ever shown.
    TransferListModel::shared();
    services.uploads = std::make_shared<TransferFileUploads>();
    installUploadList();
    services.transfers = std::make_shared<ProgramRunningTransfers>(storeSlot);
    services.mountUploads = std::make_shared<ProviderMountUploads>();
    return services;
}

} // namespace ferrow
