#include "Clock.h"

#include <QThread>
#include <QTimer>

#include <mutex>

namespace ferrow {

namespace {

class QtTimer : public Timer
{
public:
    QtTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn)
        : m_fn(std::move(fn))
    {
        m_timer.setSingleShot(!repeat);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Copied: the callback may destroy this handle.
            auto fn = m_fn;
            fn();
        });
        m_timer.start(interval);
    }

    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fn;
};

std::mutex g_sharedClockMutex;
std::shared_ptr<Clock> g_sharedClock;

} // namespace

std::shared_ptr<Clock> Clock::shared()
{
    std::lock_guard lock(g_sharedClockMutex);
    if (!g_sharedClock)
        g_sharedClock = std::make_shared<SystemClock>();
    return g_sharedClock;
}

void Clock::setShared(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(g_sharedClockMutex);
    g_sharedClock = std::move(clock);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

std::unique_ptr<Timer> SystemClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(delay, false, std::move(fn));
}

std::unique_ptr<Timer> SystemClock::repeating(std::chrono::milliseconds interval, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(interval, true, std::move(fn));
}

void SystemClock::sleepFor(std::chrono::milliseconds duration)
{
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

} // namespace ferrow
