#include "Log.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace ferrow::log {

namespace {

struct Registration
{
    std::shared_ptr<Logger> logger;
    unsigned mask;
};

std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<Registration> &registry()
{
    static std::vector<Registration> loggers;
    return loggers;
}

std::atomic<unsigned> g_dynamicLevel{LevelAll};
thread_local QString t_queueLabel;

} // namespace

void addLogger(std::shared_ptr<Logger> logger, unsigned levelMask)
{
    std::lock_guard lock(registryMutex());
    registry().push_back({std::move(logger), levelMask});
}

void removeLogger(const std::shared_ptr<Logger> &logger)
{
    std::lock_guard lock(registryMutex());
    auto &loggers = registry();
    std::erase_if(loggers, [&](const Registration &r) { return r.logger == logger; });
}

void removeAllLoggers()
{
    std::lock_guard lock(registryMutex());
    registry().clear();
}

void flushAll()
{
    std::lock_guard lock(registryMutex());
    for (const auto &r : registry())
        r.logger->flush();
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
    return QStringLiteral("thread-%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16);
}

void setCurrentQueueLabel(const QString &label)
{
    t_queueLabel = label;
}

void write(unsigned flag, const char *file, unsigned line, const char *function, const QString &message)
{
    if ((flag & dynamicLevel()) == 0)
        return;
    std::lock_guard lock(registryMutex());
    auto &loggers = registry();
    if (loggers.empty())
        return;
    LogMessage msg;
    msg.flag = flag;
    msg.timestamp = QDateTime::currentDateTime();
    msg.queueLabel = currentQueueLabel();
    msg.file = QString::fromUtf8(file ? file : "");
    msg.line = line;
    msg.function = QString::fromUtf8(function ? function : "");
    msg.message = message;
    for (const auto &r : loggers) {
        if (flag & r.mask)
            r.logger->logMessage(msg);
    }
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
