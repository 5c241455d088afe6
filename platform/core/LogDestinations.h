#pragma once

#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/LogFormatter.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <mutex>

namespace spdlog::sinks {
class sink;
} // namespace spdlog::sinks

// The two destinations of a program's log lines, a daily log file and the system log, and the
// start-up that registers both. Each logger lays out its lines with its own LogFormatter and
// hands the finished line to its spdlog sink.

namespace ferrow::log {

// Writes lines to today's file of a LogFiles set, starting a new file at midnight and keeping
// at most maximumNumberOfLogFiles() files. Lines are flushed as they are written, so a crash
// loses none.
class FileLogger : public Logger
{
public:
    // Opens (creating the folder) or appends to today's file and deletes files beyond the
    // maximum. A folder that cannot be written leaves the logger closed: it then drops every
    // line and says why once on standard error; the program goes on.
    explicit FileLogger(LogFiles files);
    ~FileLogger() override;

    const LogFiles &logFiles() const { return m_files; }
    bool isOpen() const { return m_sink != nullptr; }
    // The file being written; empty when closed.
    QString currentLogFilePath() const;

    // Set before the logger is added.
    void setLogFormatter(const LogFormatter &formatter) { m_formatter = formatter; }
    const LogFormatter &logFormatter() const { return m_formatter; }

    void logMessage(const LogMessage &message) override;
    void flush() override;

private:
    void fileOpened(const QString &path);

    LogFiles m_files;
    LogFormatter m_formatter;
    std::shared_ptr<spdlog::sinks::sink> m_sink;
    mutable std::mutex m_pathMutex;
    QString m_currentPath;
};

// Writes lines to the system log (syslog, hence the journal) through a sink shared by the
// whole process.
class SystemLogLogger : public Logger
{
public:
    explicit SystemLogLogger(std::shared_ptr<spdlog::sinks::sink> sink);

    void setLogFormatter(const LogFormatter &formatter) { m_formatter = formatter; }
    const LogFormatter &logFormatter() const { return m_formatter; }

    void logMessage(const LogMessage &message) override;
    void flush() override;

private:
    LogFormatter m_formatter;
    std::shared_ptr<spdlog::sinks::sink> m_sink;
};

// Writes lines to the program's standard error, one line each: for programs whose console is
// watched while they run (started from a terminal, or by a session manager that keeps their
// output). Lines are written whole, under a lock.
class ConsoleLogger : public Logger
{
public:
    // Standard error unless a test gives another stream.
    explicit ConsoleLogger(std::FILE *stream = nullptr);

    void setLogFormatter(const LogFormatter &formatter) { m_formatter = formatter; }
    const LogFormatter &logFormatter() const { return m_formatter; }

    void logMessage(const LogMessage &message) override;
    void flush() override;

private:
    std::FILE *m_stream;
    LogFormatter m_formatter;
    std::mutex m_mutex;
};

// The process's one system-log sink: made on first use, writing under `ident` with the process
// id, facility user. A sink set with setSharedSystemLogSink() takes its place (tests capture the
// lines so, instead of writing to the machine's journal).
std::shared_ptr<spdlog::sinks::sink> sharedSystemLogSink(const QString &ident);
void setSharedSystemLogSink(std::shared_ptr<spdlog::sinks::sink> sink);

struct StartedLogging
{
    std::shared_ptr<FileLogger> fileLogger;
    std::shared_ptr<SystemLogLogger> systemLogLogger;
};

// A program's logging start-up: a FileLogger on `logFolder` (empty: defaultLogFolder of the
// program) keeping seven files named after the program, and a SystemLogLogger on the shared
// system-log sink, each with a new LogFormatter with time stamps; registers the system-log
// logger, then the file logger, both with `levelMask`, routes Qt's own messages through them and
// switches asynchronous logging on.
// Called once, before the program logs anything; the program then writes its start banner.
StartedLogging startUpLogging(const QString &programName, const QString &logFolder = {},
                              unsigned levelMask = LevelInfo);

// The rule line that opens and closes a start banner: 61 asterisks.
QString logBannerRule();
// The operating system's human-readable version for the start banner, e.g.
// "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)".
QString operatingSystemVersionText();

} // namespace ferrow::log
