#include "downloader/model/state/FolderDownloadCompletedState.h"

#include "downloader/model/job/DownloadJob.h"

#include "core/Log.h"

namespace ferrow {

DownloadJobState FolderDownloadCompletedState::state() const
{
    return DownloadJobState::completed;
}

void FolderDownloadCompletedState::cancel(FolderDownloadJob &)
{
    LOG_DEBUG(QStringLiteral("[FolderDownloadCompletedState] cancel(context:)"));
}

void FolderDownloadCompletedState::run(FolderDownloadJob &)
{
    LOG_DEBUG(QStringLiteral("[FolderDownloadCompletedState] run(context:)"));
}

} // namespace ferrow
