#pragma once

#include "downloader/model/job/DownloadJob.h"

#include <QString>
#include <QtGlobal>

namespace ferrow {

class FolderDownloadJob;

// What a folder download does in one of its states. A new object stands for every change of
// state; an object belongs to one job.
class DownloadState
{
public:
    virtual ~DownloadState() = default;

    // The job state it stands for.
    virtual DownloadJobState state() const = 0;
    // The class name, for the log's "Old -> New" lines.
    virtual QString typeName() const = 0;
    // A pause or cancel request (context.needsResume() tells which). Runs on the caller's
    // thread with the job's lock held: it may only replace the state and tell step jobs.
    virtual void cancel(FolderDownloadJob &context) = 0;
    // The work of this state, on the job's worker, without the lock.
    virtual void run(FolderDownloadJob &context) = 0;
};

} // namespace ferrow
