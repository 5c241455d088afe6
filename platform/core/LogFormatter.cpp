#include "LogFormatter.h"

#include "DisplayText.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace ferrow::log {

namespace {

// "yyyy-MM-dd HH:mm:ss.SSS" in local time. Written with the C library, not QDateTime::toString:
// lines are still formatted while the program ends (Log.cpp), after Qt's own statics (its
// calendars) are gone, when Qt's formatting answers an empty text.
QString localTimestamp(const QDateTime &timestamp)
{
    if (!timestamp.isValid())
        return {};
    const qint64 msecs = timestamp.toMSecsSinceEpoch();
    const qint64 millisecond = ((msecs % 1000) + 1000) % 1000;
    const std::time_t seconds = std::time_t((msecs - millisecond) / 1000);
    std::tm local{};
    ::tzset();
    if (!::localtime_r(&seconds, &local))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(millisecond));
    return QString::fromLatin1(text);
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
        line += localTimestamp(message.timestamp);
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
    line += escapedForLine(message.message);
    line += QLatin1Char(' ');
    return line;
}

QString escapedForLine(const QString &text)
{
    const auto first = std::find_if(text.begin(), text.end(), isControlOrBidi);
    if (first == text.end())
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    escaped.append(QStringView(text.begin(), first));
    for (auto it = first; it != text.end(); ++it) {
        const char16_t c = it->unicode();
        if (!isControlOrBidi(*it)) {
            escaped += *it;
            continue;
        }
        switch (c) {
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return escaped;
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
