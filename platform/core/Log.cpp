#include "Log.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <thread>

namespace ferrow::log {

namespace {

struct Registration
{
    std::shared_ptr<Logger> logger;
    unsigned mask;
};

// The registered loggers and the lock over them, like the logging queue below, are made on first
// use and never destroyed: a thread that is never joined (a pool thread blocked on the network,
// which must not hold up the program's end) may write a line at any point of the end, after the
// program's statics are gone. What they hold is drained and flushed at exit instead
// (finishAtExit).
struct Registry
{
    std::mutex mutex;
    std::vector<Registration> loggers;
};

Registry &registry()
{
    static auto *const shared = new Registry;
    return *shared;
}

std::atomic<unsigned> g_dynamicLevel{LevelAll};
std::atomic<bool> g_asynchronous{false};
thread_local QString t_queueLabel;

void deliver(const LogMessage &message)
{
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto &r : shared.loggers) {
        if (message.flag & r.mask)
            r.logger->logMessage(message);
    }
}

void flushLoggers()
{
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto &r : shared.loggers)
        r.logger->flush();
}

// The logging thread: delivers queued messages in the order they were written. A synchronous
// message that arrives while others are queued joins the queue and its writer waits for it,
// so lines never overtake each other.
class LogQueue
{
public:
    // Never destroyed, and its thread never stopped (see Registry).
    static LogQueue &shared()
    {
        static auto *const queue = new LogQueue;
        return *queue;
    }

    // Answers the ticket of the queued message.
    std::uint64_t enqueue(const LogMessage &message)
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_pending.push_back(message);
        const std::uint64_t ticket = ++m_enqueued;
        m_wake.notify_all();
        return ticket;
    }

    void waitFor(std::uint64_t ticket)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_delivered >= ticket; });
    }

    void drain()
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t ticket = m_enqueued;
        m_done.wait(lock, [&] { return m_delivered >= ticket; });
    }

    bool isIdle()
    {
        std::lock_guard lock(m_mutex);
        return m_delivered == m_enqueued;
    }

private:
    void run()
    {
        setCurrentQueueLabel(QStringLiteral("ferrow.log"));
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_pending.empty(); });
            LogMessage message = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            deliver(message);
            lock.lock();
            ++m_delivered;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<LogMessage> m_pending;
    std::uint64_t m_enqueued = 0;
    std::uint64_t m_delivered = 0;
    std::thread m_thread;
};

std::atomic<bool> g_queueStarted{false};
// Set once the program ends: from then on each line is written and flushed before its call
// returns, since nothing flushes the loggers after finishAtExit.
std::atomic<bool> g_exiting{false};

bool hasLoggers()
{
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    return !shared.loggers.empty();
}

// Runs when the program ends (a return from main, or exit()), before the statics made ahead of
// the first logger are destroyed: what is queued reaches the loggers, and they write it out.
void finishAtExit()
{
    g_exiting.store(true);
    flushAll();
}

} // namespace

void addLogger(std::shared_ptr<Logger> logger, unsigned levelMask)
{
    [[maybe_unused]] static const bool flushedAtExit = std::atexit(finishAtExit) == 0;
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.loggers.push_back({std::move(logger), levelMask});
}

void removeLogger(const std::shared_ptr<Logger> &logger)
{
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.loggers, [&](const Registration &r) { return r.logger == logger; });
}

void removeAllLoggers()
{
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.loggers.clear();
}

void flushAll()
{
    drainQueue();
    flushLoggers();
}

unsigned dynamicLevel()
{
    return g_dynamicLevel.load(std::memory_order_relaxed);
}

void setDynamicLevel(unsigned levelMask)
{
    g_dynamicLevel.store(levelMask, std::memory_order_relaxed);
}

QString currentQueueLabel()
{
    if (!t_queueLabel.isEmpty())
        return t_queueLabel;
    QThread *thread = QThread::currentThread();
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread == app->thread())
        return QStringLiteral("main");
    if (thread && !thread->objectName().isEmpty())
        return thread->objectName();
    return threadIdLabel();
}

QString threadIdLabel()
{
    return QStringLiteral("thread-%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16);
}

void setCurrentQueueLabel(const QString &label)
{
    t_queueLabel = label;
}

bool asynchronousLogging()
{
    return g_asynchronous.load(std::memory_order_relaxed);
}

void setAsynchronousLogging(bool enabled)
{
    g_asynchronous.store(enabled, std::memory_order_relaxed);
}

void log(bool asynchronous, const LogMessage &message)
{
    if ((message.flag & dynamicLevel()) == 0 || !hasLoggers())
        return;
    if (asynchronous) {
        g_queueStarted.store(true, std::memory_order_release);
        LogQueue &queue = LogQueue::shared();
        const std::uint64_t ticket = queue.enqueue(message);
        // Queued after finishAtExit began to drain (the queue's lock orders the two): the line
        // is this writer's to see written out.
        if (g_exiting.load()) {
            queue.waitFor(ticket);
            flushLoggers();
        }
        return;
    }
    if (g_queueStarted.load(std::memory_order_acquire) && !LogQueue::shared().isIdle()) {
        LogQueue &queue = LogQueue::shared();
        queue.waitFor(queue.enqueue(message));
    } else {
        deliver(message);
    }
    if (g_exiting.load())
        flushLoggers();
}

void write(unsigned flag, const char *file, unsigned line, const char *function, const QString &message)
{
    if ((flag & dynamicLevel()) == 0 || !hasLoggers())
        return;
    LogMessage msg;
    msg.flag = flag;
    msg.timestamp = QDateTime::currentDateTime();
    msg.queueLabel = currentQueueLabel();
    msg.file = QString::fromUtf8(file ? file : "");
    msg.line = line;
    msg.function = QString::fromUtf8(function ? function : "");
    msg.message = message;
    log(flag != Error && asynchronousLogging(), msg);
}

void write(unsigned flag, const char *file, unsigned line, const char *function, QStringView tag,
           const QString &message)
{
    if ((flag & dynamicLevel()) == 0 || !hasLoggers())
        return;
    QString text;
    text.reserve(tag.size() + message.size());
    text.append(tag).append(message);
    write(flag, file, line, function, text);
}

void drainQueue()
{
    if (g_queueStarted.load(std::memory_order_acquire))
        LogQueue::shared().drain();
}

namespace {

QtMessageHandler g_previousQtHandler = nullptr;
std::once_flag g_qtHandlerOnce;

unsigned flagForQtMessage(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return Debug;
    case QtInfoMsg:
        return Info;
    case QtWarningMsg:
        return Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return Error;
    }
    return Warning;
}

void forwardQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // A logger that itself makes Qt complain must not loop back here.
    static thread_local bool forwarding = false;
    if (!forwarding) {
        forwarding = true;
        write(flagForQtMessage(type), context.file, context.line > 0 ? unsigned(context.line) : 0u,
              context.function, QStringLiteral("[Qt] ") + text);
        if (type == QtFatalMsg)
            flushAll();
        forwarding = false;
    }
    if (g_previousQtHandler)
        g_previousQtHandler(type, context, text);
}

} // namespace

void installQtMessageHandler()
{
    std::call_once(g_qtHandlerOnce, [] { g_previousQtHandler = qInstallMessageHandler(forwardQtMessage); });
}

void CapturingLogger::logMessage(const LogMessage &message)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
}

std::vector<LogMessage> CapturingLogger::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

int CapturingLogger::count(unsigned flag) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_messages.begin(), m_messages.end(),
                             [flag](const LogMessage &m) { return m.flag == flag; }));
}

bool CapturingLogger::contains(const QString &text) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [&](const LogMessage &m) { return m.message.contains(text); });
}

bool CapturingLogger::hasMessage(unsigned flag, const QString &message) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [&](const LogMessage &m) { return m.flag == flag && m.message == message; });
}

void CapturingLogger::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

ScopedLogCapture::ScopedLogCapture(unsigned levelMask)
    : m_logger(std::make_shared<CapturingLogger>())
{
    addLogger(m_logger, levelMask);
}

ScopedLogCapture::~ScopedLogCapture()
{
    removeLogger(m_logger);
}

} // namespace ferrow::log
