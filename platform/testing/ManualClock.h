#pragma once

#include "core/Clock.h"

#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::test {

// A clock for tests: time stands still until advance() moves it, and advance() fires every
// timer that falls due on the way, in order of due time, on the calling thread. advance() and
// sleepFor() move the date and the monotonic time together; setNow() sets the date alone, as a
// user or the network setting the system clock does, and timers keep their monotonic due time.
//
//   auto clock = std::make_shared<ManualClock>();
//   auto timer = clock->repeating(180s, [&] { ++ticks; });
//   clock->advance(360s);   // ticks == 2
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn) override;
    std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> fn) override;
    // Moves time forward without firing timers (they fire at the next advance()); the total is
    // kept in sleptFor().
    void sleepFor(std::chrono::milliseconds duration) override;

    // Moves time forward by `duration`, firing due timers (including those that the fired
    // callbacks start, when they fall due within the same span).
    void advance(std::chrono::milliseconds duration);
    void setNow(const QDateTime &now);

    // Timers started and not yet stopped or finished.
    int activeTimerCount() const;
    // How long until the next timer falls due (zero when one is due); none without timers.
    std::optional<std::chrono::milliseconds> timeUntilNextTimer() const;
    std::chrono::milliseconds sleptFor() const;

private:
    struct Entry;
    class ManualTimer;
    friend class ManualTimer;

    void remove(int id);

    mutable std::mutex m_mutex;
    QDateTime m_now;
    // Starts well past zero, so that no caller mistakes it for "never".
    std::chrono::steady_clock::time_point m_monotonic{std::chrono::hours(24)};
    std::chrono::milliseconds m_slept{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
    int m_nextId = 1;
    std::shared_ptr<bool> m_alive;
};

} // namespace ferrow::test
