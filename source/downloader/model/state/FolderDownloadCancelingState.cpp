/*
 * Holds a folder job between a stop request and its settled state. The worker blocks in run()
 * until m_isReadyToCancel is set, then needsResume() picks the next state. A further cancel() does
 * not wait for that and puts Completed in place itself.
 */
#include "downloader/model/state/FolderDownloadCancelingState.h"

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/FolderDownloadCompletedState.h"
#include "downloader/model/state/FolderDownloadSuspendedState.h"

#include "core/Log.h"

FERROW_LOG_TAG("FolderDownloadCancelingState");

namespace ferrow {

DownloadJobState FolderDownloadCancelingState::state() const
{
    return DownloadJobState::canceling;
}

void FolderDownloadCancelingState::cancel(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("cancel(context:)"));
    context.setReadyToCancelLocked();
    context.changeStateLocked(std::make_shared<FolderDownloadCompletedState>());
}

void FolderDownloadCancelingState::run(FolderDownloadJob &context)
{
    TLOG_DEBUG(QStringLiteral("wait for the cancellation to be ready"));
    context.waitFor([&] { return context.m_isReadyToCancel; }, this);
    TLOG_DEBUG(QStringLiteral("ready to cancel"));
    // Both changes name this state as the one to replace, so they have no effect if a second
    // request has already moved the job on.
    if (context.needsResume())
        context.changeState(this, std::make_shared<FolderDownloadSuspendedState>());
    else
        context.changeState(this, std::make_shared<FolderDownloadCompletedState>());
}

} // namespace ferrow
