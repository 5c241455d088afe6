#pragma once

#include "transfer/retry/RetryCounter.h"
#include "transfer/upload/job/QueuedUploadJob.h"
#include "transfer/upload/job/UploadJobSupport.h"
#include "transfer/upload/model/TransferState.h"
#include "transfer/upload/model/UploadError.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <mutex>

namespace ferrow {

// What the file and folder upload jobs' machines do alike: the controls, which hop onto the
// job's queue holding the job; the move from state to state; the pause and its resumption
// around the state a pause interrupted. The job brings its states (`Lifecycle`: the kind of
// its states and the six every upload machine has) and the work of each state.
//
//   struct FileUploadLifecycle { using Kind = FileUploadState; using Initial = FileUploadInitialState; ... };
//   class FileUploadJob final : public UploadJobMachine<FileUploadJob, FileUploadLifecycle> { ... };
template <typename Job, typename Lifecycle>
class UploadJobMachine : public QueuedUploadJob, public std::enable_shared_from_this<Job>
{
public:
    using TransferJob::cancel;
    bool isReady() const override { return !isState<typename Lifecycle::Initial>(m_state.load()); }
    bool isSuspended() const override { return isState<typename Lifecycle::Suspended>(m_state.load()); }
    bool isTerminated() const override { return isState<typename Lifecycle::Terminated>(m_state.load()); }

    void resume() override
    {
        LOG_INFO(QStringLiteral("begin"));
        dispatchTo(this, [self = this->shared_from_this()] { self->resumeOnQueue(); });
        LOG_INFO(QStringLiteral("end"));
    }

    // The state a pause interrupted; none unless suspended.
    const TransferState *cancelledState() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelledState;
    }

protected:
    // A control holds the job until it has run: a job let go right after it was cancelled still
    // ends properly (a file job aborts its upload, a folder job ends its current file job).
    void cancel(bool needsResume) override
    {
        LOG_INFO(QStringLiteral("begin"));
        dispatchTo(this, [self = this->shared_from_this(), needsResume] { self->cancelOnQueue(needsResume); });
        LOG_INFO(QStringLiteral("end"));
    }

    // The job's service steps are retried up to `retryLimit` times; resume() starts the count
    // again.
    explicit UploadJobMachine(qint64 retryLimit, RetryCounter::Jitter jitter = {})
        : QueuedUploadJob(Lifecycle::Initial::shared())
        , m_retry(retryLimit, std::move(jitter))
    {
    }

    // Owns a new job, which then lives on Job::queue(): it is deleted there, after whatever was
    // queued for it, never inside its own work.
    static std::shared_ptr<Job> adopt(Job *job)
    {
        job->moveToThread(Job::queue().context()->thread());
        return std::shared_ptr<Job>(job, [](Job *gone) { Job::queue().async([gone] { delete gone; }); });
    }

    // Runs fn on the job's queue, after everything asked before; dropped once the job is gone.
    void post(std::function<void()> fn)
    {
        dispatchTo(this, [weak = this->weak_from_this(), fn = std::move(fn)] {
            if (const auto self = weak.lock())
                fn();
        });
    }

    // The job's work for the state just entered, `previous` being the one it left.
    virtual void performCurrentState(const TransferState *previous) = 0;
    // Goes on in `interrupted` after a pause, its error and pause already cleared.
    virtual void resumeInto(const TransferState *interrupted) = 0;

    void changeState(const TransferState *newState)
    {
        LOG_INFO(QStringLiteral("begin in thread ") + upload_job::threadNumber());
        const TransferState *current = m_state.load();
        if (!newState) {
            LOG_WARN(QStringLiteral("next state does not exist"));
        } else if (newState == current) {
            LOG_WARN(QStringLiteral("same as the current state"));
        } else {
            LOG_INFO(current->name() + QStringLiteral(" -> ") + newState->name());
            setState(newState);
            performCurrentState(current);
        }
        LOG_INFO(QStringLiteral("end"));
    }

    // On to the state after the current one, unless a pause or an end has taken over.
    void changeNextState()
    {
        if (m_cancelled) {
            if (const TransferState *interrupted = cancelledState())
                LOG_INFO(QStringLiteral("cancelled of ") + interrupted->name() + QStringLiteral(" state"));
            else
                LOG_INFO(QStringLiteral("cancelled due to ") + state().name() + QStringLiteral(" state"));
            return;
        }
        changeState(dynamic_cast<const typename Lifecycle::Kind *>(state().next()));
    }

    // True, with a log line, when a pause or an end has taken over from the step about to run.
    bool cancelledStep()
    {
        if (!m_cancelled)
            return false;
        LOG_INFO(QStringLiteral("cancelled due to ") + state().name() + QStringLiteral(" state"));
        return true;
    }

    // The Resuming state's work: back into the state the pause interrupted.
    void resumeInterrupted()
    {
        LOG_INFO(QStringLiteral("begin"));
        const TransferState *interrupted = cancelledState();
        if (!interrupted) {
            LOG_ERROR(QStringLiteral("unexpected cancelled state"));
            changeState(&Lifecycle::Terminating::shared());
            LOG_INFO(QStringLiteral("end"));
            return;
        }
        setError(std::nullopt);
        m_cancelled = false;
        setCancelledState(nullptr);
        resumeInto(interrupted);
        LOG_INFO(QStringLiteral("end"));
    }

    void setCancelledState(const TransferState *interrupted)
    {
        std::lock_guard lock(m_mutex);
        m_cancelledState = interrupted;
    }

    RetryCounter m_retry;
    // Read from other threads, written on the queue: the job's own fields share this lock.
    mutable std::mutex m_mutex;

private:
    void cancelOnQueue(bool needsResume)
    {
        const TransferState *current = m_state.load();
        const bool settled = upload_job::isOneOf(
            current, {&Lifecycle::Resuming::shared(), &Lifecycle::Suspending::shared(), &Lifecycle::Terminating::shared(),
                      &Lifecycle::Terminated::shared()});
        if (settled || (needsResume && isState<typename Lifecycle::Suspended>(current))) {
            LOG_WARN(QStringLiteral("now ") + current->name() + QStringLiteral(", ignore"));
            return;
        }
        if (needsResume) {
            changeState(&Lifecycle::Suspending::shared());
        } else {
            setError(UploadError::cancelByUser().toError());
            changeState(&Lifecycle::Terminating::shared());
        }
    }

    void resumeOnQueue()
    {
        setProgress(m_progressTotal, 0, true);
        const TransferState *current = m_state.load();
        if (isState<typename Lifecycle::Initial>(current)) {
            m_retry.reset();
            changeNextState();
        } else if (isState<typename Lifecycle::Suspended>(current)) {
            m_retry.reset();
            changeState(&Lifecycle::Resuming::shared());
        } else {
            LOG_WARN(QStringLiteral("now ") + current->name() + QStringLiteral(", ignore"));
        }
    }

    const TransferState *m_cancelledState = nullptr;
};

} // namespace ferrow
