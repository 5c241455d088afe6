#pragma once

#include "downloader/model/state/DownloadState.h"

namespace ferrow {

// Made, not started: a start lists the remote tree, a cancel ends the job at once.
class FolderDownloadInitialState : public DownloadState
{
public:
    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadInitialState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;
};

} // namespace ferrow
