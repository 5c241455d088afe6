/*
 * Checks where log lines end up: in dated files, in a system log sink and, after start-up, in
 * both. LogFiles names, lists and prunes the files of one program, and FileLogger uses it to open
 * the file of a message's day. A spdlog ring buffer takes the place of the system log, so the
 * tests can read back what was handed to it. Most tests turn timestamps off to compare whole
 * lines; the start-up test changes process-wide logging state and resets it at the end.
 */
#include "core/LogDestinations.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

using namespace ferrow::log;
using ferrow::test::scratchDir;

using ferrow::test::readLines;

namespace {

// Creates a file with one line in it, or empties an existing one first. The folder must already
// exist.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write("old\n");
}

// The fixed fields give each line the same prefix, such as "[I] [main] [Thing.cpp:7 run]" for
// Info; the formatter cuts the path down to the file name. The current time sends the message to
// today's file unless a test changes it.
LogMessage message(unsigned flag, const QString &text)
{
    LogMessage m;
    m.flag = flag;
    m.timestamp = QDateTime::currentDateTime();
    m.queueLabel = QStringLiteral("main");
    m.file = QStringLiteral("/src/Thing.cpp");
    m.line = 7;
    m.function = QStringLiteral("run");
    m.message = text;
    return m;
}

// Copies the text of the messages the sink still holds, oldest first. The sink keeps only its last
// few, so it must be made large enough for the test.
QStringList payloads(spdlog::sinks::ringbuffer_sink_mt &sink)
{
    QStringList lines;
    for (const auto &m : sink.last_raw())
        lines << QString::fromUtf8(m.payload.data(), qsizetype(m.payload.size()));
    return lines;
}

} // namespace

TEST(LogFiles, NamesSortsAndPrunesOnlyItsOwnFiles)
{
    const QString dir = scratchDir(QStringLiteral("log-files-prune"));
    LogFiles files(dir, QStringLiteral("FerrowOSX"));
    // A limit below the five files created here, so that pruning has something to delete.
    files.setMaximumNumberOfLogFiles(3);
    const QDate today = QDate::currentDate();
    // Month and day are padded with zeros, so the names sort in the order of their dates.
    EXPECT_EQ(files.filePath(QDate(2024, 3, 9)), dir + QStringLiteral("/FerrowOSX_2024-03-09.log"));

    // Days with gaps in between, as when the program is not run every day.
    for (int daysAgo : {0, 2, 9, 30, 400})
        touch(files.filePath(today.addDays(-daysAgo)));
    touch(dir + QStringLiteral("/FerrowAuthenticator_2020-01-01.log"));
    touch(dir + QStringLiteral("/FerrowOSX_notes.log"));

    // Newest first. The other program's file and the one without a date in its name are not
    // listed, and so can never be pruned.
    EXPECT_EQ(files.sortedLogFilePaths(),
              QStringList({files.filePath(today), files.filePath(today.addDays(-2)), files.filePath(today.addDays(-9)),
                           files.filePath(today.addDays(-30)), files.filePath(today.addDays(-400))}));

    // The file being written stays even when its date is the oldest (clock set back).
    const QString current = files.filePath(today.addDays(-400));
    // The current file counts towards the limit of 3: it stays along with the two newest, today's
    // and that of two days ago, and the files of 9 and 30 days ago go.
    EXPECT_EQ(files.deleteOldLogFiles(current),
              QStringList({files.filePath(today.addDays(-9)), files.filePath(today.addDays(-30))}));
    EXPECT_EQ(files.sortedLogFilePaths(), QStringList({files.filePath(today), files.filePath(today.addDays(-2)), current}));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/FerrowAuthenticator_2020-01-01.log")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/FerrowOSX_notes.log")));
}

TEST(LogFiles, DefaultFolderFollowsXdgStateHome)
{
    // Null means the variable was not set. The test ends with it unset, so only a value that was
    // there needs restoring.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state");
    EXPECT_EQ(defaultLogFolder(QStringLiteral("FerrowOSX")), QStringLiteral("/tmp/state/FerrowOSX/Logs/"));
    // The XDG base directory specification has relative paths ignored, so the default below the
    // home folder is used.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(defaultLogFolder(QStringLiteral("FerrowOSX")), QDir::homePath() + QStringLiteral("/.local/state/FerrowOSX/Logs/"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(defaultLogFolder(QStringLiteral("FerrowAuthenticator")),
              QDir::homePath() + QStringLiteral("/.local/state/FerrowAuthenticator/Logs/"));
    if (!saved.isNull())
        qputenv("XDG_STATE_HOME", saved);
}

TEST(FileLogger, WritesFormattedLinesToTodaysFile)
{
    // Neither "Logs" nor "nested" exists yet, so the logger has to create the whole path before it
    // can open its file.
    const QString dir = scratchDir(QStringLiteral("file-logger-lines")) + QStringLiteral("/Logs/nested");
    LogFiles files(dir, QStringLiteral("FerrowOSX"));
    FileLogger logger(files);
    // True leaves the timestamp out, which makes the lines the same on every run.
    logger.setLogFormatter(LogFormatter(true));
    ASSERT_TRUE(logger.isOpen());
    EXPECT_EQ(logger.currentLogFilePath(), files.filePath(QDate::currentDate()));

    logger.logMessage(message(Info, QStringLiteral("[Thing] first")));
    logger.logMessage(message(Error, QStringLiteral("[Thing] second")));

    // The blank at the end of each line is part of the format.
    EXPECT_EQ(readLines(logger.currentLogFilePath()),
              QStringList({QStringLiteral("[I] [main] [Thing.cpp:7 run] [Thing] first "),
                           QStringLiteral("[E] [main] [Thing.cpp:7 run] [Thing] second ")}));
}

TEST(FileLogger, KeepsAtMostSevenFilesWhenItOpensToday)
{
    const QString dir = scratchDir(QStringLiteral("file-logger-prune"));
    LogFiles files(dir, QStringLiteral("FerrowOSX"));
    const QDate today = QDate::currentDate();
    // Leaves files from 2 to 24 days old, twelve in all. None is from today, so opening the logger
    // adds a thirteenth.
    for (int daysAgo = 1; daysAgo <= 12; ++daysAgo)
        touch(files.filePath(today.addDays(-daysAgo * 2))); // every other day

    FileLogger logger(files);
    ASSERT_TRUE(logger.isOpen());
    // With no limit set, seven files remain: the new one and the six newest old ones, 2 to 12 days
    // old. It is files that are counted, not days, so the gaps do not matter.
    QStringList expected{files.filePath(today)};
    for (int daysAgo = 1; daysAgo <= 6; ++daysAgo)
        expected << files.filePath(today.addDays(-daysAgo * 2));
    EXPECT_EQ(files.sortedLogFilePaths(), expected);
}

TEST(FileLogger, RollsToANewFileOnANewDayAndPrunes)
{
    const QString dir = scratchDir(QStringLiteral("file-logger-roll"));
    LogFiles files(dir, QStringLiteral("FerrowOSX"));
    const QDate today = QDate::currentDate();
    // Six older files and today's make exactly seven, so nothing is pruned until the logger rolls
    // over.
    for (int daysAgo = 1; daysAgo <= 6; ++daysAgo)
        touch(files.filePath(today.addDays(-daysAgo)));
    FileLogger logger(files);
    logger.setLogFormatter(LogFormatter(true));
    logger.logMessage(message(Info, QStringLiteral("today")));
    ASSERT_EQ(files.sortedLogFilePaths().size(), 7);

    // A line stamped after the coming midnight opens that day's file.
    LogMessage later = message(Info, QStringLiteral("the day after tomorrow"));
    // The message's own timestamp picks the file, not the clock, so the test need not wait for
    // midnight.
    later.timestamp = QDateTime(today.addDays(2), QTime(0, 30));
    logger.logMessage(later);

    EXPECT_EQ(logger.currentLogFilePath(), files.filePath(today.addDays(2)));
    EXPECT_EQ(readLines(files.filePath(today.addDays(2))),
              QStringList({QStringLiteral("[I] [main] [Thing.cpp:7 run] the day after tomorrow ")}));
    EXPECT_EQ(readLines(files.filePath(today)), QStringList({QStringLiteral("[I] [main] [Thing.cpp:7 run] today ")}));
    // Rolling over made an eighth file, so the oldest, from six days ago, was deleted and the one
    // from five days ago is now last.
    const QStringList remaining = files.sortedLogFilePaths();
    ASSERT_EQ(remaining.size(), 7);
    EXPECT_EQ(remaining.first(), files.filePath(today.addDays(2)));
    EXPECT_EQ(remaining.last(), files.filePath(today.addDays(-5)));
}

TEST(FileLogger, UnwritableFolderDropsLinesWithoutStopping)
{
    const QString dir = scratchDir(QStringLiteral("file-logger-blocked"));
    touch(dir + QStringLiteral("/Logs")); // a file where the folder should be
    FileLogger logger(LogFiles(dir + QStringLiteral("/Logs"), QStringLiteral("FerrowOSX")));
    EXPECT_FALSE(logger.isOpen());
    EXPECT_TRUE(logger.currentLogFilePath().isEmpty());
    // With no file open the line is dropped. This call and the flush have nothing to check but
    // that they return.
    logger.logMessage(message(Error, QStringLiteral("lost")));
    logger.flush();
}

TEST(SystemLogLogger, HandsTheFormattedLineToItsSink)
{
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    SystemLogLogger logger(sink);
    logger.setLogFormatter(LogFormatter(true));
    logger.logMessage(message(Warning, QStringLiteral("[Thing] careful")));
    logger.logMessage(message(Error, QStringLiteral("[Thing] broken")));

    EXPECT_EQ(payloads(*sink), QStringList({QStringLiteral("[W] [main] [Thing.cpp:7 run] [Thing] careful "),
                                            QStringLiteral("[E] [main] [Thing.cpp:7 run] [Thing] broken ")}));
    const auto raw = sink->last_raw();
    // Beside the text, the message's flag must arrive as the matching spdlog level.
    EXPECT_EQ(raw[0].level, spdlog::level::warn);
    EXPECT_EQ(raw[1].level, spdlog::level::err); // syslog priority LOG_ERR
}

TEST(StartUpLogging, RegistersBothLoggersAtTheGivenLevelAndGoesAsynchronous)
{
    const QString dir = scratchDir(QStringLiteral("start-up-logging"));
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // Set before start-up, so that the system logger created there writes to the ring buffer.
    setSharedSystemLogSink(sink);
    const StartedLogging started = startUpLogging(QStringLiteral("FerrowTool"), dir);
    EXPECT_TRUE(asynchronousLogging());
    EXPECT_EQ(started.fileLogger->logFiles().maximumNumberOfLogFiles(), 7);
    EXPECT_FALSE(started.fileLogger->logFormatter().disabledTimestamp());
    EXPECT_FALSE(started.systemLogLogger->logFormatter().disabledTimestamp());

    // No level was passed to startUpLogging, and with its default an info line passes while debug
    // and verbose lines are dropped.
    LOG_INFO(QStringLiteral("[Tool] kept"));
    LOG_DEBUG(QStringLiteral("[Tool] dropped debug"));
    LOG_VERBOSE(QStringLiteral("[Tool] dropped verbose"));
    // Logging is asynchronous now, so lines may still be queued; without the flush the file and
    // the sink could be read too early.
    flushAll();

    const QStringList fileLines = readLines(started.fileLogger->currentLogFilePath());
    EXPECT_TRUE(started.fileLogger->currentLogFilePath().startsWith(dir + QStringLiteral("/FerrowTool_")));
    ASSERT_EQ(fileLines.size(), 1);
    // Timestamps are on here and change with each run, so only the end of the line is compared.
    EXPECT_TRUE(fileLines[0].endsWith(QStringLiteral("] [Tool] kept ")));
    // Both destinations hold the same text down to the timestamp, which therefore cannot be taken
    // anew by each logger.
    EXPECT_EQ(payloads(*sink), fileLines);

    // Loggers, asynchronous mode and sink belong to the whole process and would otherwise carry
    // over into later tests.
    removeAllLoggers();
    setAsynchronousLogging(false);
    setSharedSystemLogSink(nullptr);
}
