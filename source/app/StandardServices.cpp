#include "application/AppServices.h"

#include "downloader/controller/DownloadList.h"
#include "downloader/controller/DownloadListWindowController.h"
#include "downloader/model/job/DownloadServices.h"
#include "pusher/PusherAppStore.h"
#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include "KVTRestClient.h"

namespace ferrow {

namespace {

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
    installDownloader(services);
    services.push = std::make_shared<PusherPushChannel>(std::make_shared<LoggingPusherAppStore>());
    return services;
}

} // namespace ferrow
