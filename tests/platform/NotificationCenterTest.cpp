/*
 * Checks which observers a post reaches, on which thread their handlers run and when an
 * observation ends. A post is matched by name and by sending object, where an observer's empty
 * name or missing object accepts anything. By default a handler runs inside post(), so its effect
 * can be read on the next line; with ContextThread it goes through the event loop of the context's
 * thread, and the test has to wait for it.
 */
#include "core/NotificationCenter.h"
#include "core/SerialQueue.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace ferrow;

TEST(NotificationCenter, DeliversByNameAndObjectOnThePosterThread)
{
    NotificationCenter center;
    QObject context;
    // Only the addresses of job and otherJob matter: they stand for two senders.
    int job = 0;
    int otherJob = 0;
    QStringList seen;
    QThread *thread = nullptr;
    center.addObserver(QStringLiteral("com.brindlecove.Ferrow.finishUploadJob"), &context, [&](const Notification &n) {
        // A post without user info leaves nothing behind the colon, as the second expected entry
        // shows.
        seen << n.name + QLatin1Char(':') + n.userInfo.value(QStringLiteral("k")).toString();
        thread = QThread::currentThread();
    });
    int fromJob = 0;
    center.addObserver(QStringLiteral("com.brindlecove.Ferrow.finishUploadJob"), &context,
                       [&](const Notification &) { ++fromJob; }, NotificationCenter::Delivery::PosterThread, &job);
    int everything = 0;
    center.addObserver(QString(), &context, [&](const Notification &) { ++everything; });

    center.post(QStringLiteral("com.brindlecove.Ferrow.finishUploadJob"), &job, {{QStringLiteral("k"), QStringLiteral("v")}});
    center.post(QStringLiteral("com.brindlecove.Ferrow.finishUploadJob"), &otherJob);
    center.post(QStringLiteral("com.brindlecove.Ferrow.appendUploadJob"));

    // Delivered inside post().
    EXPECT_EQ(seen, (QStringList{QStringLiteral("com.brindlecove.Ferrow.finishUploadJob:v"),
                                 QStringLiteral("com.brindlecove.Ferrow.finishUploadJob:")}));
    EXPECT_EQ(thread, QThread::currentThread());
    EXPECT_EQ(fromJob, 1);
    // The observer with the empty name gets all three posts, including the append one that no
    // other observer asked for.
    EXPECT_EQ(everything, 3);
}

TEST(NotificationCenter, ObservationsEndByTokenOrWithTheirContext)
{
    NotificationCenter center;
    int count = 0;
    // With no context, only the token can end this observation; the next one ends when its context
    // is deleted.
    auto token = center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { ++count; });
    auto *context = new QObject;
    center.addObserver(QStringLiteral("n"), context, [&](const Notification &) { ++count; });
    EXPECT_EQ(center.observerCount(), 2);
    center.post(QStringLiteral("n"));
    EXPECT_EQ(count, 2);

    center.removeObserver(token);
    delete context;
    EXPECT_EQ(center.observerCount(), 0);
    center.post(QStringLiteral("n"));
    EXPECT_EQ(count, 2);
}

TEST(NotificationCenter, HandlersMayRemoveOthersDuringAPost)
{
    NotificationCenter center;
    int second = 0;
    // Declared before the first handler, which captures it by reference and reads it only during
    // the post, when the second addObserver() has filled it.
    ObserverToken secondToken;
    center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { center.removeObserver(secondToken); });
    secondToken = center.addObserver(QStringLiteral("n"), nullptr, [&](const Notification &) { ++second; });
    center.post(QStringLiteral("n"));
    // The first handler runs first and removes the second before its turn, so a removal counts
    // even for a post already under way.
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ContextDeliveryRunsOnTheContextsQueue)
{
    NotificationCenter center;
    SerialQueue queue(QStringLiteral("observer.queue"));
    std::atomic<bool> onQueue = false;
    std::atomic<int> count = 0;
    center.addObserver(QStringLiteral("n"), queue.context(), [&](const Notification &) {
        // Stored before count is raised, so once the test sees a count of 1 it also sees this
        // value.
        onQueue = queue.isCurrent();
        ++count;
    }, NotificationCenter::Delivery::ContextThread);
    center.post(QStringLiteral("n"));
    EXPECT_TRUE(test::waitUntil([&] { return count == 1; }));
    EXPECT_TRUE(onQueue);

    // A context gone before delivery gets nothing.
    auto *context = new QObject;
    bool delivered = false;
    center.addObserver(QStringLiteral("m"), context, [&](const Notification &) { delivered = true; },
                       NotificationCenter::Delivery::ContextThread);
    center.post(QStringLiteral("m"));
    // Deleted before this thread's event loop runs again, so the delivery is still pending at this
    // point.
    delete context;
    bool marker = false;
    // The marker is queued on the same thread after the post, so once it has run, the delivery's
    // turn has passed. Checking delivered at once would prove nothing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { marker = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(test::waitUntil([&] { return marker; }));
    EXPECT_FALSE(delivered);
}
