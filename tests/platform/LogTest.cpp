/*
 * Checks the way of a line through the logging: the dynamic level and each logger's mask decide
 * who gets it, a tag or thread label is added, and it is delivered at once or through a queue. The
 * results are read from loggers that keep their messages. Loggers, the dynamic level and the
 * asynchronous switch are global, so a change left behind would reach the tests that follow. The
 * last test runs a helper program and reads its output, as the end of a process cannot be checked
 * from inside it.
 */
#include "core/Log.h"
#include "core/ProcessLauncher.h"

#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

FERROW_LOG_TAG("LogTest");

using namespace ferrow::log;

// Logs one warning with the tag of its own file (LogTagPeer.cpp), which the build may compile in
// one batch with this one.
void logFromTagPeer(const QString &text);

TEST(LogRegistry, LoggersReceiveOnlyTheFlagsInTheirMask)
{
    auto infoOnly = std::make_shared<CapturingLogger>();
    addLogger(infoOnly, LevelInfo);
    ScopedLogCapture all;

    LOG_ERROR(QStringLiteral("[Test] e"));
    LOG_DEBUG(QStringLiteral("[Test] d"));
    LOG_VERBOSE(QStringLiteral("[Test] v"));

    removeLogger(infoOnly);
    LOG_INFO(QStringLiteral("[Test] after removal"));

    // Of the four lines the mask rejects debug and verbose, and the info line comes after the
    // removal, which leaves the error.
    ASSERT_EQ(infoOnly->messages().size(), 1u);
    EXPECT_EQ(infoOnly->messages()[0].flag, unsigned(ferrow::log::Error));
    EXPECT_EQ(infoOnly->messages()[0].queueLabel, QStringLiteral("main"));
    EXPECT_TRUE(infoOnly->messages()[0].file.endsWith(QStringLiteral("LogTest.cpp")));
    // The capture takes every level and is not touched by the removal of the other logger, so it
    // has all four.
    EXPECT_EQ(all.logger().messages().size(), 4u);
}

TEST(LogTag, TaggedLinesStartWithTheTagOfTheirOwnFile)
{
    ScopedLogCapture capture;
    TLOG_INFO(QStringLiteral("mine %1").arg(1));
    logFromTagPeer(QStringLiteral("theirs"));
    setDynamicLevel(LevelWarning);
    TLOG_INFO(QStringLiteral("dropped"));
    TLOG_ERROR(QStringLiteral("kept"));
    setDynamicLevel(LevelAll);

    const auto messages = capture.logger().messages();
    // Four calls give three messages, as the info line falls below LevelWarning; the kept error is
    // therefore at index 2.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, QStringLiteral("[LogTest] mine 1"));
    EXPECT_EQ(messages[0].flag, unsigned(ferrow::log::Info));
    EXPECT_TRUE(messages[0].file.endsWith(QStringLiteral("LogTest.cpp")));
    EXPECT_EQ(messages[1].message, QStringLiteral("[LogTagPeer] theirs"));
    EXPECT_EQ(messages[1].flag, unsigned(ferrow::log::Warning));
    EXPECT_EQ(messages[2].message, QStringLiteral("[LogTest] kept"));
}

TEST(LogRegistry, DynamicLevelFiltersBeforeAnyLogger)
{
    ScopedLogCapture capture;
    // The capture takes every level, so a line missing from it was stopped by the dynamic level
    // and not by a mask.
    setDynamicLevel(LevelWarning);
    LOG_INFO(QStringLiteral("dropped"));
    LOG_WARN(QStringLiteral("kept"));
    setDynamicLevel(LevelAll);
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("dropped")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("kept")));
}

TEST(LogRegistry, ThreadLabelIsTheQueueLabelWhenSet)
{
    ScopedLogCapture capture;
    QThread *thread = QThread::create([] {
        // The label belongs to the thread that sets it; lines from the main thread are still
        // labelled main.
        setCurrentQueueLabel(QStringLiteral("UploadJobQueue.serialQueue"));
        LOG_INFO(QStringLiteral("from queue"));
    });
    thread->start();
    // The line is logged before the thread ends, so after this wait it can be read without
    // polling.
    thread->wait();
    delete thread;
    ASSERT_EQ(capture.logger().messages().size(), 1u);
    EXPECT_EQ(capture.logger().messages()[0].queueLabel, QStringLiteral("UploadJobQueue.serialQueue"));
}

TEST(LogRegistry, AsynchronousLinesKeepTheirOrderAndErrorsWaitForThem)
{
    ScopedLogCapture capture;
    setAsynchronousLogging(true);
    for (int i = 0; i < 200; ++i)
        LOG_INFO(QStringLiteral("line %1").arg(i));
    // This is what makes the snapshot below complete: without it, some of the 200 lines could
    // still be queued when messages() is read.
    LOG_ERROR(QStringLiteral("error"));
    // The error is written before LOG_ERROR returns, behind every line queued before it.
    const auto messages = capture.logger().messages();
    // Switched off before the first ASSERT, which leaves the test when it fails and would leave
    // the switch on for later tests.
    setAsynchronousLogging(false);
    ASSERT_EQ(messages.size(), 201u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(messages[size_t(i)].message, QStringLiteral("line %1").arg(i));
    EXPECT_EQ(messages.back().flag, unsigned(ferrow::log::Error));
    // The label is that of the thread that logged the line, not of the thread that delivers it.
    EXPECT_EQ(messages.front().queueLabel, QStringLiteral("main"));
}

TEST(LogRegistry, DrainingDeliversQueuedMessages)
{
    ScopedLogCapture capture;
    setAsynchronousLogging(true);
    LOG_WARN(QStringLiteral("queued"));
    // Drained explicitly, since no error follows here to push the warning through.
    flushAll();
    setAsynchronousLogging(false);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("queued")));

    LogMessage explicitMessage;
    explicitMessage.flag = Info;
    explicitMessage.message = QStringLiteral("handed over synchronously");
    // The first argument, false, asks for delivery before log() returns, so no flush is needed.
    // The file, line and label keep their defaults.
    log(false, explicitMessage);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("handed over synchronously")));
}

TEST(LogRegistry, QtMessagesReachTheLoggersAtTheirLevel)
{
    // The handler stays installed after this test, so Qt messages from later tests in the process
    // go to the loggers too.
    installQtMessageHandler();
    installQtMessageHandler(); // a second call must not chain the handler to itself
    ScopedLogCapture capture;
    qWarning("something odd");
    qCritical("something bad");
    const auto messages = capture.logger().messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].flag, unsigned(Warning));
    EXPECT_EQ(messages[0].message, QStringLiteral("[Qt] something odd"));
    EXPECT_EQ(messages[1].flag, unsigned(ferrow::log::Error));
    EXPECT_EQ(messages[1].message, QStringLiteral("[Qt] something bad"));
}

// A program ends while its lines are queued on the logging thread and while a thread that is
// never joined (a task blocked on the network) still writes: every line is written, in order,
// and the program ends normally.
TEST(LogExit, LinesWrittenWhileTheProgramEndsAreAllWritten)
{
    ferrow::ProcessRequest request;
    request.program = QStringLiteral(FERROW_LOG_EXIT_HELPER);
    const ferrow::ProcessResult result = ferrow::QtProcessLauncher().run(request);
    // A helper that crashes while it ends is reported here with its error output, before its lines
    // are counted.
    ASSERT_TRUE(result.succeeded()) << "exit code " << result.exitCode << (result.crashed ? ", crashed: " : ": ")
                                    << result.standardError.toStdString();
    // Skipping empty parts drops the piece behind the last line break, so the 100 queued lines and
    // the late one make 101.
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 101) << result.standardOutput.toStdString();
    // Text and position are checked together, so a line lost, doubled or out of order fails at its
    // index. The space at the end comes from the formatter.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("] queued line %1 ").arg(i))) << lines[i].toStdString();
    // The helper's thread writes this line only when a destructor asks for it after main() has
    // returned, so it comes last.
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("] late line "))) << lines.back().toStdString();
    // Each whole, with its time stamp, though formatted as the program ends.
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[I\\] "));
    for (const QString &line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
}
