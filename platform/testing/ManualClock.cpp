#include "ManualClock.h"

#include <algorithm>

namespace ferrow::test {

struct ManualClock::Entry
{
    int id = 0;
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds interval{0};
    bool repeat = false;
    std::function<void()> fn;
};

class ManualClock::ManualTimer : public Timer
{
public:
    ManualTimer(ManualClock *clock, int id, std::shared_ptr<bool> alive)
        : m_clock(clock), m_id(id), m_alive(std::move(alive))
    {
    }
    ~ManualTimer() override { stop(); }

    void stop() override
    {
        // The clock may be gone already when a test keeps a handle longer.
        if (!m_alive.expired())
            m_clock->remove(m_id);
    }

    bool isActive() const override
    {
        if (m_alive.expired())
            return false;
        std::lock_guard lock(m_clock->m_mutex);
        return std::any_of(m_clock->m_entries.begin(), m_clock->m_entries.end(),
                           [this](const auto &e) { return e->id == m_id; });
    }

private:
    ManualClock *m_clock;
    int m_id;
    std::weak_ptr<bool> m_alive;
};

ManualClock::ManualClock(QDateTime start)
    : m_now(std::move(start))
    , m_alive(std::make_shared<bool>(true))
{
}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::chrono::steady_clock::time_point ManualClock::monotonicNow() const
{
    std::lock_guard lock(m_mutex);
    return m_monotonic;
}

std::unique_ptr<Timer> ManualClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>(Entry{m_nextId++, m_monotonic + delay, delay, false, std::move(fn)});
    m_entries.push_back(entry);
    return std::make_unique<ManualTimer>(this, entry->id, m_alive);
}

std::unique_ptr<Timer> ManualClock::repeating(std::chrono::milliseconds interval, std::function<void()> fn)
{
    // A zero interval would fire forever within one advance().
    interval = std::max(interval, std::chrono::milliseconds(1));
    std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>(Entry{m_nextId++, m_monotonic + interval, interval, true, std::move(fn)});
    m_entries.push_back(entry);
    return std::make_unique<ManualTimer>(this, entry->id, m_alive);
}

void ManualClock::sleepFor(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(duration.count());
    m_monotonic += duration;
    m_slept += duration;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    std::chrono::steady_clock::time_point end;
    {
        std::lock_guard lock(m_mutex);
        end = m_monotonic + duration;
    }
    // The date moves with the monotonic time, whatever setNow() did to it before.
    const auto moveTo = [this](std::chrono::steady_clock::time_point to) {
        if (to > m_monotonic) {
            m_now = m_now.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(to - m_monotonic).count());
            m_monotonic = to;
        }
    };
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
                return a->due < b->due || (a->due == b->due && a->id < b->id);
            });
            if (next == m_entries.end() || (*next)->due > end) {
                moveTo(end);
                return;
            }
            auto entry = *next;
            moveTo(entry->due);
            fn = entry->fn;
            if (entry->repeat)
                entry->due += entry->interval;
            else
                m_entries.erase(next);
        }
        fn();
    }
}

void ManualClock::setNow(const QDateTime &now)
{
    std::lock_guard lock(m_mutex);
    m_now = now;
}

int ManualClock::activeTimerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

std::optional<std::chrono::milliseconds> ManualClock::timeUntilNextTimer() const
{
    std::lock_guard lock(m_mutex);
    std::optional<std::chrono::milliseconds> next;
    for (const auto &entry : m_entries) {
        const auto until = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(entry->due - m_monotonic));
        if (!next || until < *next)
            next = until;
    }
    return next;
}

std::chrono::milliseconds ManualClock::sleptFor() const
{
    std::lock_guard lock(m_mutex);
    return m_slept;
}

void ManualClock::remove(int id)
{
    // The entries go after the lock and after the list is left alone: a callback may hold the
    // last reference to this clock.
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto kept = std::stable_partition(m_entries.begin(), m_entries.end(), [id](const auto &e) { return e->id != id; });
        removed.assign(std::make_move_iterator(kept), std::make_move_iterator(m_entries.end()));
        m_entries.erase(kept, m_entries.end());
    }
}

} // namespace ferrow::test
