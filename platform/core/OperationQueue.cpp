#include "OperationQueue.h"

#include "Log.h"
#include "ThreadHandOver.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <deque>

namespace ferrow {

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State>
{
    mutable std::mutex mutex;
    std::condition_variable allFinished;
    QString name;
    int width = DefaultMaxConcurrentOperationCount;
    bool suspended = false;
    std::deque<std::shared_ptr<Operation>> pending;
    // Operations added whose finishing has not been fully handled (count signalled); waiters
    // wake when it is 0, so they never overtake the last signal.
    int unsettled = 0;
    std::vector<std::shared_ptr<Operation>> executing;
    QThreadPool pool;

    // Guards `owner` against the queue's destruction while a count change is being signalled.
    std::recursive_mutex ownerMutex;
    OperationQueue *owner = nullptr;

    int countLocked() const { return int(pending.size() + executing.size()); }

    // Signals the count as it is now. Serialised, so that the last signal always carries the
    // latest count even when workers finish side by side.
    void emitCount()
    {
        std::lock_guard lock(ownerMutex);
        if (!owner)
            return;
        int count;
        {
            std::lock_guard stateLock(mutex);
            count = countLocked();
        }
        Q_EMIT owner->operationCountChanged(count);
    }

    // Starts what the width allows. Called with `mutex` held; answers the operations to start.
    std::vector<std::shared_ptr<Operation>> takeStartableLocked()
    {
        std::vector<std::shared_ptr<Operation>> toStart;
        while (!suspended && !pending.empty() && (width < 0 || int(executing.size()) < width)) {
            toStart.push_back(pending.front());
            executing.push_back(pending.front());
            pending.pop_front();
        }
        return toStart;
    }

    void startAll(std::vector<std::shared_ptr<Operation>> operations)
    {
        for (auto &operation : operations) {
            handover::startInPool(pool, [operation, label = name] {
                if (!label.isEmpty())
                    log::setCurrentQueueLabel(label);
                operation->start();
                log::setCurrentQueueLabel(QString());
            });
        }
    }

    void schedule()
    {
        std::vector<std::shared_ptr<Operation>> toStart;
        {
            std::lock_guard lock(mutex);
            toStart = takeStartableLocked();
        }
        startAll(std::move(toStart));
    }

    void operationFinished(Operation &operation)
    {
        std::vector<std::shared_ptr<Operation>> toStart;
        {
            std::lock_guard lock(mutex);
            auto same = [&](const auto &o) { return o.get() == &operation; };
            std::erase_if(executing, same);
            std::erase_if(pending, same);
            toStart = takeStartableLocked();
        }
        emitCount();
        {
            std::lock_guard lock(mutex);
            --unsettled;
        }
        allFinished.notify_all();
        startAll(std::move(toStart));
    }

    // A waiting operation that is cancelled finishes at once, without a worker.
    void operationCancelled(Operation &operation)
    {
        bool wasPending = false;
        {
            std::lock_guard lock(mutex);
            wasPending = std::any_of(pending.begin(), pending.end(), [&](const auto &o) { return o.get() == &operation; });
        }
        if (wasPending)
            operation.start();
    }
};

OperationQueue::OperationQueue(QString name, int maxConcurrentOperationCount, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->name = std::move(name);
    m_state->owner = this;
    m_state->pool.setObjectName(m_state->name);
    setMaxConcurrentOperationCount(maxConcurrentOperationCount);
}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard lock(m_state->ownerMutex);
        m_state->owner = nullptr;
    }
    cancelAll();
    m_state->pool.waitForDone();
}

QString OperationQueue::name() const
{
    return m_state->name;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(operation->m_mutex);
        if (operation->m_enqueued || operation->m_state != Operation::State::Ready)
            qFatal("OperationQueue: an operation was added twice or after it started");
        operation->m_enqueued = true;
        std::weak_ptr<State> weakState = m_state;
        operation->m_onFinished = [weakState](Operation &op) {
            if (auto state = weakState.lock())
                state->operationFinished(op);
        };
        operation->m_onCancelled = [weakState](Operation &op) {
            if (auto state = weakState.lock())
                state->operationCancelled(op);
        };
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.push_back(operation);
        ++m_state->unsettled;
    }
    m_state->emitCount();
    // Cancelled before it was added: it finishes without taking a slot.
    if (operation->isCancelled())
        m_state->operationCancelled(*operation);
    m_state->schedule();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block)
{
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->width;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->width = count <= 0 ? DefaultMaxConcurrentOperationCount : count;
        // The pool never limits below our own width; without a width the pool's size is the
        // limit.
        m_state->pool.setMaxThreadCount(count > 0 ? count : std::max(4, QThread::idealThreadCount()));
    }
    m_state->schedule();
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->countLocked();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<std::shared_ptr<Operation>> all(m_state->executing.begin(), m_state->executing.end());
    all.insert(all.end(), m_state->pending.begin(), m_state->pending.end());
    return all;
}

void OperationQueue::cancelAll()
{
    for (const auto &operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_state->mutex);
    m_state->allFinished.wait(lock, [this] { return m_state->unsettled == 0; });
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->suspended;
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->suspended = suspended;
    }
    m_state->schedule();
}

} // namespace ferrow
