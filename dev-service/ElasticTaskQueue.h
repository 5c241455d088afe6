#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrow::dev {

// The connection workers of one listener. cpp-httplib gives each connection a worker from
// accept to close, so a fixed pool is held up by idle keep-alive and silent connections; this one
// keeps `minimum` threads and starts another whenever a connection arrives while every thread
// is busy, up to `maximum`. A thread beyond the minimum ends after `idle` without work.
class ElasticTaskQueue : public httplib::TaskQueue
{
public:
    ElasticTaskQueue(size_t minimum, size_t maximum, std::chrono::milliseconds idle);
    ~ElasticTaskQueue() override;

    void enqueue(std::function<void()> fn) override;
    // Runs what is queued, then ends every thread (the listener calls it when it stops).
    void shutdown() override;

    size_t threadCount() const;

private:
    using Threads = std::list<std::thread>;
    void startThread();
    void work(Threads::iterator self);
    void joinFinished(std::unique_lock<std::mutex> &lock);

    const size_t m_minimum;
    const size_t m_maximum;
    const std::chrono::milliseconds m_idle;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::function<void()>> m_tasks;
    Threads m_threads;
    std::vector<Threads::iterator> m_finished; // ended threads, joined by the next caller
    size_t m_waiting = 0;
    bool m_shutdown = false;
};

} // namespace ferrow::dev
