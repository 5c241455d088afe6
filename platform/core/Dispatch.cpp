#include "Dispatch.h"

#include "ThreadHandOver.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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
    if (!app || isMainThread()) {
        fn();
        return;
    }
    const char ran = 0;
    QMetaObject::invokeMethod(app, handover::Carried(std::ref(fn), &ran), Qt::BlockingQueuedConnection);
    handover::acquire(&ran);
}

void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The timer must be started on the main thread so that it fires there.
    auto start = [delay, fn = std::move(fn), app]() mutable {
        QTimer::singleShot(delay, app, std::move(fn));
    };
    if (isMainThread())
        start();
    else
        QMetaObject::invokeMethod(app, handover::Carried(std::move(start)), Qt::QueuedConnection);
}

void dispatchTo(QObject *context, std::function<void()> fn)
{
    if (!context)
        return;
    // A queued call posted to `context` is removed with it when the object is destroyed.
    QMetaObject::invokeMethod(context, handover::Carried(std::move(fn)), Qt::QueuedConnection);
}

} // namespace ferrow
