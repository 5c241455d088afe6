#include "vorta/infra/RepeatingTimer.h"

namespace ferrow {

RepeatingTimer::RepeatingTimer(qint64 intervalSeconds, std::shared_ptr<Clock> clock)
    : m_intervalSeconds(intervalSeconds)
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

RepeatingTimer::~RepeatingTimer()
{
    m_timer.reset();
    m_eventHandler = nullptr;
}

void RepeatingTimer::resume()
{
    if (m_state == State::resumed)
        return;
    m_state = State::resumed;
    if (!m_started) {
        m_started = true;
        m_nextDue = m_clock->monotonicNow();
    }
    schedule();
}

void RepeatingTimer::suspend()
{
    if (m_state == State::suspended)
        return;
    m_state = State::suspended;
    m_timer.reset();
}

void RepeatingTimer::schedule()
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_nextDue - m_clock->monotonicNow());
    if (wait <= std::chrono::milliseconds(0)) {
        // Due now: tick at once rather than on the next turn of the loop.
        tick();
        return;
    }
    m_timer = m_clock->singleShot(wait, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired())
            tick();
    });
}

void RepeatingTimer::tick()
{
    // The next tick is planned before the handler runs, which may suspend the timer.
    const auto now = m_clock->monotonicNow();
    const std::chrono::seconds interval(m_intervalSeconds);
    m_nextDue += interval;
    if (m_nextDue <= now)
        m_nextDue = now + interval;
    const std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock->singleShot(std::chrono::ceil<std::chrono::milliseconds>(m_nextDue - now), [this, alive] {
        if (!alive.expired())
            tick();
    });
    if (const auto handler = m_eventHandler)
        handler();
}

} // namespace ferrow
