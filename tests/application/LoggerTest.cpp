/*
 * Starts the logger with its state directory moved to a scratch folder and a ring buffer standing
 * in for the system log, then compares what both received. The expected messages are the banner
 * and one warning. Environment, loggers and sink are shared by the process, so the test puts them
 * back at its end.
 */
#include "support/AppInfo.h"
#include "application/Logger.h"

#include "core/LogDestinations.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

using namespace ferrow;

using ferrow::test::readLines;

namespace {

// The message part of a line: what follows the source-position bracket, less the closing blank.
QString messageOf(const QString &line)
{
    // In "[I] [main] [Logger.cpp:12] text " the second "] [" opens the source position and the
    // next "] " closes it, so a message with brackets of its own, like "[LoggerTest] after the
    // banner", stays whole.
    const qsizetype position = line.indexOf(QStringLiteral("] ["), line.indexOf(QStringLiteral("] [")) + 1);
    const qsizetype start = line.indexOf(QStringLiteral("] "), position + 3) + 2;
    return line.mid(start).chopped(1);
}

} // namespace

TEST(Logger, StartUpWritesTheBannerToTheLogFilesAndTheSystemLog)
{
    const QString state = test::scratchDir(QStringLiteral("logger-start-up"));
    // A null value means the variable was unset, which differs from set but empty; the restore at
    // the end depends on it.
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.toUtf8());
    auto systemLog = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log::setSharedSystemLogSink(systemLog);

    Logger::startUp();
    // The debug and verbose lines are missing from the messages expected below; the warning gets
    // through.
    LOG_DEBUG(QStringLiteral("[LoggerTest] debug line"));
    LOG_VERBOSE(QStringLiteral("[LoggerTest] verbose line"));
    LOG_WARN(QStringLiteral("[LoggerTest] after the banner"));
    log::flushAll();

    log::LogFiles files(state + QStringLiteral("/FerrowOSX/Logs"), QStringLiteral("FerrowOSX"));
    const QStringList paths = files.sortedLogFilePaths();
    ASSERT_EQ(paths.size(), 1);
    const QStringList lines = readLines(paths.first());
    QStringList messages;
    for (const QString &line : lines)
        messages << messageOf(line);

    const QString rule(61, QLatin1Char('*'));
    EXPECT_EQ(messages, QStringList({rule, QStringLiteral("macOS: ") + log::operatingSystemVersionText(),
                                     QStringLiteral("FERROW macOS: %1 (%2)").arg(appShortVersion(), appBuildVersion()), rule,
                                     QStringLiteral("[LoggerTest] after the banner")}));
    EXPECT_TRUE(lines.first().contains(QStringLiteral(" [I] [main] [Logger.cpp:")));
    EXPECT_TRUE(lines.last().contains(QStringLiteral(" [W] [main] [LoggerTest.cpp:")));

    QStringList systemLines;
    // The raw payload must equal the whole file line, prefix included.
    for (const auto &m : systemLog->last_raw())
        systemLines << QString::fromUtf8(m.payload.data(), qsizetype(m.payload.size()));
    EXPECT_EQ(systemLines, lines);

    log::removeAllLoggers();
    log::setAsynchronousLogging(false);
    log::setSharedSystemLogSink(nullptr);
    if (savedState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", savedState);
}
