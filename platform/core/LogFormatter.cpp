#include "LogFormatter.h"

#include <atomic>
#include <climits>

#include <unistd.h>

namespace ferrow::log {

namespace {

// Qt's spelling of "yyyy-MM-dd HH:mm:ss.SSS".
const QString &timestampFormat()
{
    static const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    return format;
}

QString lastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

LogFormatter::LogFormatter()
    : LogFormatter(false)
{
}

LogFormatter::LogFormatter(bool disabledTimestamp)
    : m_disabledTimestamp(disabledTimestamp)
{
}

QString LogFormatter::formatLogMessage(const LogMessage &message) const
{
    QString line;
    line.reserve(64 + message.message.size());
    if (!m_disabledTimestamp) {
        line += message.timestamp.toLocalTime().toString(timestampFormat());
        line += QLatin1Char(' ');
    }
    line += QLatin1Char('[');
    line += levelLetter(message.flag);
    line += QLatin1String("] [");
    line += message.queueLabel;
    line += QLatin1String("] [");
    line += lastPathComponent(message.file);
    line += QLatin1Char(':');
    line += QString::number(message.line);
    if (dynamicLevel() != LevelDebug) {
        line += QLatin1Char(' ');
        line += message.function.isEmpty() ? QStringLiteral("NO FUNCTION") : message.function;
    }
    line += QLatin1String("] ");
    line += message.message;
    line += QLatin1Char(' ');
    return line;
}

QString levelLetter(unsigned flag)
{
    switch (flag) {
    case Error:
        return QStringLiteral("E");
    case Warning:
        return QStringLiteral("W");
    case Info:
        return QStringLiteral("I");
    case Debug:
        return QStringLiteral("D");
    case Verbose:
        return QStringLiteral("V");
    default:
        return QStringLiteral("U");
    }
}

int threadLogNumber()
{
    // The process's main thread is the one whose thread id is the process id; it is 1 no matter
    // which thread asks first. Every other thread draws the next number on first use.
    static std::atomic<int> next{2};
    thread_local int number = 0;
    if (number == 0) {
        if (gettid() == getpid()) {
            number = 1;
        } else {
            int drawn = next.load(std::memory_order_relaxed);
            do {
                if (drawn == INT_MAX)
                    return -1;
            } while (!next.compare_exchange_weak(drawn, drawn + 1, std::memory_order_relaxed));
            number = drawn;
        }
    }
    return number;
}

} // namespace ferrow::log
