#pragma once

#include "transfer/upload/model/TransferState.h"

#include "core/Error.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ferrow {

// How far a job got, in bytes: `completed` of `total` (the file or folder size).
struct TransferProgress
{
    quint64 total = 0;
    quint64 completed = 0;

    double fractionCompleted() const { return total == 0 ? 0.0 : double(completed) / double(total); }
};

// What every transfer job shows the queue and the lists. Jobs publish their state and progress
// by the signals below, emitted on the thread that made the change before it goes on (the
// job's own queue); observers that touch the user interface move to the main thread
// themselves. Jobs are held by shared pointers and compared by identity.
class TransferJob : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString name() const = 0;
    virtual const TransferState &state() const = 0;
    // Why the job was suspended or ended; none while it goes well and after success.
    virtual std::optional<Error> error() const = 0;
    // Set while the job is being suspended or ended, and after; cleared when it continues.
    virtual bool isCancelled() const = 0;

    // In one of the machine's working states.
    virtual bool isExecuting() const = 0;
    // Suspended or terminated.
    virtual bool isFinished() const = 0;
    // Started at some time: every state but the initial one.
    virtual bool isReady() const = 0;
    virtual bool isSuspended() const = 0;
    virtual bool isTerminated() const = 0;

    virtual TransferProgress progress() const = 0;
    virtual quint64 totalBytes() const = 0;
    virtual quint64 totalBytesExpected() const = 0;
    virtual quint64 totalCounts() const = 0;
    virtual quint64 totalCountsExpected() const = 0;

    // Pauses the job: it ends suspended and can continue. Returns at once; the job acts on its
    // own queue, in the order of the calls.
    void pause() { cancel(true); }
    // Ends the job for good. Returns at once, like pause().
    void cancel() { cancel(false); }
    // Starts a new job or continues a suspended one. Returns at once.
    virtual void resume() = 0;

protected:
    // What pause() (needsResume) and cancel() (not) ask of the job; derived jobs bring the
    // two public operations back into view with `using TransferJob::cancel;`.
    virtual void cancel(bool needsResume) = 0;

Q_SIGNALS:
    // The job entered `current`, coming from `previous`.
    void stateChanged(const ferrow::TransferState *previous, const ferrow::TransferState *current);
    // The completed share of `progress()` changed (in steps no finer than a thousandth, and at
    // every start and reset).
    void progressChanged(double fractionCompleted);
    // One of the four totals changed.
    void totalsChanged();
};

// The upload jobs (file and folder) of the upload queue.
class UploadJob : public TransferJob
{
    Q_OBJECT

public:
    using TransferJob::TransferJob;

    // In one of the states that send content.
    virtual bool isUploading() const = 0;
};

} // namespace ferrow
