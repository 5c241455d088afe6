#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

// Logging of every Ferrow program.
//
// A file names its tag once, after its includes, and its lines take it from there:
//
//   FERROW_LOG_TAG("PusherService");
//   ...
//   TLOG_INFO(QStringLiteral("beginSubscribe"));                   // "[PusherService] beginSubscribe"
//   TLOG_WARN(QStringLiteral("%1 is not a string").arg(key));      // "[PusherService] ... is not a string"
//
// The tag is the file's class, so that it cannot drift from it when code moves. LOG_INFO & co.
// write their text as it is: lines with no tag, lines whose fixed wording carries another tag
// ("[StoneExecutor][execute]"), and headers, which have no tag of their own.
//
// A message carries its level flag, time stamp, the queue or thread label of the caller, the
// source position and the text. Loggers are registered with a level mask and receive every
// message whose flag is in their mask; each logger formats lines its own way (see
// LogFormatter). With no logger registered, messages go nowhere.
//
// Writing is synchronous unless asynchronous logging is switched on (the programs do so at
// start-up, see LogDestinations.h): then every message but an error is handed to a logging
// thread and the caller goes on at once. Errors are always written before the call returns,
// after everything queued ahead of them, so the line before a fatal stop is never lost.
//
// The registry, its loggers and the logging thread live until the process is gone: threads that
// are never joined may write while the program ends. When it ends (a return from main, or
// exit()), what is queued is handed to the loggers and flushed, and every line written after
// that is written and flushed before its call returns.

namespace ferrow::log {

// Message levels are bit flags; a logger's level is the set of flags it accepts.
enum Flag : unsigned {
    Error = 1,
    Warning = 2,
    Info = 4,
    Debug = 8,
    Verbose = 16,
};

// Level masks.
constexpr unsigned LevelOff = 0;
constexpr unsigned LevelError = Error;
constexpr unsigned LevelWarning = LevelError | Warning;
constexpr unsigned LevelInfo = LevelWarning | Info; // 7
constexpr unsigned LevelDebug = LevelInfo | Debug;  // 15
constexpr unsigned LevelVerbose = LevelDebug | Verbose;
constexpr unsigned LevelAll = 0xFFFFFFFFu;

struct LogMessage
{
    unsigned flag = Info;
    QDateTime timestamp;
    QString queueLabel;
    QString file;      // the source path as the compiler gave it
    unsigned line = 0;
    QString function;  // empty when there is none
    QString message;
};

// Loggers are called one message at a time, on the writing thread or on the logging thread.
class Logger
{
public:
    virtual ~Logger() = default;
    virtual void logMessage(const LogMessage &message) = 0;
    // Writes out anything buffered. Called by flushAll() once the logging queue is drained.
    virtual void flush() {}
};

// Registry of loggers. Thread-safe; any thread may log.
void addLogger(std::shared_ptr<Logger> logger, unsigned levelMask);
void removeLogger(const std::shared_ptr<Logger> &logger);
void removeAllLoggers();
void flushAll();

// The process-wide dynamic level: messages whose flag is outside it are dropped before any
// logger sees them. Starts at LevelAll; the programs never change it.
unsigned dynamicLevel();
void setDynamicLevel(unsigned levelMask);

// The label of the calling thread: the serial queue running the caller, the main thread's
// "com.apple.main-thread"-style label "main", or the thread's object name, or "thread-<id>".
QString currentQueueLabel();
// Names the calling thread for log lines (used by the dispatch queues).
void setCurrentQueueLabel(const QString &label);
// "thread-<id>": the label of a thread that has no name of its own.
QString threadIdLabel();

// The process-wide asynchronous-logging switch; off at start.
bool asynchronousLogging();
void setAsynchronousLogging(bool enabled);

// Hands one message to every logger whose mask holds its flag; with `asynchronous` true it is
// queued for the logging thread, otherwise it is written before the call returns (after any
// message queued before it). The dynamic level applies.
void log(bool asynchronous, const LogMessage &message);

// The entry of the LOG_* macros: stamps the message with the time and the caller's queue
// label; errors go synchronously, the rest asynchronously while the switch is on.
void write(unsigned flag, const char *file, unsigned line, const char *function, const QString &message);
// The same for the TLOG_* macros: the message is "<tag><message>", the tag being "[Name] ".
void write(unsigned flag, const char *file, unsigned line, const char *function, QStringView tag,
           const QString &message);

// Sends Qt's own messages (qWarning, qCritical, qFatal, ...) through the loggers as well, as
// "[Qt] <text>" at the matching level, then on to the handler that was installed before. A fatal
// message drains and flushes every logger first, so the line that explains a stop is on disk.
// Installing twice changes nothing.
void installQtMessageHandler();

// Waits until every queued message has been handed to the loggers (flushAll() does too).
void drainQueue();

// A logger that keeps every message it receives; for tests that assert on log output.
class CapturingLogger : public Logger
{
public:
    void logMessage(const LogMessage &message) override;
    std::vector<LogMessage> messages() const;
    int count(unsigned flag) const;
    // Whether a message holds `text` anywhere.
    bool contains(const QString &text) const;
    // Whether a message at `flag` is exactly `message`.
    bool hasMessage(unsigned flag, const QString &message) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogMessage> m_messages;
};

// Registers a CapturingLogger for the lifetime of this object.
class ScopedLogCapture
{
public:
    explicit ScopedLogCapture(unsigned levelMask = LevelAll);
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture &) = delete;
    ScopedLogCapture &operator=(const ScopedLogCapture &) = delete;
    CapturingLogger &logger() { return *m_logger; }

private:
    std::shared_ptr<CapturingLogger> m_logger;
};

} // namespace ferrow::log

// A batched (unity) build compiles several files as one; FERROW_UNITY_FILE_ID then names each
// file's own namespace (CMAKE_UNITY_BUILD_UNIQUE_ID), so that every file keeps its own tag.
#ifndef FERROW_UNITY_FILE_ID
#define FERROW_UNITY_FILE_ID ferrow_log_file
#endif

// The tag of the file's log lines; once per source file, outside any function.
#define FERROW_LOG_TAG(name)                                                                    \
    namespace {                                                                                 \
    namespace FERROW_UNITY_FILE_ID {                                                            \
    constexpr char16_t ferrowLogTag[] = u"[" name "] ";                                         \
    }                                                                                           \
    }                                                                                           \
    static_assert(sizeof(FERROW_UNITY_FILE_ID::ferrowLogTag) > sizeof(u"[] "), "empty log tag")

#define FERROW_LOG(flag, text) ::ferrow::log::write((flag), __FILE__, __LINE__, __func__, (text))
#define FERROW_TLOG(flag, text)                                                                 \
    ::ferrow::log::write((flag), __FILE__, __LINE__, __func__,                                  \
                         QStringView(FERROW_UNITY_FILE_ID::ferrowLogTag), (text))
#define LOG_ERROR(text) FERROW_LOG(::ferrow::log::Error, text)
#define LOG_WARN(text) FERROW_LOG(::ferrow::log::Warning, text)
#define LOG_INFO(text) FERROW_LOG(::ferrow::log::Info, text)
#define LOG_DEBUG(text) FERROW_LOG(::ferrow::log::Debug, text)
#define LOG_VERBOSE(text) FERROW_LOG(::ferrow::log::Verbose, text)
#define TLOG_ERROR(text) FERROW_TLOG(::ferrow::log::Error, text)
#define TLOG_WARN(text) FERROW_TLOG(::ferrow::log::Warning, text)
#define TLOG_INFO(text) FERROW_TLOG(::ferrow::log::Info, text)
#define TLOG_DEBUG(text) FERROW_TLOG(::ferrow::log::Debug, text)
#define TLOG_VERBOSE(text) FERROW_TLOG(::ferrow::log::Verbose, text)
