#include "SerialQueue.h"

#include "Log.h"
#include "ThreadHandOver.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <vector>

namespace ferrow {

namespace {
thread_local SerialQueue *t_currentQueue = nullptr;
}

struct SerialQueue::Worker
{
    explicit Worker(const QString &label)
        : thread(new QThread)
        , context(new QObject)
    {
        thread->setObjectName(label);
        context->moveToThread(thread);
        thread->start();
    }
    // Ended by then: the queue's destructor ends its worker. A context the application's end kept
    // goes here, its thread long gone.
    ~Worker()
    {
        delete thread;
        if (!contextReleased)
            delete context;
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Queues fn on the thread, behind everything queued before; false, and fn dropped, once
    // the worker has ended.
    bool post(std::function<void()> fn)
    {
        std::lock_guard lock(mutex);
        if (!open)
            return false;
        QMetaObject::invokeMethod(context, handover::Carried(std::move(fn)), Qt::QueuedConnection);
        return true;
    }

    // Lets what was queued so far run, then stops the thread and waits until it has ended; what
    // the thread did last is seen here then. The context goes with the thread's last task when
    // `releaseContext`; otherwise it stays, for those that still hold it. Any thread but the
    // worker's own; the first call ends, a later one only waits.
    void end(bool releaseContext)
    {
        {
            std::lock_guard lock(mutex);
            if (open) {
                open = false;
                contextReleased = releaseContext;
                QObject *const doomed = releaseContext ? context : nullptr;
                QMetaObject::invokeMethod(context, handover::Carried([doomed] {
                    delete doomed;
                    t_currentQueue = nullptr;
                    QThread::currentThread()->quit();
                }, &ended), Qt::QueuedConnection);
            }
        }
        thread->wait();
        handover::acquire(&ended);
    }

    QThread *const thread;
    QObject *const context;
    std::mutex mutex;
    bool open = true; // under `mutex`
    bool contextReleased = false; // by the thread's last task; written under `mutex` before it runs
    const char ended = 0;
};

namespace {

// The workers of the queues alive, ended at the start of the application object's destruction
// (a Qt post routine), while the application still exists: a queue thread delivering an event
// once the application is gone reads the application that was, and crashes.
struct Workers
{
    std::mutex mutex;
    std::vector<std::weak_ptr<SerialQueue::Worker>> list;
    bool hooked = false;
};

Workers &workers()
{
    // Never destroyed: queues may be made and let go until the process's last moment.
    static auto *const all = new Workers;
    return *all;
}

void endWorkersWithTheApplication()
{
    std::vector<std::shared_ptr<SerialQueue::Worker>> alive;
    {
        Workers &all = workers();
        std::lock_guard lock(all.mutex);
        all.hooked = false;
        for (const auto &weak : all.list) {
            if (auto worker = weak.lock())
                alive.push_back(std::move(worker));
        }
        all.list.clear();
    }
    // Outside the lock: a task that runs now may make or let go of a queue of its own.
    for (const auto &worker : alive)
        worker->end(false);
}

void endWithTheApplication(const std::shared_ptr<SerialQueue::Worker> &worker)
{
    Workers &all = workers();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.list, [](const auto &weak) { return weak.expired(); });
    all.list.push_back(worker);
    if (!all.hooked) {
        qAddPostRoutine(endWorkersWithTheApplication);
        all.hooked = true;
    }
}

} // namespace

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_worker(std::make_shared<Worker>(m_label))
    , m_context(m_worker->context)
{
    endWithTheApplication(m_worker);
    // Runs before any task: the thread's identity for the logs and for isCurrent().
    async([this] {
        t_currentQueue = this;
        log::setCurrentQueueLabel(m_label);
    });
}

SerialQueue::~SerialQueue()
{
    if (isCurrent())
        qFatal("SerialQueue %s destroyed by one of its own tasks", qPrintable(m_label));
    // Tasks already submitted run before the thread quits: queued calls are delivered in order
    // and the end is queued behind them.
    m_worker->end(true);
}

void SerialQueue::async(std::function<void()> fn)
{
    m_worker->post(std::move(fn));
}

void SerialQueue::sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    // Not a blocking queued call: the wait must not hold the worker's lock, which the queue's
    // own tasks take to submit more.
    std::binary_semaphore ran(0);
    if (!m_worker->post([&] {
            fn();
            ran.release();
        }))
        return;
    ran.acquire();
}

void SerialQueue::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    async([this, delay, fn = std::move(fn)]() mutable {
        QTimer::singleShot(delay, m_context, std::move(fn));
    });
}

bool SerialQueue::isCurrent() const
{
    return t_currentQueue == this;
}

SerialQueue *SerialQueue::current()
{
    return t_currentQueue;
}

} // namespace ferrow
