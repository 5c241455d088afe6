#include "SerialQueue.h"

#include "Log.h"
#include "ThreadHandOver.h"

#include <QThread>
#include <QTimer>

namespace ferrow {

namespace {
thread_local SerialQueue *t_currentQueue = nullptr;
}

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(m_label);
    m_context->moveToThread(m_thread);
    m_thread->start();
    // Runs before any task: the thread's identity for the logs and for isCurrent().
    async([this] {
        t_currentQueue = this;
        log::setCurrentQueueLabel(m_label);
    });
}

SerialQueue::~SerialQueue()
{
    if (isCurrent())
        qFatal("SerialQueue %s destroyed by one of its own tasks", qPrintable(m_label));
    // Tasks already submitted run before the thread quits: queued calls are delivered in order
    // and the deletion below is queued behind them. What the thread did last is seen here once
    // it has ended.
    const char ended = 0;
    QMetaObject::invokeMethod(m_context, handover::Carried([this] {
        delete m_context;
        m_context = nullptr;
        t_currentQueue = nullptr;
        QThread::currentThread()->quit();
    }, &ended), Qt::QueuedConnection);
    m_thread->wait();
    handover::acquire(&ended);
    delete m_thread;
}

void SerialQueue::async(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, handover::Carried(std::move(fn)), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    const char ran = 0;
    QMetaObject::invokeMethod(m_context, handover::Carried(std::ref(fn), &ran), Qt::BlockingQueuedConnection);
    handover::acquire(&ran);
}

void SerialQueue::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    async([this, delay, fn = std::move(fn)]() mutable {
        QTimer::singleShot(delay, m_context, std::move(fn));
    });
}

bool SerialQueue::isCurrent() const
{
    return t_currentQueue == this;
}

SerialQueue *SerialQueue::current()
{
    return t_currentQueue;
}

} // namespace ferrow
