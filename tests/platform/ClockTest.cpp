#include "core/Clock.h"
#include "testing/ManualClock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ferrow;
using namespace std::chrono_literals;
using ferrow::test::ManualClock;

TEST(ManualClock, FiresDueTimersInOrderOfDueTime)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    std::vector<QString> fired;
    std::vector<qint64> firedAt;
    auto record = [&](const QString &what) {
        fired.push_back(what);
        firedAt.push_back(start.msecsTo(clock.now()));
    };
    auto poll = clock.repeating(10s, [&] { record(QStringLiteral("poll")); });
    auto once = clock.singleShot(25s, [&] { record(QStringLiteral("once")); });
    auto late = clock.singleShot(60s, [&] { record(QStringLiteral("late")); });

    clock.advance(9s);
    EXPECT_TRUE(fired.empty());
    clock.advance(21s); // to 30 s
    EXPECT_EQ(fired, (std::vector<QString>{"poll", "poll", "once", "poll"}));
    EXPECT_EQ(firedAt, (std::vector<qint64>{10000, 20000, 25000, 30000}));
    EXPECT_EQ(start.msecsTo(clock.now()), 30000);
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(late->isActive());
    EXPECT_EQ(clock.activeTimerCount(), 2);
    EXPECT_EQ(clock.timeUntilNextTimer(), 10s); // the next poll, before "late"
    poll->stop();
    EXPECT_EQ(clock.timeUntilNextTimer(), 30s);
    late->stop();
    EXPECT_FALSE(clock.timeUntilNextTimer());
}

TEST(ManualClock, SettingTheDateMovesNeitherTheMonotonicTimeNorTheTimers)
{
    ManualClock clock;
    const auto started = clock.monotonicNow();
    int fired = 0;
    auto timer = clock.singleShot(60s, [&] { ++fired; });
    clock.advance(10s);
    const QDateTime date = clock.now();
    clock.setNow(date.addSecs(-3600));
    EXPECT_EQ(clock.monotonicNow() - started, 10s);
    EXPECT_EQ(clock.timeUntilNextTimer(), 50s);
    clock.advance(50s);
    EXPECT_EQ(fired, 1);
    // The date goes on from where it was set.
    EXPECT_EQ(clock.now(), date.addSecs(-3600 + 50));
    EXPECT_EQ(clock.monotonicNow() - started, 60s);
}

TEST(ManualClock, StoppedAndDestroyedTimersStaySilent)
{
    ManualClock clock;
    int ticks = 0;
    auto stopped = clock.repeating(1s, [&] { ++ticks; });
    stopped->stop();
    {
        auto dropped = clock.singleShot(1s, [&] { ++ticks; });
    }
    clock.advance(5s);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(ManualClock, TimersStartedByCallbacksFireWithinTheSameAdvance)
{
    // Back-off: each try schedules the next one twice as far away.
    ManualClock clock;
    std::vector<qint64> tries;
    std::unique_ptr<Timer> next;
    std::function<void(std::chrono::milliseconds)> schedule = [&](std::chrono::milliseconds delay) {
        next = clock.singleShot(delay, [&, delay] {
            tries.push_back(delay.count());
            schedule(delay * 2);
        });
    };
    schedule(1s);
    clock.advance(15s); // 1 + 2 + 4 + 8 = 15
    EXPECT_EQ(tries, (std::vector<qint64>{1000, 2000, 4000, 8000}));
}

TEST(ManualClock, SleepMovesTimeWithoutFiring)
{
    ManualClock clock;
    int ticks = 0;
    auto timer = clock.singleShot(1s, [&] { ++ticks; });
    const QDateTime before = clock.now();
    clock.sleepFor(3s);
    EXPECT_EQ(before.msecsTo(clock.now()), 3000);
    EXPECT_EQ(clock.sleptFor(), 3s);
    EXPECT_EQ(ticks, 0);
    clock.advance(0ms);
    EXPECT_EQ(ticks, 1);
}

TEST(SystemClock, TimersFireOnTheEventLoop)
{
    SystemClock clock;
    int single = 0;
    int repeated = 0;
    auto once = clock.singleShot(5ms, [&] { ++single; });
    auto again = clock.repeating(5ms, [&] { ++repeated; });
    EXPECT_TRUE(test::waitUntil([&] { return single == 1 && repeated >= 3; }));
    again->stop();
    EXPECT_FALSE(again->isActive());
    EXPECT_FALSE(once->isActive());
}

TEST(Clock, SharedClockCanBeSwapped)
{
    auto manual = std::make_shared<ManualClock>();
    Clock::setShared(manual);
    EXPECT_EQ(Clock::shared()->now(), manual->now());
    Clock::setShared(nullptr);
    EXPECT_NE(dynamic_cast<SystemClock *>(Clock::shared().get()), nullptr);
}
