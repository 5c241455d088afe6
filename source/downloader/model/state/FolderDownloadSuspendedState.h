#pragma once

#include "downloader/model/state/DownloadState.h"

namespace ferrow {

// Paused (or a failed listing): resume() continues the job, a second pause or a cancel ends it.
class FolderDownloadSuspendedState : public DownloadState
{
public:
    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadSuspendedState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;
    // resume() of the job: the job goes on through Resuming.
    void resume(FolderDownloadJob &context);
};

} // namespace ferrow
