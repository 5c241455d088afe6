#include "downloader/model/state/FolderDownloadResumingState.h"

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/FolderDownloadCancelingState.h"
#include "downloader/model/state/FolderDownloadPreparingState.h"
#include "downloader/model/state/FolderDownloadRunningState.h"

#include "core/Log.h"

FERROW_LOG_TAG("FolderDownloadResumingState");

namespace ferrow {

DownloadJobState FolderDownloadResumingState::state() const
{
    return DownloadJobState::resuming;
}

void FolderDownloadResumingState::cancel(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
    context.setReadyToCancelLocked();
    context.changeStateLocked(std::make_shared<FolderDownloadCancelingState>());
}

void FolderDownloadResumingState::run(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("run(context:)"));
    if (!context.waitIn(this, FolderDownloadJob::ResumingPause))
        return; // a cancel came first: Canceling settles the job
    // A step job under way means the steps are there: carry on with them. Otherwise the
    // listing never finished, and starts again.
    if (context.currentJob())
        context.changeState(this, std::make_shared<FolderDownloadRunningState>());
    else
        context.changeState(this, std::make_shared<FolderDownloadPreparingState>());
}

} // namespace ferrow
