#pragma once

#include "downloader/model/state/DownloadState.h"

namespace ferrow {

// Waits until the worker has stopped for the cancel, then settles the job: Suspended for a
// pause, Completed for a cancel.
class FolderDownloadCancelingState : public DownloadState
{
public:
    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadCancelingState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;
};

} // namespace ferrow
