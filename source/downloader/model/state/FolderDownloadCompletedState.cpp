/*
 * Gives an ended folder job handlers that write a log line and leave the job untouched, so a late
 * cancel or run cannot move it out of this state.
 */
#include "downloader/model/state/FolderDownloadCompletedState.h"

#include "downloader/model/job/DownloadJob.h"

#include "core/Log.h"

FERROW_LOG_TAG("FolderDownloadCompletedState");

namespace ferrow {

DownloadJobState FolderDownloadCompletedState::state() const
{
    return DownloadJobState::completed;
}

void FolderDownloadCompletedState::cancel(FolderDownloadJob &)
{
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
}

void FolderDownloadCompletedState::run(FolderDownloadJob &)
{
    TLOG_DEBUG(QStringLiteral("run(context:)"));
}

} // namespace ferrow
