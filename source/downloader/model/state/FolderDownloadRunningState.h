#pragma once

#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/model/state/DownloadState.h"

#include <QMetaObject>

namespace ferrow {

// Runs the steps in order, skipping the done ones: a folder step makes its folder (with the
// folders above it), a file step runs a FileDownloadJob into its folder and waits until that
// job is suspended or completed. The file's progress rolls up into the job; a failed step
// keeps its error and the job keeps the last one, and the job goes on with the next step.
// A file job interrupted by a pause is kept and continued on resume (its range carries on).
// After the last step it logs the throughput and sends "Complete folder downloading".
class FolderDownloadRunningState : public DownloadState
{
public:
    DownloadJobState state() const override;
    QString typeName() const override { return QStringLiteral("FolderDownloadRunningState"); }
    void cancel(FolderDownloadJob &context) override;
    void run(FolderDownloadJob &context) override;

private:
    void executeSteps(FolderDownloadJob &context);
    void executeMakeDirectoryJob(FolderDownloadJob &context, FolderDownloadStep &step);
    void executeFileDownloadJob(FolderDownloadJob &context, FolderDownloadStep &step);
    // A step that could not be run: its error, and the job's.
    static void fail(FolderDownloadJob &context, FolderDownloadStep &step, const Error &error);

    // The current file job's reports, while a file step runs.
    QMetaObject::Connection m_progressObserve;
    QMetaObject::Connection m_stateObserve;
};

} // namespace ferrow
