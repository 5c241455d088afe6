/*
 * Takes a new folder job to its first work or straight to its end. Canceling is skipped here, as
 * there is no worker activity to wait for.
 */
#include "downloader/model/state/FolderDownloadInitialState.h"

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/FolderDownloadCompletedState.h"
#include "downloader/model/state/FolderDownloadPreparingState.h"

#include "core/Log.h"

FERROW_LOG_TAG("FolderDownloadInitialState");

namespace ferrow {

DownloadJobState FolderDownloadInitialState::state() const
{
    return DownloadJobState::initial;
}

void FolderDownloadInitialState::cancel(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
    // Nothing runs yet: the service is never asked.
    context.setReadyToCancelLocked();
    context.changeStateLocked(std::make_shared<FolderDownloadCompletedState>());
}

void FolderDownloadInitialState::run(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("run(context:)"));
    // The swap holds just while this state is still the current one: after a cancel Completed
    // stays and no listing starts.
    context.changeState(this, std::make_shared<FolderDownloadPreparingState>());
}

} // namespace ferrow
