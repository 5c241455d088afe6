#include "vorta/Redux/Store/MainQueue.h"

#include "core/Dispatch.h"

namespace ferrow {

MainQueue::MainQueue(std::shared_ptr<Clock> clock, Poster post)
    : m_clock(clock ? std::move(clock) : Clock::shared())
    , m_post(post ? std::move(post) : Poster(&dispatchMain))
{
}

MainQueue::~MainQueue() = default;

void MainQueue::async(std::function<void()> fn)
{
    m_post([alive = std::weak_ptr<bool>(m_alive), fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
}

void MainQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // The timer's handle is kept until it fires; its callback finds its own entry by address.
    auto slot = m_timers.emplace(m_timers.end());
    *slot = m_clock->singleShot(delay, [this, alive = std::weak_ptr<bool>(m_alive), slot, fn = std::move(fn)] {
        if (alive.expired())
            return;
        m_timers.erase(slot);
        async(fn);
    });
}

} // namespace ferrow
