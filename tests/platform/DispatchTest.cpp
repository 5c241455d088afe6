#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/ProcessLauncher.h"
#include "core/SerialQueue.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace ferrow;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnOneThreadWithItsLabel)
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<QThread *> threads;
    std::atomic<bool> done = false;
    {
        SerialQueue queue(QStringLiteral("FileUploadJob.serialQueue"));
        log::ScopedLogCapture capture;
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
        }
        queue.async([&] { LOG_INFO(QStringLiteral("[Test] from the queue")); });
        queue.sync([&] { EXPECT_TRUE(queue.isCurrent()); });
        EXPECT_FALSE(queue.isCurrent());

        ASSERT_EQ(capture.logger().messages().size(), 1u);
        EXPECT_EQ(capture.logger().messages()[0].queueLabel, QStringLiteral("FileUploadJob.serialQueue"));
        queue.async([&] { done = true; });
    }
    // Destroying the queue ran everything submitted before.
    EXPECT_TRUE(done);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    for (QThread *thread : threads)
        EXPECT_EQ(thread, threads.front());
    EXPECT_NE(threads.front(), QThread::currentThread());
}

TEST(SerialQueue, SyncFromItsOwnTaskRunsInline)
{
    SerialQueue queue(QStringLiteral("q"));
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

// A program returns from main while a queue kept for the process is at work: the queue ends with
// the application, before it is gone, and the program ends normally. Before, its thread went on
// delivering events while the application was destroyed, and one now and then crashed reading
// it. A few runs: each one shows it.
TEST(SerialQueue, NoQueueOutlivesTheApplication)
{
    for (int run = 0; run < 5; ++run) {
        ProcessRequest request;
        request.program = QStringLiteral(FERROW_QUEUE_EXIT_HELPER);
        const ProcessResult result = QtProcessLauncher().run(request);
        ASSERT_TRUE(result.succeeded()) << "run " << run << ": exit code " << result.exitCode
                                        << (result.crashed ? ", crashed: " : ": ") << result.standardError.toStdString();
    }
}

TEST(SerialQueue, AfterRunsLaterOnTheQueue)
{
    SerialQueue queue(QStringLiteral("q.after"));
    std::atomic<bool> ranOnQueue = false;
    std::atomic<bool> ran = false;
    queue.after(20ms, [&] {
        ranOnQueue = queue.isCurrent();
        ran = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranOnQueue);
}

TEST(Dispatch, MainHopsToTheMainThreadLater)
{
    SerialQueue queue(QStringLiteral("q.main"));
    std::atomic<bool> onMain = false;
    std::atomic<bool> ran = false;
    queue.async([&] {
        dispatchMain([&] {
            onMain = isMainThread();
            ran = true;
        });
    });
    EXPECT_TRUE(test::waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);

    // Queued even from the main thread: the caller finishes first.
    bool later = false;
    dispatchMain([&] { later = true; });
    EXPECT_FALSE(later);
    EXPECT_TRUE(test::waitUntil([&] { return later; }));
}

TEST(Dispatch, MainSyncAndAfterRunOnTheMainThread)
{
    SerialQueue queue(QStringLiteral("q.sync"));
    std::atomic<bool> syncOnMain = false;
    std::atomic<bool> afterOnMain = false;
    std::atomic<bool> afterRan = false;
    queue.async([&] {
        dispatchMainSync([&] { syncOnMain = isMainThread(); });
        dispatchMainAfter(10ms, [&] {
            afterOnMain = isMainThread();
            afterRan = true;
        });
    });
    EXPECT_TRUE(test::waitUntil([&] { return afterRan.load(); }));
    EXPECT_TRUE(syncOnMain);
    EXPECT_TRUE(afterOnMain);
}

// dispatchTo and dispatchToAfter: the work runs later on the context's thread, and not at all
// once the context is gone.
TEST(Dispatch, ToContextRunsOnItsThreadAndIsDroppedWhenItIsGone)
{
    using Hop = std::function<void(QObject *, std::function<void()>)>;
    const struct
    {
        const char *name;
        Hop hop;
    } hops[] = {
        {"dispatchTo", [](QObject *context, std::function<void()> fn) { dispatchTo(context, std::move(fn)); }},
        {"dispatchToAfter",
            [](QObject *context, std::function<void()> fn) { dispatchToAfter(context, 10ms, std::move(fn)); }},
    };
    for (const auto &h : hops) {
        SerialQueue queue(QStringLiteral("q.context"));
        std::atomic<bool> onQueue = false;
        std::atomic<bool> ran = false;
        // Asked from the main thread, for the queue's thread.
        h.hop(queue.context(), [&] {
            onQueue = queue.isCurrent();
            ran = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return ran.load(); })) << h.name;
        EXPECT_TRUE(onQueue) << h.name;

        bool dropped = true;
        auto *context = new QObject;
        h.hop(context, [&] { dropped = false; });
        delete context;
        // A marker handed over the same way after the call shows the call had its chance to run.
        bool marker = false;
        h.hop(QCoreApplication::instance(), [&] { marker = true; });
        EXPECT_TRUE(test::waitUntil([&] { return marker; })) << h.name;
        EXPECT_TRUE(dropped) << h.name;
    }
}

namespace {

class SignalReporter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void reported(int value);
};

} // namespace

// A signal emitted on another thread reaches the context's thread with its arguments, in order,
// later; nothing reaches a context that is gone.
TEST(Dispatch, SignalRunsOnTheContextsThreadInOrderUntilItIsGone)
{
    SerialQueue queue(QStringLiteral("q.signal"));
    SignalReporter reporter;
    std::vector<int> seen;
    bool onMain = true;
    QObject context;
    dispatchSignal(&reporter, &SignalReporter::reported, &context, [&](int value) {
        onMain = onMain && isMainThread();
        seen.push_back(value);
    });
    queue.sync([&] {
        Q_EMIT reporter.reported(1);
        Q_EMIT reporter.reported(2);
    });
    // Emitted on this thread too, it runs later.
    Q_EMIT reporter.reported(3);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(test::waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(onMain);

    bool reached = false;
    auto *gone = new QObject;
    dispatchSignal(&reporter, &SignalReporter::reported, gone, [&](int) { reached = true; });
    Q_EMIT reporter.reported(4);
    delete gone;
    bool marker = false;
    dispatchMain([&] { marker = true; });
    EXPECT_TRUE(test::waitUntil([&] { return marker; }));
    EXPECT_FALSE(reached);
}

TEST(Dispatch, ToSyncRunsOnTheContextsThreadAndWaits)
{
    SerialQueue queue(QStringLiteral("q.tosync"));
    bool onQueue = false;
    dispatchToSync(queue.context(), [&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue); // seen at once: the call waited

    // On the context's own thread it runs inline; queued, it would wait for itself.
    bool inner = false;
    queue.sync([&] { dispatchToSync(queue.context(), [&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

// Work on the background pool may block: more tasks than the machine has cores all run at once,
// each waiting until every one has started. A pool of a fixed size would leave the last ones
// waiting behind the first.
TEST(Dispatch, BackgroundWorkRunsAtOnceHoweverMuchOfItBlocks)
{
    const int tasks = QThread::idealThreadCount() + 2;
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int passed = 0;
        std::vector<QThread *> threads;
    };
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < tasks; ++i) {
        dispatchBackground([gate, tasks] {
            std::unique_lock lock(gate->mutex);
            ++gate->started;
            gate->threads.push_back(QThread::currentThread());
            gate->changed.notify_all();
            // Bounded, so that a pool that does not grow fails the test instead of hanging it.
            if (gate->changed.wait_for(lock, ferrow::test::scaled(60s), [&] { return gate->started == tasks; }))
                ++gate->passed;
            gate->changed.notify_all();
        });
    }
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, ferrow::test::scaled(120s), [&] { return gate->started == tasks && gate->passed == tasks; }))
        << gate->started << " started, " << gate->passed << " passed";
    for (QThread *thread : gate->threads)
        EXPECT_NE(thread, QThread::currentThread());
}

// Its log lines carry the thread's id, as those of a thread of its own did, not the name Qt gives
// every pooled thread.
TEST(Dispatch, BackgroundWorkLogsUnderItsThreadsId)
{
    log::ScopedLogCapture capture;
    std::atomic<bool> ran = false;
    dispatchBackground([&] {
        LOG_INFO(QStringLiteral("[Test] from the background"));
        ran = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return ran.load(); }));
    ASSERT_EQ(capture.logger().messages().size(), 1u);
    EXPECT_TRUE(capture.logger().messages()[0].queueLabel.startsWith(QStringLiteral("thread-")))
        << capture.logger().messages()[0].queueLabel.toStdString();
}

// A pool thread belongs, as a Qt object, to the thread that started it, and that thread may have
// ended when the pool thread takes its next work. Nothing of the work's start may read the ended
// thread's memory: here the starting thread runs on a stack of the test's own, unmapped once it
// ended, as the system does with the stacks it does not keep for new threads.
TEST(Dispatch, BackgroundWorkRunsOnThreadsWhoseStarterHasEnded)
{
    constexpr int Tasks = 64; // more than the pool keeps idle, so that the starter starts threads
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int ended = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const auto blockUntilOpen = [gate] {
        std::unique_lock lock(gate->mutex);
        ++gate->started;
        gate->changed.notify_all();
        gate->changed.wait_for(lock, ferrow::test::scaled(60s), [&] { return gate->open; });
        ++gate->ended;
        gate->changed.notify_all();
    };

    constexpr size_t StackSize = 1 << 20;
    void *stack = ::mmap(nullptr, StackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack, StackSize), 0);
    std::function<void()> startAll = [&] {
        for (int i = 0; i < Tasks; ++i)
            dispatchBackground(blockUntilOpen);
    };
    pthread_t starter;
    ASSERT_EQ(pthread_create(&starter, &attributes, [](void *work) -> void * {
        (*static_cast<std::function<void()> *>(work))();
        return nullptr;
    }, &startAll), 0);
    pthread_attr_destroy(&attributes);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, ferrow::test::scaled(60s), [&] { return gate->started == Tasks; }));
    }
    pthread_join(starter, nullptr);
    ::munmap(stack, StackSize);
    {
        std::unique_lock lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
        ASSERT_TRUE(gate->changed.wait_for(lock, ferrow::test::scaled(60s), [&] { return gate->ended == Tasks; }));
    }

    // Every idle thread of the pool, those the ended thread started among them, takes work again.
    log::ScopedLogCapture capture;
    auto again = std::make_shared<Gate>();
    for (int i = 0; i < Tasks; ++i) {
        dispatchBackground([again] {
            LOG_INFO(QStringLiteral("[Test] on a thread of the pool"));
            std::unique_lock lock(again->mutex);
            ++again->started;
            again->changed.notify_all();
            again->changed.wait_for(lock, ferrow::test::scaled(60s), [&] { return again->started == Tasks; });
        });
    }
    std::unique_lock lock(again->mutex);
    EXPECT_TRUE(again->changed.wait_for(lock, ferrow::test::scaled(60s), [&] { return again->started == Tasks; }));
}

#include "DispatchTest.moc"
