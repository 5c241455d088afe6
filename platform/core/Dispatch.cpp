#include "Dispatch.h"

#include "Log.h"
#include "ThreadHandOver.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <limits>

namespace ferrow {

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void dispatchMain(std::function<void()> fn)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, handover::Carried(std::move(fn)), Qt::QueuedConnection);
}

void dispatchMainSync(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    dispatchToSync(app, fn);
}

void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        dispatchToAfter(app, delay, std::move(fn));
}

void dispatchToAfter(QObject *context, std::chrono::milliseconds delay, std::function<void()> fn)
{
    if (!context)
        return;
    // The timer must be started on the context's thread so that it fires there.
    auto start = [delay, fn = std::move(fn), context]() mutable {
        QTimer::singleShot(delay, context, std::move(fn));
    };
    if (QThread::currentThread() == context->thread())
        start();
    else
        QMetaObject::invokeMethod(context, handover::Carried(std::move(start)), Qt::QueuedConnection);
}

void dispatchTo(QObject *context, std::function<void()> fn)
{
    if (!context)
        return;
    // A queued call posted to `context` is removed with it when the object is destroyed.
    QMetaObject::invokeMethod(context, handover::Carried(std::move(fn)), Qt::QueuedConnection);
}

void dispatchToSync(QObject *context, const std::function<void()> &fn)
{
    if (!context)
        return;
    if (QThread::currentThread() == context->thread()) {
        fn();
        return;
    }
    const char ran = 0;
    QMetaObject::invokeMethod(context, handover::Carried(std::ref(fn), &ran), Qt::BlockingQueuedConnection);
    handover::acquire(&ran);
}

void dispatchBackground(std::function<void()> fn)
{
    // Never deleted: deleting a pool waits for its work, and nothing should wait for this work
    // at exit.
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::numeric_limits<int>::max());
        return created;
    }();
    handover::startInPool(*pool, [fn = std::move(fn)] {
        // Qt names its pool threads "Thread (pooled)"; their log lines carry the thread's id
        // instead, as they did on a thread of its own. The label is the thread's own: its QThread
        // object is not renamed, since it belongs to the thread that started it, and a write of
        // one of its properties reads that thread's memory, gone if the thread has ended.
        log::setCurrentQueueLabel(log::threadIdLabel());
        fn();
    });
}

} // namespace ferrow
