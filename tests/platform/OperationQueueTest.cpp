/*
 * Checks how many operations a queue runs at once, in what order, and what cancelling, suspending
 * or destroying it does to those that wait and those that run. The tests hold operations with a
 * gate, a cancel flag or an operation that finishes on command, so the state in between can be
 * read without fixed delays. What the workers write is atomic, guarded by a mutex, or read only
 * after the queue has been waited for.
 */
#include "core/OperationQueue.h"

#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace ferrow;

namespace {

// Lets a test hold operations inside main() until it opens the gate.
class Gate
{
public:
    // Counts itself in before it blocks, so a test can poll waiting() to learn that an operation
    // is inside its body. The gate never closes again, so later callers pass straight through.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_condition.notify_all();
        m_condition.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_condition.notify_all();
    }
    int waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
    int m_waiting = 0;
};

// Finishes when told to, after main() has returned, like an operation waiting for a reply.
class AsyncOperation : public Operation
{
public:
    // The return of main() is then not the end of the operation; it stays executing until finish()
    // is called.
    bool isAsynchronous() const override { return true; }
    void complete() { finish(); }
    std::atomic<bool> started = false;

protected:
    void main() override { started = true; }
};

} // namespace

class OperationQueueWidth : public ::testing::TestWithParam<int>
{
};

TEST_P(OperationQueueWidth, RunsAtMostItsWidthAtOnce)
{
    const int width = GetParam();
    OperationQueue queue(QStringLiteral("width"), width);
    Gate gate;
    std::atomic<int> running = 0;
    std::atomic<int> peak = 0;
    std::atomic<int> finished = 0;
    for (int i = 0; i < 12; ++i) {
        queue.addOperation([&] {
            const int now = ++running;
            // Raises peak to the largest number seen running together. A failed exchange loads the
            // current peak into seen, so the loop goes on only while now is larger: with now at 2
            // and a 3 stored meanwhile, it stops.
            int seen = peak;
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            gate.wait();
            --running;
            ++finished;
        });
    }
    // The queue fills exactly its width and no more.
    EXPECT_TRUE(test::waitUntil([&] { return gate.waiting() == width; }));
    // Running operations count as well as waiting ones: at width 3, three are at the gate and nine
    // wait.
    EXPECT_EQ(queue.operationCount(), 12);
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(finished, 12);
    EXPECT_EQ(peak, width);
    EXPECT_EQ(queue.operationCount(), 0);
}

// Even the widest, 10, is below the 12 operations added, so some have to wait at each width.
INSTANTIATE_TEST_SUITE_P(Widths, OperationQueueWidth, ::testing::Values(1, 3, 10));

TEST(OperationQueue, WidthOneRunsInOrder)
{
    OperationQueue queue(QStringLiteral("serial"), 1);
    // Needs no lock: at width 1 the pushes do not overlap, and the test reads it only after the
    // wait.
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        queue.addOperation([&order, i] { order.push_back(i); });
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(OperationQueue, CancelledWaitingOperationsNeverRunButComplete)
{
    OperationQueue queue(QStringLiteral("cancel"), 1);
    Gate gate;
    std::atomic<int> bodies = 0;
    std::atomic<int> completions = 0;
    auto first = std::make_shared<BlockOperation>([&](const Operation &op) {
        gate.wait();
        // A running operation sees the flag and may stop early.
        EXPECT_TRUE(op.isCancelled());
        ++bodies;
    });
    first->setCompletion([&] { ++completions; });
    queue.addOperation(first);
    std::vector<std::shared_ptr<Operation>> waiting;
    for (int i = 0; i < 5; ++i) {
        auto op = std::make_shared<BlockOperation>([&] { ++bodies; });
        op->setCompletion([&] { ++completions; });
        waiting.push_back(op);
        queue.addOperation(op);
    }
    // Without this wait the first operation might not have started when cancelAll() comes, and
    // would then be finished without running, like the other five.
    EXPECT_TRUE(test::waitUntil([&] { return gate.waiting() == 1; }));

    queue.cancelAll();
    // Waiting operations finish at once, without a worker, while the first still runs.
    EXPECT_EQ(completions, 5);
    EXPECT_EQ(queue.operationCount(), 1);
    for (const auto &op : waiting) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }

    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    // Only the first body ran, but the completion is called for all six, cancelled or not.
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(completions, 6);
}

TEST(OperationQueue, AsynchronousOperationHoldsItsSlotUntilItFinishes)
{
    OperationQueue queue(QStringLiteral("async"), 1);
    auto async = std::make_shared<AsyncOperation>();
    std::atomic<bool> secondRan = false;
    queue.addOperation(async);
    queue.addOperation([&] { secondRan = true; });

    EXPECT_TRUE(test::waitUntil([&] { return async->started.load(); }));
    // main() only sets started and returns, so an operation still executing here, with the second
    // one not run, shows that the slot is held beyond main().
    EXPECT_TRUE(async->isExecuting());
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(queue.operationCount(), 2);

    async->complete();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(async->isFinished());
}

TEST(OperationQueue, SuspendedQueueStartsNothingAndCountIsSignalled)
{
    OperationQueue queue(QStringLiteral("suspend"), 2);
    std::vector<int> counts;
    std::mutex mutex;
    // Connected without a context object, the lambda runs on whichever thread emits the signal,
    // hence the mutex.
    QObject::connect(&queue, &OperationQueue::operationCountChanged, [&](int count) {
        std::lock_guard lock(mutex);
        counts.push_back(count);
    });
    // Suspended before anything is added, so both operations are counted together and the maximum
    // of 2 does not depend on how fast a worker starts.
    queue.setSuspended(true);
    std::atomic<int> ran = 0;
    queue.addOperation([&] { ++ran; });
    queue.addOperation([&] { ++ran; });
    EXPECT_EQ(queue.operationCount(), 2);
    EXPECT_EQ(ran, 0);

    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 2);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(counts.empty());
    // The signal for the last operation has to come before the wait above returns, or the last
    // count here would still be 1.
    EXPECT_EQ(counts.back(), 0);
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 2);
}

TEST(OperationQueue, DestroyingTheQueueCancelsWhatWaitsAndWaitsForWhatRuns)
{
    // These are declared outside the block to outlive the queue, as operations and completions
    // still write them while it is destroyed.
    std::atomic<bool> firstStarted = false;
    std::atomic<bool> firstReturned = false;
    std::atomic<int> waitingRan = 0;
    std::atomic<int> completions = 0;
    {
        OperationQueue queue(QStringLiteral("teardown"), 1);
        queue.addOperation(std::make_shared<BlockOperation>([&](const Operation &op) {
            firstStarted = true;
            // Ends only once cancelled, so a destructor that waited without cancelling first would
            // hang here.
            while (!op.isCancelled())
                QThread::msleep(1);
            firstReturned = true;
        }));
        for (int i = 0; i < 3; ++i) {
            auto op = std::make_shared<BlockOperation>([&] { ++waitingRan; });
            op->setCompletion([&] { ++completions; });
            queue.addOperation(op);
        }
        EXPECT_TRUE(test::waitUntil([&] { return firstStarted.load(); }));
    }
    // Read without polling, since the destructor returns only after the running operation has.
    EXPECT_TRUE(firstReturned);
    EXPECT_EQ(waitingRan, 0);
    EXPECT_EQ(completions, 3);
}
