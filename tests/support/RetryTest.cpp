#include "support/utility/Retry.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "testing/ManualClock.h"

#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace ferrow;
using namespace std::chrono_literals;

namespace {

Error attemptError(int n)
{
    return Error(QStringLiteral("RetryTest"), n);
}

// Records what a sequence did; safe to read from the test thread while the queue writes.
struct Record
{
    std::atomic<int> attempts{0};
    std::atomic<int> finalCalls{0};
    std::atomic<qint64> finalCode{-1};
    std::atomic<bool> finalOnRetryQueue{false};
    std::atomic<int> deferCalls{0};
};

// An operation that fails until attempt `succeedAt` (1-based; 0 = always fails).
Retry::Closure operation(Record &record, int succeedAt = 0)
{
    return [&record, succeedAt]() -> std::optional<Error> {
        const int n = ++record.attempts;
        if (succeedAt != 0 && n >= succeedAt)
            return std::nullopt;
        return attemptError(n);
    };
}

Retry::ErrorHandler finalHandler(Record &record)
{
    return [&record](const Error &e) {
        record.finalCode = e.code();
        record.finalOnRetryQueue = log::currentQueueLabel() == QLatin1String(Retry::QueueLabel);
        ++record.finalCalls;
    };
}

class RetryTest : public ::testing::Test
{
protected:
    std::shared_ptr<ferrow::test::ManualClock> clock = std::make_shared<ferrow::test::ManualClock>();

    // Moves the clock across each wait in turn until the sequence ends.
    void runToEnd(Record &record, const std::function<bool()> &ended, std::chrono::milliseconds step)
    {
        for (int i = 0; i < 100 && !ended(); ++i) {
            ASSERT_TRUE(test::waitUntil([&] { return ended() || clock->activeTimerCount() == 1; }));
            if (ended())
                break;
            const int before = record.attempts;
            clock->advance(step);
            ASSERT_TRUE(test::waitUntil([&] { return record.attempts > before; }));
        }
        ASSERT_TRUE(test::waitUntil(ended));
    }
};

TEST_F(RetryTest, AttemptCountsOnTheMainThread)
{
    const struct
    {
        qint64 maxCount;
        int attempts;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {30, 30}};
    for (const auto &c : cases) {
        Record record;
        auto retry = Retry::create(c.maxCount, Retry::Strategy::delay(2.0), operation(record), clock);
        // The constructor returns after the first attempt: later ones wait on timers.
        EXPECT_EQ(record.attempts, 1);
        retry->finalCatch(finalHandler(record));
        runToEnd(record, [&] { return record.finalCalls > 0; }, 2s);
        EXPECT_EQ(record.attempts, c.attempts) << c.maxCount;
        EXPECT_EQ(record.finalCalls, 1);
        EXPECT_EQ(record.finalCode, c.attempts);
        EXPECT_FALSE(record.finalOnRetryQueue);
    }
}

TEST_F(RetryTest, EventLoopRunsDuringWaits)
{
    Record record;
    auto retry = Retry::create(3, Retry::Strategy::delay(2.0), operation(record), clock);
    bool otherWorkRan = false;
    dispatchMain([&] { otherWorkRan = true; });
    ASSERT_TRUE(test::waitUntil([&] { return otherWorkRan; }));
    EXPECT_EQ(record.attempts, 1);
    clock->advance(1999ms);
    test::spinFor(20ms); // a grace period: no attempt is to come before the wait is over
    EXPECT_EQ(record.attempts, 1); // the wait is the strategy's, not shorter
    clock->advance(1ms);
    EXPECT_TRUE(test::waitUntil([&] { return record.attempts == 2; }));
    // The last attempt ends the sequence: a wait left on the test's clock would hold the retry,
    // and the retry the clock, past the test.
    ASSERT_TRUE(test::waitUntil([&] { return clock->activeTimerCount() == 1; }));
    clock->advance(2000ms);
    EXPECT_TRUE(test::waitUntil([&] { return record.attempts == 3; }));
}

TEST_F(RetryTest, FinalCatchAfterTheEndFiresAtOnce)
{
    Record record;
    auto retry = Retry::create(1, Retry::Strategy::immediate(), operation(record), clock);
    retry->finalCatch(finalHandler(record)); // on the main thread the decision is immediate
    EXPECT_EQ(record.finalCalls, 1);
    EXPECT_EQ(record.finalCode, 1);

    Record succeeded;
    auto ok = Retry::create(3, Retry::Strategy::delay(1.0), operation(succeeded, 1), clock);
    ok->finalCatch(finalHandler(succeeded))->finally([&] { ++succeeded.deferCalls; });
    EXPECT_EQ(succeeded.attempts, 1);
    EXPECT_EQ(succeeded.finalCalls, 0);
    EXPECT_EQ(succeeded.deferCalls, 1);
    EXPECT_EQ(clock->activeTimerCount(), 0);
}

TEST_F(RetryTest, SucceedsOnTheThirdAttemptWithoutFinalFailure)
{
    Record record;
    auto retry = Retry::create(3, Retry::Strategy::delay(0.5), operation(record, 3), clock);
    retry->finalCatch(finalHandler(record))->finally([&] { ++record.deferCalls; });
    runToEnd(record, [&] { return record.deferCalls > 0; }, 500ms);
    EXPECT_EQ(record.attempts, 3);
    EXPECT_EQ(record.finalCalls, 0);
    EXPECT_EQ(record.deferCalls, 1);
}

TEST_F(RetryTest, CustomStrategy)
{
    // No delay ends the sequence with the first error.
    Record stopped;
    auto none = Retry::create(10, Retry::Strategy::custom([](qint64, std::optional<double>) { return std::nullopt; }),
                              operation(stopped), clock);
    none->finalCatch(finalHandler(stopped));
    EXPECT_EQ(stopped.attempts, 1);
    EXPECT_EQ(stopped.finalCode, 1);

    // The function sees the attempt number and its own previous delay.
    Record grown;
    std::vector<std::pair<qint64, std::optional<double>>> calls;
    auto doubling = Retry::create(4, Retry::Strategy::custom([&](qint64 n, std::optional<double> last) {
                                      calls.emplace_back(n, last);
                                      return std::optional<double>(last ? *last * 2 : 1.0);
                                  }),
                                  operation(grown), clock);
    doubling->finalCatch(finalHandler(grown));
    for (auto wait : {1000ms, 2000ms, 4000ms}) {
        ASSERT_TRUE(test::waitUntil([&] { return clock->activeTimerCount() == 1; }));
        const int before = grown.attempts;
        clock->advance(wait - 1ms);
        test::spinFor(10ms); // a grace period: no attempt is to come before the wait is over
        EXPECT_EQ(grown.attempts, before);
        clock->advance(1ms);
        ASSERT_TRUE(test::waitUntil([&] { return grown.attempts == before + 1; }));
    }
    ASSERT_TRUE(test::waitUntil([&] { return grown.finalCalls == 1; }));
    EXPECT_EQ(grown.attempts, 4);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::pair<qint64, std::optional<double>>(0, std::nullopt)));
    EXPECT_EQ(calls[2], (std::pair<qint64, std::optional<double>>(2, 2.0)));
}

TEST_F(RetryTest, OffTheMainThreadLaterAttemptsRunOnRetryQueue)
{
    Record record;
    std::mutex mutex;
    QStringList labels;
    std::weak_ptr<Retry> weak;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        auto retry = Retry::create(30, Retry::Strategy::delay(2.0),
                                   [&]() -> std::optional<Error> {
                                       std::lock_guard lock(mutex);
                                       labels.append(log::currentQueueLabel());
                                       return attemptError(++record.attempts);
                                   },
                                   clock);
        // The first attempt ran here, before the constructor returned.
        EXPECT_EQ(record.attempts, 1);
        retry->finalCatch(finalHandler(record));
        // The caller may let go: pending attempts keep the object.
        weak = retry;
    }));
    worker->start();
    worker->wait();

    runToEnd(record, [&] { return record.finalCalls > 0; }, 2s);
    EXPECT_EQ(record.attempts, 30);
    EXPECT_EQ(record.finalCalls, 1);
    EXPECT_EQ(record.finalCode, 30);
    EXPECT_TRUE(record.finalOnRetryQueue);
    std::lock_guard lock(mutex);
    ASSERT_EQ(labels.size(), 30);
    EXPECT_NE(labels.first(), QLatin1String(Retry::QueueLabel));
    EXPECT_EQ(labels.count(QLatin1String(Retry::QueueLabel)), 29);
    // Once nothing is pending, nothing keeps the object.
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }));
}

TEST_F(RetryTest, OffTheMainThreadLateRegistrationAnswersFromTheQueue)
{
    Record record;
    std::shared_ptr<Retry> retry;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        retry = Retry::create(2, Retry::Strategy::immediate(), operation(record), clock);
    }));
    worker->start();
    worker->wait();
    ASSERT_TRUE(test::waitUntil([&] { return clock->activeTimerCount() == 1; }));
    clock->advance(0ms);
    ASSERT_TRUE(test::waitUntil([&] { return record.attempts == 2; }));

    retry->finalCatch(finalHandler(record))->finally([&] { ++record.deferCalls; });
    ASSERT_TRUE(test::waitUntil([&] { return record.finalCalls == 1 && record.deferCalls == 1; }));
    EXPECT_EQ(record.finalCode, 2);
    EXPECT_TRUE(record.finalOnRetryQueue);
    retry.reset();
}

// A helper program may speak to its parent over its standard output: the object's end leaves
// nothing there.
TEST_F(RetryTest, ReleaseWritesNothingToStandardOutput)
{
    Record record;
    std::weak_ptr<Retry> weak;
    testing::internal::CaptureStdout();
    {
        auto retry = Retry::create(1, Retry::Strategy::immediate(), operation(record, 1), clock);
        weak = retry;
    }
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(written, "");
}

} // namespace
