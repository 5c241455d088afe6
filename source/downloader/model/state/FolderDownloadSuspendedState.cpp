#include "downloader/model/state/FolderDownloadSuspendedState.h"

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/FolderDownloadCompletedState.h"
#include "downloader/model/state/FolderDownloadResumingState.h"

#include "core/Log.h"

namespace ferrow {

DownloadJobState FolderDownloadSuspendedState::state() const
{
    return DownloadJobState::suspended;
}

void FolderDownloadSuspendedState::cancel(FolderDownloadJob &context)
{
    // A paused job has nothing left to stop: a second pause, like a cancel, ends it.
    LOG_DEBUG(QStringLiteral("[FolderDownloadSuspendedState] cancel(context:)"));
    context.setReadyToCancelLocked();
    context.changeStateLocked(std::make_shared<FolderDownloadCompletedState>());
}

void FolderDownloadSuspendedState::run(FolderDownloadJob &)
{
    LOG_DEBUG(QStringLiteral("[FolderDownloadSuspendedState] run(context:)"));
}

void FolderDownloadSuspendedState::resume(FolderDownloadJob &context)
{
    LOG_DEBUG(QStringLiteral("[FolderDownloadSuspendedState] resume(context:)"));
    context.changeStateLocked(std::make_shared<FolderDownloadResumingState>());
}

} // namespace ferrow
