#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ferrow::fileprovider {

class Task;

// Ends one cancellation hook of a task when destroyed.
class CancellationHook
{
public:
    CancellationHook() = default;
    CancellationHook(std::weak_ptr<Task> task, quint64 id);
    ~CancellationHook();
    CancellationHook(CancellationHook &&other) noexcept;
    CancellationHook &operator=(CancellationHook &&other) noexcept;
    CancellationHook(const CancellationHook &) = delete;
    CancellationHook &operator=(const CancellationHook &) = delete;

private:
    void release();
    std::weak_ptr<Task> m_task;
    quint64 m_id = 0;
};

// A unit of asynchronous work of the extension: each request runs as a task of its own on the
// request pool and may block there on the service. Cancelling a task sets its flag and runs its
// hooks (a hook ends whatever the task waits for); the task's body itself decides when to stop.
//
//   auto task = Task::run([] { ... Task::current()->isCancelled() ... });
//   progress->setCancellationHandler([task] { task->cancel(); });
//
// The pool grows with the tasks waiting on the network (up to 128 threads) and is never torn
// down, so a task still waiting when the program ends does not hold its end up.
class Task : public std::enable_shared_from_this<Task>
{
public:
    static std::shared_ptr<Task> run(std::function<void()> body);
    // The task running the calling code; none outside of tasks.
    static std::shared_ptr<Task> current();
    // How many tasks were started and have not returned yet (a stop waits for them to settle).
    // A task counts until its body and everything the body held are gone.
    static int running();
    // Waits until no task runs, at most `timeout`; whether none does. The program's end waits
    // for this before the process's shared state is torn down under a task still using it.
    static bool waitUntilNoneRunning(std::chrono::milliseconds timeout);
    // Whether the calling task was cancelled (false outside of tasks).
    static bool currentIsCancelled();
    // Keeps the C library's heaps few for the threads made from now on, as the pool does when it
    // is made: first thing in a program whose tasks run by the dozen (the provider's, serving
    // mounts), so that the threads made before the pool share them too.
    static void limitHeapArenas();

    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    void cancel();
    bool isCancelled() const;
    bool isFinished() const;
    // Waits until the body returned (tests, and callers that join a task they started).
    bool waitForFinished(std::chrono::milliseconds timeout) const;

    // Runs `hook` once when the task is cancelled; at once when it already is. The hook runs on
    // the cancelling thread and must not block.
    [[nodiscard]] CancellationHook onCancel(std::function<void()> hook);

private:
    friend class CancellationHook;
    Task() = default;
    void removeHook(quint64 id);
    void execute(const std::function<void()> &body);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finishedCondition;
    bool m_cancelled = false;
    bool m_finished = false;
    quint64 m_nextHook = 1;
    std::map<quint64, std::function<void()>> m_hooks;
};

} // namespace ferrow::fileprovider
