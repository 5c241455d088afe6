#pragma once

#include "downloader/model/state/DownloadState.h"

namespace ferrow {

// About to go on after a pause: after a short wait, Running when a step job was under way,
// otherwise Preparing (the tree is listed again).
class FolderDownloadResumingState : public DownloadState
{
public:
    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadResumingState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;
};

} // namespace ferrow
