/*
 * Lets a thread send a session's data requests on connections of its own instead of the network
 * thread's. carryRequestsOn() names the thread's context, localPool() finds or makes its pool, and
 * the session keeps that pool as the task's m_home, by which onTaskThread() later sends work back
 * there. The pools are looked up in m_localPools, under its mutex.
 */
#include "KVTHTTPLocalPool.h"

#include "KVTHTTPError.h"
#include "KVTHTTPNetworkThread.h"
#include "KVTHTTPSession.h"

#include "core/Dispatch.h"

#include <algorithm>

namespace kvt {

namespace {

// The context of the calling thread when it carries its own requests (carryRequestsOn).
thread_local QObject *t_carrierContext = nullptr;

} // namespace

KVTHTTPLocalPool::~KVTHTTPLocalPool()
{
    // Out of the map first: from then on onPoolThread() queues nothing more to this pool while its
    // tasks are ended.
    if (const auto registry = m_registry.lock()) {
        std::lock_guard lock(registry->mutex);
        if (const auto found = registry->pools.find(m_context); found != registry->pools.end() && found->second == this)
            registry->pools.erase(found);
    }
    if (const auto session = m_session.lock())
        session->abandonPool(this);
}

void KVTHTTPSession::carryRequestsOn(QObject *context)
{
    t_carrierContext = context;
    // Emitted on the context's thread, before its children (the connections) go.
    QObject::connect(context, &QObject::destroyed, [context] {
        if (t_carrierContext == context)
            t_carrierContext = nullptr;
    });
}

KVTHTTPConnectionPool *KVTHTTPSession::localPool(bool create)
{
    QObject *context = t_carrierContext;
    if (!context || !m_worker->onNetworkThread)
        return nullptr;
    // Read before locking: maximumConnectionsPerHost() takes the session's m_mutex, which is not
    // to be nested inside the pools' mutex.
    const int idle = create ? maximumConnectionsPerHost() : 0;
    std::lock_guard lock(m_localPools->mutex);
    if (m_localPools->released)
        return nullptr;
    if (const auto found = m_localPools->pools.find(context); found != m_localPools->pools.end())
        return found->second;
    if (!create)
        return nullptr;
    auto *pool = new KVTHTTPLocalPool(context, weak_from_this(), m_localPools, m_cookies);
    pool->setMaximumIdlePerOrigin(idle);
    m_localPools->pools.emplace(context, pool);
    return pool;
}

void KVTHTTPSession::onTaskThread(const std::shared_ptr<KVTHTTPTask> &task, std::function<void()> fn)
{
    KVTHTTPConnectionPool *home = nullptr;
    {
        std::lock_guard lock(task->m_mutex);
        home = task->m_home;
    }
    if (!home) {
        onSessionThread(std::move(fn));
        return;
    }
    onPoolThread(home, std::move(fn));
}

void KVTHTTPSession::onPoolThread(KVTHTTPConnectionPool *pool, std::function<void()> fn)
{
    // Declared before the lock, so destroyed after it: what fn captured could release a session,
    // and release() takes this same non-recursive mutex.
    std::function<void()> dropped;
    std::lock_guard lock(m_localPools->mutex);
    // Under the lock: the pool is not deleted meanwhile (its destructor takes the lock first).
    const bool alive = std::any_of(m_localPools->pools.begin(), m_localPools->pools.end(),
                                   [pool](const auto &entry) { return entry.second == pool; });
    if (alive)
        ferrow::dispatchTo(pool, std::move(fn));
    else
        dropped = std::move(fn); // gone with its thread's context, which ended its tasks
}

void KVTHTTPSession::abandonPool(KVTHTTPConnectionPool *pool)
{
    std::vector<std::shared_ptr<KVTHTTPTask>> doomed;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &task : m_tasks) {
            std::lock_guard taskLock(task->m_mutex);
            // A cancelled task that is not finished counts too: its cancellation may still be
            // queued to this pool.
            if (task->m_home == pool && !task->m_finished)
                doomed.push_back(task);
        }
    }
    // Outside the locks: finish() takes m_mutex itself, and its pump() may start waiting tasks.
    for (const auto &task : doomed)
        finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
}

} // namespace kvt
