#pragma once

#include "transfer/upload/model/TransferJob.h"

#include <QMetaObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrow {

class NotificationCenter;

// The one list of upload jobs of the running program, in order; the first is the current job
// and at most that one runs. A lone job starts at once; a finished current job makes the list
// turn to the next new or suspended job (rotate(), called by the transfer list's model once the
// job's finish was handled). Jobs stay until the terminated ones are removed; nothing is kept
// across runs.
//
// Every change is announced on the notification center: "com.brindlecove.Ferrow.appendUploadJob"
// (object: the job), "...removeUploadJob" (the job and {"index"}, or nothing after removeAll()),
// "...rotateJobQueue" (after each turn) and "...finishUploadJob" (object: the current job, when
// it became suspended or terminated; posted on the job's queue).
//
// The controls (append, cancel, switching, rotate, removeAll) are called on the main thread;
// the readers anywhere.
class UploadJobQueue
{
public:
    static UploadJobQueue &shared();

    explicit UploadJobQueue(NotificationCenter &center);
    ~UploadJobQueue();
    UploadJobQueue(const UploadJobQueue &) = delete;
    UploadJobQueue &operator=(const UploadJobQueue &) = delete;

    // Adds the job at the end; starts it when it is alone, else moves on unless the current job
    // works (started, or asked to start, and not suspended or terminated). A job added while the
    // current one is between states (suspending, resuming, terminating) waits for it to settle:
    // once that one is suspended, the list moves on as it would have for a job added then.
    void append(std::shared_ptr<UploadJob> job);
    // The current job ends (cancelByUser) and stays listed; a waiting job ends too and leaves
    // the list, so that its multipart upload is aborted rather than left open.
    void cancel(const std::shared_ptr<UploadJob> &job);
    // Pauses the current job, or continues it when it is suspended; other jobs: nothing.
    void switching(const std::shared_ptr<UploadJob> &job);
    // Turns the list until a new or suspended job is in front (n - 1 turns at most) and starts
    // it.
    void rotate();
    // Removes every terminated job.
    void removeAll();
    // For the list's handling of the current job's finish: true, once, when `job` was suspended
    // while a job added during its pause waited; the list then moves on (rotate()).
    bool takeWaitingAfterPause(const std::shared_ptr<UploadJob> &job);

    std::shared_ptr<UploadJob> current() const;
    int count() const;
    // None outside the list.
    std::shared_ptr<UploadJob> job(int index) const;
    std::vector<std::shared_ptr<UploadJob>> jobs() const;
    // The listed job a notification's object names.
    std::shared_ptr<UploadJob> find(const void *object) const;

private:
    void remove(int index);
    // Starts (or continues) the current job.
    void start(const std::shared_ptr<UploadJob> &job);
    bool works(const std::shared_ptr<UploadJob> &job) const;
    void observeCurrent();
    void stopObserving();
    void currentStateChanged();

    NotificationCenter &m_center;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<UploadJob>> m_queue;
    QMetaObject::Connection m_stateObserver; // main thread only
    // The job asked to start whose state has not moved since: it acts on its own queue, later.
    std::atomic<const UploadJob *> m_starting{nullptr};
    // The current job a job was added behind while it was between states; cleared once it
    // works again, and whenever the observation of the current job starts anew (a turn, the
    // user continuing it).
    std::atomic<const UploadJob *> m_settling{nullptr};
};

} // namespace ferrow
