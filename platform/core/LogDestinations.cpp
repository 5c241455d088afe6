#include "LogDestinations.h"

#include "Paths.h"

#include <QSysInfo>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/syslog_sink.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace ferrow::log {

namespace {

spdlog::level::level_enum spdlogLevel(unsigned flag)
{
    switch (flag) {
    case Error:
        return spdlog::level::err;
    case Warning:
        return spdlog::level::warn;
    case Info:
        return spdlog::level::info;
    case Debug:
        return spdlog::level::debug;
    case Verbose:
        return spdlog::level::trace;
    default:
        return spdlog::level::info;
    }
}

// Hands a finished line to a sink; the sink adds nothing but its own line end, if any.
void sinkLine(spdlog::sinks::sink &sink, const LogMessage &message, const QString &line)
{
    const QByteArray text = line.toUtf8();
    const auto time = message.timestamp.isValid()
        ? spdlog::log_clock::time_point(std::chrono::milliseconds(message.timestamp.toMSecsSinceEpoch()))
        : spdlog::log_clock::now();
    spdlog::details::log_msg msg(time, spdlog::source_loc{}, spdlog::string_view_t{}, spdlogLevel(message.flag),
                                 spdlog::string_view_t(text.constData(), size_t(text.size())));
    sink.log(msg);
}

std::mutex &systemLogMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<spdlog::sinks::sink> &systemLogSlot()
{
    static std::shared_ptr<spdlog::sinks::sink> sink;
    return sink;
}

} // namespace

FileLogger::FileLogger(LogFiles files)
    : m_files(std::move(files))
{
    // Log lines name files, hosts and users: the folder and every file are the user's only,
    // from the moment they exist (spdlog would make them with the default modes).
    Paths::ensureDirectory(m_files.folder());
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t &path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            ::close(fd);
    };
    handlers.after_open = [this](const spdlog::filename_t &path, std::FILE *stream) {
        // A file of an earlier build may be more open.
        ::fchmod(::fileno(stream), S_IRUSR | S_IWUSR);
        fileOpened(QString::fromStdString(path));
    };
    try {
        // Rolls at midnight, local time; appends when today's file exists. spdlog's own
        // clean-up only looks back over consecutive days and only when it rolls, so fileOpened()
        // also prunes, which catches the days the program did not run.
        auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(
            m_files.baseFilePath().toStdString(), 0, 0, false,
            uint16_t(std::clamp(m_files.maximumNumberOfLogFiles(), 0, 0xFFFF)), handlers);
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%v", spdlog::pattern_time_type::local, std::string("\n")));
        m_sink = std::move(sink);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Cannot write log files in %s: %s\n", qPrintable(m_files.folder()), e.what());
    }
}

FileLogger::~FileLogger() = default;

QString FileLogger::currentLogFilePath() const
{
    std::lock_guard lock(m_pathMutex);
    return m_sink ? m_currentPath : QString();
}

void FileLogger::fileOpened(const QString &path)
{
    {
        std::lock_guard lock(m_pathMutex);
        m_currentPath = path;
    }
    m_files.deleteOldLogFiles(path);
}

void FileLogger::logMessage(const LogMessage &message)
{
    if (!m_sink)
        return;
    try {
        sinkLine(*m_sink, message, m_formatter.formatLogMessage(message));
        m_sink->flush();
    } catch (const std::exception &e) {
        // A full disk or a file deleted under us must not stop the program.
        std::fprintf(stderr, "Cannot write log line: %s\n", e.what());
    }
}

void FileLogger::flush()
{
    if (!m_sink)
        return;
    try {
        m_sink->flush();
    } catch (const std::exception &) {
    }
}

SystemLogLogger::SystemLogLogger(std::shared_ptr<spdlog::sinks::sink> sink)
    : m_sink(std::move(sink))
{
}

void SystemLogLogger::logMessage(const LogMessage &message)
{
    if (!m_sink)
        return;
    try {
        sinkLine(*m_sink, message, m_formatter.formatLogMessage(message));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Cannot write to the system log: %s\n", e.what());
    }
}

void SystemLogLogger::flush()
{
    if (m_sink)
        m_sink->flush();
}

ConsoleLogger::ConsoleLogger(std::FILE *stream)
    : m_stream(stream ? stream : stderr)
{
}

void ConsoleLogger::logMessage(const LogMessage &message)
{
    const QByteArray line = m_formatter.formatLogMessage(message).toUtf8() + '\n';
    std::lock_guard lock(m_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), m_stream);
}

void ConsoleLogger::flush()
{
    std::lock_guard lock(m_mutex);
    std::fflush(m_stream);
}

std::shared_ptr<spdlog::sinks::sink> sharedSystemLogSink(const QString &ident)
{
    std::lock_guard lock(systemLogMutex());
    auto &sink = systemLogSlot();
    if (!sink) {
        // The finished line is the whole record: the sink's own formatting stays off.
        sink = std::make_shared<spdlog::sinks::syslog_sink_mt>(ident.toStdString(), LOG_PID, LOG_USER, false);
    }
    return sink;
}

void setSharedSystemLogSink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    std::lock_guard lock(systemLogMutex());
    systemLogSlot() = std::move(sink);
}

StartedLogging startUpLogging(const QString &programName, const QString &logFolder, unsigned levelMask)
{
    LogFiles files(logFolder.isEmpty() ? defaultLogFolder(programName) : logFolder, programName);
    files.setMaximumNumberOfLogFiles(LogFiles::DefaultMaximumNumberOfLogFiles);

    StartedLogging started;
    started.fileLogger = std::make_shared<FileLogger>(std::move(files));
    started.fileLogger->setLogFormatter(LogFormatter());
    started.systemLogLogger = std::make_shared<SystemLogLogger>(sharedSystemLogSink(programName));
    started.systemLogLogger->setLogFormatter(LogFormatter());

    addLogger(started.systemLogLogger, levelMask);
    addLogger(started.fileLogger, levelMask);
    installQtMessageHandler();
    setAsynchronousLogging(true);
    return started;
}

QString logBannerRule()
{
    return QString(61, QLatin1Char('*'));
}

QString operatingSystemVersionText()
{
    return QStringLiteral("%1 (kernel %2)").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

} // namespace ferrow::log
