#include "ElasticTaskQueue.h"

#include <system_error>

namespace ferrow::dev {

ElasticTaskQueue::ElasticTaskQueue(size_t minimum, size_t maximum, std::chrono::milliseconds idle)
    : m_minimum(std::max<size_t>(minimum, 1))
    , m_maximum(std::max(maximum, std::max<size_t>(minimum, 1)))
    , m_idle(idle)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_minimum; ++i)
        startThread();
}

ElasticTaskQueue::~ElasticTaskQueue()
{
    shutdown();
}

void ElasticTaskQueue::startThread()
{
    m_threads.emplace_back();
    const auto self = std::prev(m_threads.end());
    *self = std::thread([this, self] { work(self); });
}

void ElasticTaskQueue::enqueue(std::function<void()> fn)
{
    std::unique_lock lock(m_mutex);
    joinFinished(lock);
    m_tasks.push_back(std::move(fn));
    // Waiting threads take the queued tasks; when there are fewer of them than tasks, another
    // thread is started rather than letting the connection wait behind busy ones.
    if (m_waiting < m_tasks.size() && m_threads.size() - m_finished.size() < m_maximum && !m_shutdown) {
        // Without another thread (the system's limit) the task waits for one of the running ones.
        try {
            startThread();
        } catch (const std::system_error &) {
            m_threads.pop_back();
        }
    }
    m_condition.notify_one();
}

void ElasticTaskQueue::work(Threads::iterator self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_waiting;
        const bool woken = m_condition.wait_for(lock, m_idle, [this] { return m_shutdown || !m_tasks.empty(); });
        --m_waiting;
        if (m_tasks.empty()) {
            const size_t running = m_threads.size() - m_finished.size();
            if (m_shutdown || (!woken && running > m_minimum)) {
                m_finished.push_back(self);
                return;
            }
            continue;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

void ElasticTaskQueue::joinFinished(std::unique_lock<std::mutex> &lock)
{
    if (m_finished.empty())
        return;
    std::vector<std::thread> done;
    for (const auto it : m_finished) {
        done.push_back(std::move(*it));
        m_threads.erase(it);
    }
    m_finished.clear();
    lock.unlock();
    for (std::thread &thread : done)
        thread.join();
    lock.lock();
}

void ElasticTaskQueue::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_shutdown = true;
    m_condition.notify_all();
    while (!m_threads.empty()) {
        m_condition.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_finished.size() == m_threads.size(); });
        joinFinished(lock);
    }
}

size_t ElasticTaskQueue::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size() - m_finished.size();
}

} // namespace ferrow::dev
