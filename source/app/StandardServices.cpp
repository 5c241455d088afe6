#include "application/AppServices.h"

#include "downloader/controller/DownloadList.h"
#include "downloader/controller/DownloadListWindowController.h"
#include "downloader/model/job/DownloadServices.h"

#include "core/Dispatch.h"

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

} // namespace

// The program's wiring: each subsystem puts its implementation of the shell's interfaces in
// place of the stand-in here, and fills the window makers it provides.
AppServices AppServices::standard()
{
    AppServices services = withStandIns();
    installDownloader(services);
    return services;
}

} // namespace ferrow
