#pragma once

#include "core/Clock.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace ferrow {

// Where the store's later work runs: on the main thread, after the current dispatch has
// unwound, and after delays measured on a Clock (tests drive both).
class MainQueue
{
public:
    // Runs a function later on the main thread; dispatchMain() by default.
    using Poster = std::function<void(std::function<void()>)>;

    explicit MainQueue(std::shared_ptr<Clock> clock = Clock::shared(), Poster post = {});
    ~MainQueue();
    MainQueue(const MainQueue &) = delete;
    MainQueue &operator=(const MainQueue &) = delete;

    void async(std::function<void()> fn);
    // `fn` runs on the main thread once `delay` has passed on the clock. Pending delays end with
    // the queue.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> fn);

    const std::shared_ptr<Clock> &clock() const { return m_clock; }

private:
    std::shared_ptr<Clock> m_clock;
    Poster m_post;
    std::list<std::unique_ptr<Timer>> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow
