#pragma once

#include "core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ferrow {

// A repeating timer that can be suspended and resumed, on a Clock, on the thread that uses it
// (the main thread). The first resume ticks at once; a later one keeps the schedule: a tick
// that fell due while suspended comes at once on resume, and missed ticks are not made up.
class RepeatingTimer
{
public:
    enum class State { suspended, resumed };

    RepeatingTimer(qint64 intervalSeconds, std::shared_ptr<Clock> clock);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;

    qint64 intervalSeconds() const { return m_intervalSeconds; }
    State state() const { return m_state; }
    void setEventHandler(std::function<void()> handler) { m_eventHandler = std::move(handler); }

    void resume();
    void suspend();

private:
    void schedule();
    void tick();

    qint64 m_intervalSeconds;
    std::shared_ptr<Clock> m_clock;
    std::function<void()> m_eventHandler;
    State m_state = State::suspended;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_nextDue;
    std::unique_ptr<Timer> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow
