#include "ManualClock.h"

#include <algorithm>

namespace ferrow::test {

struct ManualClock::Entry
{
    int id = 0;
    QDateTime due;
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

std::unique_ptr<Timer> ManualClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>(Entry{m_nextId++, m_now.addMSecs(delay.count()), delay, false, std::move(fn)});
    m_entries.push_back(entry);
    return std::make_unique<ManualTimer>(this, entry->id, m_alive);
}

std::unique_ptr<Timer> ManualClock::repeating(std::chrono::milliseconds interval, std::function<void()> fn)
{
    // A zero interval would fire forever within one advance().
    interval = std::max(interval, std::chrono::milliseconds(1));
    std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>(Entry{m_nextId++, m_now.addMSecs(interval.count()), interval, true, std::move(fn)});
    m_entries.push_back(entry);
    return std::make_unique<ManualTimer>(this, entry->id, m_alive);
}

void ManualClock::sleepFor(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(duration.count());
    m_slept += duration;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    QDateTime end;
    {
        std::lock_guard lock(m_mutex);
        end = m_now.addMSecs(duration.count());
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
                return a->due < b->due || (a->due == b->due && a->id < b->id);
            });
            if (next == m_entries.end() || (*next)->due > end) {
                m_now = std::max(m_now, end);
                return;
            }
            auto entry = *next;
            m_now = std::max(m_now, entry->due);
            fn = entry->fn;
            if (entry->repeat)
                entry->due = entry->due.addMSecs(entry->interval.count());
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
        const auto until = std::chrono::milliseconds(std::max<qint64>(0, m_now.msecsTo(entry->due)));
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
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [id](const auto &e) { return e->id == id; });
}

} // namespace ferrow::test
