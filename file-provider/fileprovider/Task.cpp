#include "Task.h"

#include "core/ThreadHandOver.h"

#include <QThreadPool>

#include <mutex>
#include <utility>

#include <malloc.h>

namespace ferrow::fileprovider {

namespace {

thread_local std::shared_ptr<Task> t_current;

constexpr int MallocArenas = 2;

QThreadPool &requestPool()
{
    // Never destroyed: tasks blocked on the network must not hold up the program's end.
    static QThreadPool *pool = [] {
        Task::limitHeapArenas();
        auto *made = new QThreadPool;
        made->setMaxThreadCount(128);
        made->setExpiryTimeout(30000);
        made->setObjectName(QStringLiteral("Extension.tasks"));
        return made;
    }();
    return *pool;
}

} // namespace

void Task::limitHeapArenas()
{
    // The pool runs dozens of threads at once (a mount's uploads behind a tar), and the C library
    // would give each its own heap, which keeps the free memory of its peak for good: the
    // process shares a few.
    static std::once_flag limited;
    std::call_once(limited, [] { ::mallopt(M_ARENA_MAX, MallocArenas); });
}

CancellationHook::CancellationHook(std::weak_ptr<Task> task, quint64 id)
    : m_task(std::move(task))
    , m_id(id)
{
}

CancellationHook::~CancellationHook()
{
    release();
}

CancellationHook::CancellationHook(CancellationHook &&other) noexcept
    : m_task(std::move(other.m_task))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationHook &CancellationHook::operator=(CancellationHook &&other) noexcept
{
    if (this != &other) {
        release();
        m_task = std::move(other.m_task);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancellationHook::release()
{
    if (m_id == 0)
        return;
    if (const auto task = m_task.lock())
        task->removeHook(m_id);
    m_id = 0;
}

namespace {

// The tasks that have not returned, and a condition the program's end waits on. Never destroyed:
// a task may return while the process ends.
struct RunningTasks
{
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};

RunningTasks &runningTasks()
{
    static auto *tasks = new RunningTasks;
    return *tasks;
}

} // namespace

std::shared_ptr<Task> Task::run(std::function<void()> body)
{
    auto task = std::shared_ptr<Task>(new Task);
    {
        RunningTasks &tasks = runningTasks();
        std::lock_guard lock(tasks.mutex);
        ++tasks.count;
    }
    handover::startInPool(requestPool(), [task, body = std::move(body)]() mutable {
        // The body and what it captured (an extension, a connection) go before the task stops
        // counting, so that nothing of it outlives a wait for the tasks to end.
        std::function<void()> work = std::exchange(body, nullptr);
        task->execute(work);
        work = nullptr;
        task.reset();
        RunningTasks &tasks = runningTasks();
        std::lock_guard lock(tasks.mutex);
        if (--tasks.count == 0)
            tasks.none.notify_all();
    });
    return task;
}

int Task::running()
{
    RunningTasks &tasks = runningTasks();
    std::lock_guard lock(tasks.mutex);
    return tasks.count;
}

bool Task::waitUntilNoneRunning(std::chrono::milliseconds timeout)
{
    RunningTasks &tasks = runningTasks();
    std::unique_lock lock(tasks.mutex);
    return tasks.none.wait_for(lock, timeout, [&tasks] { return tasks.count == 0; });
}

void Task::execute(const std::function<void()> &body)
{
    t_current = shared_from_this();
    body();
    t_current.reset();
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_hooks.clear();
    m_finishedCondition.notify_all();
}

std::shared_ptr<Task> Task::current()
{
    return t_current;
}

bool Task::currentIsCancelled()
{
    return t_current && t_current->isCancelled();
}

void Task::cancel()
{
    std::map<quint64, std::function<void()>> hooks;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        hooks.swap(m_hooks);
    }
    for (auto &[id, hook] : hooks)
        hook();
}

bool Task::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool Task::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool Task::waitForFinished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_finishedCondition.wait_for(lock, timeout, [this] { return m_finished; });
}

CancellationHook Task::onCancel(std::function<void()> hook)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            const quint64 id = m_nextHook++;
            m_hooks.emplace(id, std::move(hook));
            return CancellationHook(weak_from_this(), id);
        }
    }
    hook();
    return {};
}

void Task::removeHook(quint64 id)
{
    std::lock_guard lock(m_mutex);
    m_hooks.erase(id);
}

} // namespace ferrow::fileprovider
