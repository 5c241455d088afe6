#include "UploadJobQueue.h"

#include "support/AppNotification.h"

#include "core/Log.h"
#include "core/NotificationCenter.h"

#include <algorithm>

FERROW_LOG_TAG("UploadJobQueue");

namespace ferrow {

UploadJobQueue &UploadJobQueue::shared()
{
    // Kept for the process: jobs may still finish while the program exits.
    static UploadJobQueue *const queue = new UploadJobQueue(NotificationCenter::defaultCenter());
    return *queue;
}

UploadJobQueue::UploadJobQueue(NotificationCenter &center)
    : m_center(center)
{
}

UploadJobQueue::~UploadJobQueue()
{
    stopObserving();
}

void UploadJobQueue::append(std::shared_ptr<UploadJob> job)
{
    LOG_INFO(QString());
    if (!job)
        return;
    int size = 0;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(job);
        size = int(m_queue.size());
    }
    const std::shared_ptr<UploadJob> first = current();
    if (size == 1) {
        observeCurrent();
        start(first);
    } else if (works(first)) {
        LOG_INFO(QStringLiteral("current is executing"));
        // Not working but moving between states: starting the new job now would run two beside
        // each other, and waiting for a finish that the list does not act on (a pause) would
        // leave the new one waiting for the user.
        if (first->isReady() && !first->isExecuting() && !first->isFinished())
            m_settling = first.get();
    } else {
        rotate();
    }
    m_center.post(AppNotification::appendUploadJob(), job.get());
}

void UploadJobQueue::cancel(const std::shared_ptr<UploadJob> &job)
{
    LOG_INFO(QString());
    const std::shared_ptr<UploadJob> first = current();
    if (!first) {
        LOG_ERROR(QStringLiteral("unexpected"));
        return;
    }
    if (first == job) {
        job->cancel();
        return;
    }
    int index = -1;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_queue.begin(), m_queue.end(), job);
        if (it != m_queue.end())
            index = int(it - m_queue.begin());
    }
    if (index < 0)
        return;
    // Ended, not paused: a paused job taken out of the list would keep its multipart upload
    // open at the storage with nobody left to finish or abort it.
    job->cancel();
    remove(index);
}

void UploadJobQueue::switching(const std::shared_ptr<UploadJob> &job)
{
    LOG_INFO(QString());
    const std::shared_ptr<UploadJob> first = current();
    if (!first || first != job) {
        LOG_ERROR(QStringLiteral("unexpected"));
        return;
    }
    if (job->isSuspended()) {
        observeCurrent();
        start(job);
    } else {
        job->pause();
    }
}

void UploadJobQueue::rotate()
{
    LOG_INFO(QString());
    stopObserving();
    const auto listed = jobs();
    const bool startable = std::any_of(listed.begin(), listed.end(),
                                       [](const auto &job) { return !job->isReady() || job->isSuspended(); });
    if (!startable) {
        LOG_INFO(QStringLiteral("there are no jobs that can be started"));
        return;
    }
    const int n = int(listed.size());
    for (int i = 0; i + 1 < n; ++i) {
        LOG_INFO(QString::number(i));
        {
            std::lock_guard lock(m_mutex);
            if (!m_queue.empty())
                std::rotate(m_queue.begin(), m_queue.begin() + 1, m_queue.end());
        }
        m_center.post(AppNotification::rotateJobQueue());
        const std::shared_ptr<UploadJob> first = current();
        if (!first) {
            LOG_ERROR(QStringLiteral("unexpected"));
            return;
        }
        if (!first->isReady() || first->isSuspended()) {
            observeCurrent();
            start(first);
            return;
        }
    }
}

void UploadJobQueue::removeAll()
{
    LOG_INFO(QString());
    bool empty = false;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_queue, [](const auto &job) { return job->isTerminated(); });
        empty = m_queue.empty();
    }
    m_center.post(AppNotification::removeUploadJob());
    if (empty)
        stopObserving();
}

bool UploadJobQueue::takeWaitingAfterPause(const std::shared_ptr<UploadJob> &job)
{
    const UploadJob *settling = job.get();
    return job && job->isSuspended() && current() == job && m_settling.compare_exchange_strong(settling, nullptr);
}

void UploadJobQueue::remove(int index)
{
    std::shared_ptr<UploadJob> removed;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= int(m_queue.size()))
            qFatal("UploadJobQueue::remove: no job at %d", index);
        removed = m_queue[size_t(index)];
        m_queue.erase(m_queue.begin() + index);
    }
    m_center.post(AppNotification::removeUploadJob(), removed.get(), {{QStringLiteral("index"), index}});
}

std::shared_ptr<UploadJob> UploadJobQueue::current() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() ? nullptr : m_queue.front();
}

int UploadJobQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

std::shared_ptr<UploadJob> UploadJobQueue::job(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= int(m_queue.size()))
        return nullptr;
    return m_queue[size_t(index)];
}

std::vector<std::shared_ptr<UploadJob>> UploadJobQueue::jobs() const
{
    std::lock_guard lock(m_mutex);
    return m_queue;
}

std::shared_ptr<UploadJob> UploadJobQueue::find(const void *object) const
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_queue.begin(), m_queue.end(), [object](const auto &job) { return job.get() == object; });
    return it == m_queue.end() ? nullptr : *it;
}

void UploadJobQueue::start(const std::shared_ptr<UploadJob> &job)
{
    m_starting = job.get();
    job->resume();
}

bool UploadJobQueue::works(const std::shared_ptr<UploadJob> &job) const
{
    // Not only the working states: a job asked to start a moment ago is still in its initial or
    // suspended state, and the moments between states (resuming, suspending, terminating) are
    // no time to start another beside it.
    return m_starting.load() == job.get() || (job->isReady() && !job->isFinished());
}

void UploadJobQueue::observeCurrent()
{
    stopObserving();
    const std::shared_ptr<UploadJob> first = current();
    if (!first)
        return;
    // Runs on the job's queue, at the change itself.
    m_stateObserver = QObject::connect(first.get(), &TransferJob::stateChanged, first.get(),
                                       [this, job = first.get()](const TransferState *, const TransferState *) {
                                           const UploadJob *starting = job;
                                           m_starting.compare_exchange_strong(starting, nullptr);
                                           // Back at work (a resumption): the added job waits
                                           // for its end, as one added while it works does.
                                           if (job->isExecuting()) {
                                               const UploadJob *settling = job;
                                               m_settling.compare_exchange_strong(settling, nullptr);
                                           }
                                           currentStateChanged();
                                       },
                                       Qt::DirectConnection);
}

void UploadJobQueue::stopObserving()
{
    if (m_stateObserver)
        QObject::disconnect(m_stateObserver);
    m_stateObserver = {};
    m_starting = nullptr;
    m_settling = nullptr;
}

void UploadJobQueue::currentStateChanged()
{
    const std::shared_ptr<UploadJob> first = current();
    if (!first) {
        LOG_ERROR(QStringLiteral("unexpected"));
        return;
    }
    if (first->isFinished()) {
        TLOG_INFO(QStringLiteral("%1 finished (%2)").arg(first->name(), first->state().name()));
        m_center.post(AppNotification::finishUploadJob(), first.get());
    }
}

} // namespace ferrow
