#pragma once

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/DownloadState.h"

#include "model/MCSItem.h"

#include <QDateTime>

#include <optional>
#include <vector>

namespace ferrow {

// Lists the remote folder, and depth first every folder below it, one request per folder, into
// the job's steps: each folder's step before its content, a folder's whole content before its
// next sibling, every path beginning with the top folder's local name (its service name, with
// " <stamp>" when that is taken at the destination). It counts the steps and adds up the file
// sizes as it goes; nothing is written to the disk.
//
// Each request waits 0.3 s first. Failed requests are tried again after min(300 s, 2^n s +
// 0-1 s), n counting every failure of the whole walk, up to 100; when they run out, the job
// is suspended with attemptedMaximumRetries and a resume walks again with a fresh count. A
// listing that holds fewer entries than its "total_count" says, a response without a listing,
// or a top folder whose name cannot be a local name fails the walk the same way. A pause or
// cancel wakes whatever the walk waits on.
class FolderDownloadPreparingState : public DownloadState
{
public:
    static constexpr int maxRetry = 100;

    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadPreparingState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;

    // Failures of this walk so far, less one (-1: none).
    int retryCount() const { return m_retryCount; }

private:
    enum class Walk { carryOn, stop };
    struct Listing
    {
        std::optional<MCSItem> item;
        bool cancelled = false;
    };

    void createSteps(FolderDownloadJob &context);
    Walk digDirectory(FolderDownloadJob &context, const QString &parent, const MCSItem &folder);
    // The folder, or none once the retries ran out or a cancel came.
    Listing item(FolderDownloadJob &context, const QString &ID);
    // Logs the pause and waits it out; false when a cancel came.
    bool delay(FolderDownloadJob &context, std::chrono::milliseconds pause);
    // Stores the walk's failure in the job.
    void fail(FolderDownloadJob &context, const Error &error);

    int m_retryCount = -1;
    // When the latest listing arrived; none after a failure (the back-off was the pause).
    std::optional<std::chrono::steady_clock::time_point> m_lastAnswerAt;
    FolderDownloadSteps m_steps;
};

} // namespace ferrow
