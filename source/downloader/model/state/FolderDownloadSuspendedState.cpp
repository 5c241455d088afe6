/*
 * Handles the paused state of a folder job: cancel moves it to Completed, resume moves it to
 * Resuming, and run only logs. The class holds no data of its own, so each change hands the job a
 * newly made state object.
 */
#include "downloader/model/state/FolderDownloadSuspendedState.h"

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/FolderDownloadCompletedState.h"
#include "downloader/model/state/FolderDownloadResumingState.h"

#include "core/Log.h"

FERROW_LOG_TAG("FolderDownloadSuspendedState");

namespace ferrow {

DownloadJobState FolderDownloadSuspendedState::state() const
{
    return DownloadJobState::suspended;
}

void FolderDownloadSuspendedState::cancel(FolderDownloadJob &context)
{
    // A paused job has nothing left to stop: a second pause, like a cancel, ends it.
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
    // Marks the job before its state changes, so the completed state is entered with the mark
    // already set.
    context.setReadyToCancelLocked();
    context.changeStateLocked(std::make_shared<FolderDownloadCompletedState>());
}

void FolderDownloadSuspendedState::run(FolderDownloadJob &)
{
    TLOG_DEBUG(QStringLiteral("run(context:)"));
}

void FolderDownloadSuspendedState::resume(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("resume(context:)"));
    context.changeStateLocked(std::make_shared<FolderDownloadResumingState>());
}

} // namespace ferrow
