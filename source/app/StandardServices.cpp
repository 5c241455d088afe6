#include "application/AppDelegate.h"
#include "application/AppServices.h"

#include "browsing/controller/ProjectsWindowController.h"
#include "browsing/thumbnails/MCSDownloadThumbnailOperationManager.h"
#include "browsing/thumbnails/SharedImageCache.h"
#include "pusher/PusherAppStore.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Log.h"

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

// Opening a service item on its mounted project belongs to volume mounting, which this build
// does not have yet.
class PendingLocalItemOpener : public LocalItemOpening
{
public:
    std::optional<QString> open(const MCSItem &item) override
    {
        LOG_DEBUG(QStringLiteral("[LocalItemOpener] open %1: not available in this build")
                      .arg(item.identifier().value_or(QString())));
        return std::nullopt;
    }
};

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

// The application store of the large-file transfer is not part of the program yet: its actions
// are written to the log so that the push channel's large-file events can be followed.
class LoggingPusherAppStore : public PusherAppStore
{
public:
    void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event) override
    {
        LOG_INFO(QStringLiteral("[AppStore] receivedEnableDownloadingEvent: ") + event.description());
    }
    void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) override
    {
        LOG_INFO(QStringLiteral("[AppStore] receivedFinishUploadingEvent: ") + event.description());
    }
    void showAlertDialogFailedUploading() override
    {
        LOG_INFO(QStringLiteral("[AppStore] showAlertDialogFailedUploading"));
    }
};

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

} // namespace

// The program's wiring: each subsystem puts its implementation of the shell's interfaces in
// place of the stand-in here, and fills the window makers it provides.
AppServices AppServices::standard()
{
    AppServices services = withStandIns();

    services.imageCache = std::make_shared<BrowsingImageCache>();
    services.windows.projects = [opener = std::make_shared<PendingLocalItemOpener>()]() -> WindowController * {
        return ProjectsWindowController::instantiate(projectsWindowServices(opener));
    };
    services.push = std::make_shared<PusherPushChannel>(std::make_shared<LoggingPusherAppStore>());
    return services;
}

} // namespace ferrow
