#include "KVTHTTPNetworkThread.h"

#include "KVTHTTPSession.h"

#include "core/Dispatch.h"

#include <QCoreApplication>
#include <QThread>

namespace kvt {

KVTHTTPWorkerRegistry &networkThreadRegistry()
{
    static auto *registry = new KVTHTTPWorkerRegistry;
    return *registry;
}

namespace {

// Deletes the workers left, on the thread they live on.
void deleteWorkersLeft()
{
    std::vector<KVTHTTPSessionWorker *> doomed;
    {
        KVTHTTPWorkerRegistry &registry = networkThreadRegistry();
        std::lock_guard lock(registry.mutex);
        for (const auto &weak : registry.live) {
            if (const auto slot = weak.lock(); slot && slot->worker)
                doomed.push_back(std::exchange(slot->worker, nullptr));
        }
        doomed.insert(doomed.end(), registry.released.begin(), registry.released.end());
        registry.live.clear();
        registry.released.clear();
    }
    // Outside the lock: deleting a worker drops its queued calls, which may release tasks and
    // sessions.
    qDeleteAll(doomed);
}

void stopNetworkThreadAtTeardown()
{
    QThread *thread = nullptr;
    QObject *context = nullptr;
    {
        KVTHTTPWorkerRegistry &registry = networkThreadRegistry();
        std::lock_guard lock(registry.mutex);
        registry.teardownHooked = false;
        thread = std::exchange(registry.thread, nullptr);
        context = std::exchange(registry.threadContext, nullptr);
    }
    if (!thread) {
        deleteWorkersLeft();
        return;
    }
    // The workers are collected there too: a released one may be deleted by that thread's
    // event loop until then.
    const auto end = [context] {
        deleteWorkersLeft();
        context->deleteLater(); // with the thread's end
    };
    ferrow::dispatchToSync(context, end); // inline when on that thread already
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace

QThread *networkThread(KVTHTTPWorkerRegistry &registry)
{
    if (!registry.thread) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("KVTHTTPSession.network"));
        auto *context = new QObject;
        context->moveToThread(thread);
        thread->start();
        registry.thread = thread;
        registry.threadContext = context;
    }
    if (!registry.teardownHooked) {
        qAddPostRoutine(stopNetworkThreadAtTeardown);
        registry.teardownHooked = true;
    }
    return registry.thread;
}

KVTHTTPSessionWorker::~KVTHTTPSessionWorker()
{
    // Before the jar it uses may go.
    delete std::exchange(m_manager, nullptr);
    KVTHTTPWorkerRegistry &registry = networkThreadRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.released, this);
}

void KVTHTTPSession::onSessionThread(std::function<void()> fn)
{
    std::function<void()> dropped;
    {
        KVTHTTPWorkerRegistry &registry = networkThreadRegistry();
        std::lock_guard lock(registry.mutex);
        if (m_worker->worker)
            ferrow::dispatchTo(m_worker->worker, std::move(fn));
        else
            dropped = std::move(fn); // gone with the application: nothing runs there any more
    }
}

KVTHTTPSessionWorker *KVTHTTPSession::worker() const
{
    std::lock_guard lock(networkThreadRegistry().mutex);
    return m_worker->worker;
}

bool KVTHTTPSession::isOnNetworkThread() const
{
    std::lock_guard lock(networkThreadRegistry().mutex);
    return m_worker->onNetworkThread && m_worker->worker && m_worker->worker->thread() == QThread::currentThread();
}

} // namespace kvt
