#pragma once

#include "downloader/model/state/DownloadState.h"

namespace ferrow {

// Ended, with or without an error; nothing changes it any more.
class FolderDownloadCompletedState : public DownloadState
{
public:
    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadCompletedState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;
};

} // namespace ferrow
