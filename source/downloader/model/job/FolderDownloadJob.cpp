#include "downloader/model/job/FolderDownloadJob.h"

#include "downloader/model/state/FolderDownloadInitialState.h"
#include "downloader/model/state/FolderDownloadSuspendedState.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/SerialQueue.h"

#include <algorithm>

FERROW_LOG_TAG("FolderDownloadJob");

namespace ferrow {

// --- FolderDownloadStep

QString FolderDownloadStep::rawValue(Execution exec)
{
    return exec == Execution::downloadFile ? QStringLiteral("downloadFile") : QStringLiteral("makeDirectory");
}

std::optional<FolderDownloadStep::Execution> FolderDownloadStep::execution(const QString &rawValue)
{
    if (rawValue == QLatin1String("downloadFile"))
        return Execution::downloadFile;
    if (rawValue == QLatin1String("makeDirectory"))
        return Execution::makeDirectory;
    return std::nullopt;
}

FolderDownloadStep::FolderDownloadStep(QString ID, Execution exec, QString name, QString path, quint64 size)
    : m_ID(std::move(ID))
    , m_exec(exec)
    , m_name(std::move(name))
    , m_path(std::move(path))
    , m_size(size)
{
}

std::optional<Error> FolderDownloadStep::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void FolderDownloadStep::setError(const std::optional<Error> &error)
{
    std::lock_guard lock(m_mutex);
    m_error = error;
}

// --- FolderDownloadJob

SerialQueue &FolderDownloadJob::timerQueue()
{
    // The pauses' timers need a thread with an event loop; the workers only block. Kept to the
    // end of the process, like the file jobs' queue.
    static SerialQueue *queue = new SerialQueue(QStringLiteral("FolderDownloadJob.timerQueue"));
    return *queue;
}

std::shared_ptr<FolderDownloadJob> FolderDownloadJob::create(const QString &ID, const QString &name,
                                                             const QUrl &destFolderURL, const DownloadServices &services)
{
    return std::shared_ptr<FolderDownloadJob>(new FolderDownloadJob(ID, name, destFolderURL, services));
}

FolderDownloadJob::FolderDownloadJob(const QString &ID, const QString &name, const QUrl &destFolderURL,
                                     const DownloadServices &services)
    : DownloadJob(ID, name)
    , m_destFolderURL(destFolderURL)
    , m_services(services)
    , m_clock(services.clockOrShared())
    , m_stateObject(std::make_shared<FolderDownloadInitialState>())
{
}

FolderDownloadJob::~FolderDownloadJob() = default;

FolderDownloadSteps FolderDownloadJob::steps() const
{
    std::lock_guard lock(m_rendezvous->mutex);
    return m_steps;
}

std::shared_ptr<DownloadJob> FolderDownloadJob::currentJob() const
{
    std::lock_guard lock(m_rendezvous->mutex);
    return m_currentJob;
}

bool FolderDownloadJob::needsResume() const
{
    std::lock_guard lock(m_rendezvous->mutex);
    return m_needsResume;
}

bool FolderDownloadJob::isReadyToCancel() const
{
    std::lock_guard lock(m_rendezvous->mutex);
    return m_isReadyToCancel;
}

QString FolderDownloadJob::stateObjectName() const
{
    return stateObject()->typeName();
}

bool FolderDownloadJob::isWorking() const
{
    std::lock_guard lock(m_rendezvous->mutex);
    return m_working;
}

std::shared_ptr<DownloadState> FolderDownloadJob::stateObject() const
{
    std::lock_guard lock(m_rendezvous->mutex);
    return m_stateObject;
}

void FolderDownloadJob::resume()
{
    TLOG_DEBUG(QStringLiteral("resume()"));
    std::unique_lock lock(m_rendezvous->mutex);
    const bool initial = dynamic_cast<FolderDownloadInitialState *>(m_stateObject.get()) != nullptr;
    auto *suspended = dynamic_cast<FolderDownloadSuspendedState *>(m_stateObject.get());
    if (!initial && !suspended) {
        // Running, settling or ended already: a second start changes nothing.
        TLOG_DEBUG(QStringLiteral("nothing to resume in %1").arg(m_stateObject->typeName()));
        return;
    }
    m_isReadyToCancel = false;
    if (suspended)
        suspended->resume(*this);
    // A worker that is still on its way out sees the new state and carries on.
    if (m_working)
        return;
    m_working = true;
    lock.unlock();
    dispatchBackground([job = shared_from_this()] { job->work(); });
}

void FolderDownloadJob::work()
{
    for (;;) {
        std::shared_ptr<DownloadState> current;
        {
            std::lock_guard lock(m_rendezvous->mutex);
            const DownloadJobState state = m_stateObject->state();
            if (state == DownloadJobState::completed || state == DownloadJobState::suspended) {
                m_working = false;
                m_rendezvous->changed.notify_all();
                return;
            }
            current = m_stateObject;
        }
        current->run(*this);
    }
}

void FolderDownloadJob::cancel(bool needsResume)
{
    TLOG_DEBUG(QStringLiteral("needsResume: %1").arg(needsResume ? QStringLiteral("true") : QStringLiteral("false")));
    std::lock_guard lock(m_rendezvous->mutex);
    m_needsResume = needsResume;
    // Ended by the user: nothing to announce when it has settled. A job that is not started,
    // already paused or settling has nothing to pause, so any request ends it.
    const DownloadJobState state = m_stateObject->state();
    const bool ends = !needsResume || state == DownloadJobState::initial || state == DownloadJobState::suspended
        || state == DownloadJobState::canceling;
    if (ends && state != DownloadJobState::completed)
        setCancelled(true);
    // The state object may replace itself: keep it alive for its own call.
    const std::shared_ptr<DownloadState> current = m_stateObject;
    current->cancel(*this);
}

bool FolderDownloadJob::changeState(const DownloadState *from, std::shared_ptr<DownloadState> to)
{
    std::lock_guard lock(m_rendezvous->mutex);
    if (m_stateObject.get() != from)
        return false;
    changeStateLocked(std::move(to));
    return true;
}

void FolderDownloadJob::changeStateLocked(std::shared_ptr<DownloadState> to)
{
    TLOG_DEBUG(QStringLiteral("%1 -> %2").arg(m_stateObject->typeName(), to->typeName()));
    m_stateObject = std::move(to);
    // Told with the lock held, so that every receiver sees the states in the order they came.
    setState(m_stateObject->state());
    m_rendezvous->changed.notify_all();
}

bool FolderDownloadJob::waitIn(const DownloadState *in, std::chrono::milliseconds delay)
{
    struct Pause
    {
        bool elapsed = false;
        std::unique_ptr<Timer> timer;
    };
    auto pending = std::make_shared<Pause>();
    const auto rendezvous = m_rendezvous;
    // The pause counts from now, not from when the queue gets to it.
    const auto from = m_clock->monotonicNow();
    timerQueue().async([pending, rendezvous, clock = m_clock, delay, from] {
        const auto late = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonicNow() - from));
        pending->timer = clock->singleShot(std::max(delay - late, std::chrono::milliseconds(0)), [pending, rendezvous] {
            signal(rendezvous, [&] { pending->elapsed = true; });
        });
    });
    // The clock's timer ends the pause; on a clock that keeps real time the worker also wakes
    // by itself when the time is up, which spares it the timer thread's turn.
    const auto end = from + delay;
    const auto deadline = std::chrono::steady_clock::now() + delay;
    bool elapsed = false;
    {
        std::unique_lock lock(m_rendezvous->mutex);
        const auto done = [&] { return pending->elapsed || m_stateObject.get() != in; };
        if (!m_rendezvous->changed.wait_until(lock, deadline, done) && m_clock->monotonicNow() >= end)
            pending->elapsed = true;
        else
            m_rendezvous->changed.wait(lock, done);
        elapsed = pending->elapsed;
    }
    // The timer belongs to the queue's thread; it goes there, after it was made.
    timerQueue().async([pending] { pending->timer.reset(); });
    return elapsed;
}

bool FolderDownloadJob::waitFor(const std::function<bool()> &ready, const DownloadState *in)
{
    std::unique_lock lock(m_rendezvous->mutex);
    m_rendezvous->changed.wait(lock, [&] { return ready() || (in && m_stateObject.get() != in); });
    return ready();
}

void FolderDownloadJob::signal(const std::shared_ptr<Rendezvous> &rendezvous, const std::function<void()> &change)
{
    {
        std::lock_guard lock(rendezvous->mutex);
        change();
    }
    rendezvous->changed.notify_all();
}

bool FolderDownloadJob::startStepJob(const DownloadState *in, const std::shared_ptr<DownloadJob> &job)
{
    std::lock_guard lock(m_rendezvous->mutex);
    if (m_stateObject.get() != in)
        return false;
    m_currentJob = job;
    // Only queues the start: a cancel taken after this lock is queued behind it.
    job->resume();
    return true;
}

void FolderDownloadJob::setCurrentJob(const std::shared_ptr<DownloadJob> &job)
{
    std::lock_guard lock(m_rendezvous->mutex);
    m_currentJob = job;
}

void FolderDownloadJob::setSteps(FolderDownloadSteps steps)
{
    std::lock_guard lock(m_rendezvous->mutex);
    m_steps = std::move(steps);
}

void FolderDownloadJob::setReadyToCancel()
{
    std::lock_guard lock(m_rendezvous->mutex);
    setReadyToCancelLocked();
}

void FolderDownloadJob::setReadyToCancelLocked()
{
    m_isReadyToCancel = true;
    m_rendezvous->changed.notify_all();
}

} // namespace ferrow
