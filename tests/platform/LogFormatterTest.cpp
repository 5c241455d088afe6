/*
 * Checks the text a log formatter makes from a message, and the numbers that threads get for the
 * log. The formatter tests start from one fixed warning, change the field or the global dynamic
 * level they are about, and compare the result with the exact line or its start. Passing true to
 * the formatter leaves out the time stamp, so the line begins at the level letter. The dynamic
 * level is shared by the whole process, so it is changed through a guard that resets it.
 */
#include "core/LogFormatter.h"

#include <QThread>

#include <gtest/gtest.h>

#include <set>

using namespace ferrow::log;

namespace {

LogMessage warning()
{
    // The time stamp is built without a zone and so is local time. Its 45 milliseconds show the
    // padding to three digits (12.045), and the directories in the path show that only the file
    // name is written.
    LogMessage m;
    m.flag = Warning;
    m.timestamp = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 12, 45));
    m.queueLabel = QStringLiteral("main");
    m.file = QStringLiteral("/home/dev/ferrow/source/pusher/PusherClient.cpp");
    m.line = 88;
    m.function = QStringLiteral("handleEvent");
    m.message = QStringLiteral("[PusherClient] nil data.");
    return m;
}

// Sets the dynamic level for one test and puts it back.
struct DynamicLevel
{
    // The destructor sets LevelAll, not the level found before, so guards must not be nested: the
    // end of an inner one would undo the outer one too.
    explicit DynamicLevel(unsigned level) { setDynamicLevel(level); }
    ~DynamicLevel() { setDynamicLevel(LevelAll); }
};

} // namespace

TEST(LogFormatter, LaysOutTheWholeLine)
{
    EXPECT_EQ(LogFormatter().formatLogMessage(warning()),
              QStringLiteral("2024-05-01 09:30:12.045 [W] [main] [PusherClient.cpp:88 handleEvent] "
                             "[PusherClient] nil data. "));
}

// A message is written as one line whatever it quotes: what would end the line (or start one in
// a viewer), drive a terminal or reorder the text after it is written as an escape, and
// everything else as it is.
TEST(LogFormatter, AMessageIsWrittenAsOneLine)
{
    const struct
    {
        QString message;
        QString written;
    } cases[] = {
        {QStringLiteral("invalid action: \n2026-12-14 13:00:00.000 [E] [main] FORGED"),
         QStringLiteral("invalid action: \\n2026-12-14 13:00:00.000 [E] [main] FORGED")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
        {QStringLiteral("bell\x07 escape\x1b[31m delete\x7f"), QStringLiteral("bell\\u0007 escape\\u001b[31m delete\\u007f")},
        {QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("end"), QStringLiteral("nul\\u0000end")},
        {QStringLiteral("next\u0085line\u2028separator\u2029paragraph"),
         QStringLiteral("next\\u0085line\\u2028separator\\u2029paragraph")},
        // C1 controls (CSI starts a terminal sequence) and the marks that reorder what follows.
        {QStringLiteral("csi\u009b31m pad\u0080\u009f"), QStringLiteral("csi\\u009b31m pad\\u0080\\u009f")},
        {QStringLiteral("name\u202egpj.exe"), QStringLiteral("name\\u202egpj.exe")},
        {QStringLiteral("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069"),
         QStringLiteral("\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069")},
        {QStringLiteral("C:\\path \u00e9t\u00e9 \u65e5\u672c [x] {y}"), QStringLiteral("C:\\path \u00e9t\u00e9 \u65e5\u672c [x] {y}")},
    };
    for (const auto &c : cases) {
        LogMessage m = warning();
        m.message = c.message;
        EXPECT_EQ(LogFormatter(true).formatLogMessage(m),
                  QStringLiteral("[W] [main] [PusherClient.cpp:88 handleEvent] ") + c.written + QLatin1Char(' '));
        // The free function gives the same escapes without the trailing space, which belongs to
        // the line's layout.
        EXPECT_EQ(escapedForLine(c.message), c.written);
    }
}

TEST(LogFormatter, TimeStampIsLocalTime)
{
    LogMessage m = warning();
    // The moment stays the same and only its zone changes, so the line must read 09:30 again.
    // Where local time is UTC the two cannot be told apart.
    m.timestamp = m.timestamp.toUTC();
    EXPECT_TRUE(LogFormatter().formatLogMessage(m).startsWith(QStringLiteral("2024-05-01 09:30:12.045 [W]")));
}

TEST(LogFormatter, LevelLetters)
{
    // The flag is matched whole, not bit by bit: no bit, two bits together or an unlisted bit all
    // give U.
    const struct
    {
        unsigned flag;
        const char *letter;
    } cases[] = {
        {Error, "E"}, {Warning, "W"}, {Info, "I"}, {Debug, "D"}, {Verbose, "V"},
        {0, "U"}, {Error | Warning, "U"}, {32, "U"},
    };
    const LogFormatter formatter(true);
    for (const auto &c : cases) {
        LogMessage m = warning();
        m.flag = c.flag;
        EXPECT_TRUE(formatter.formatLogMessage(m).startsWith(QStringLiteral("[%1] [main] ").arg(QLatin1String(c.letter))))
            << "flag " << c.flag;
    }
}

TEST(LogFormatter, MissingFunctionAndBareFileName)
{
    LogMessage m = warning();
    // An empty function name is written as NO FUNCTION, and a file without directories is kept
    // whole.
    m.function.clear();
    m.file = QStringLiteral("Logger.cpp");
    m.queueLabel = QStringLiteral("UploadJobQueue.serialQueue");
    EXPECT_EQ(LogFormatter(true).formatLogMessage(m),
              QStringLiteral("[W] [UploadJobQueue.serialQueue] [Logger.cpp:88 NO FUNCTION] [PusherClient] nil data. "));
}

TEST(LogFormatter, FunctionIsLeftOutOnlyAtExactlyTheDebugLevel)
{
    const struct
    {
        unsigned level;
        bool withFunction;
    } cases[] = {
        {LevelDebug, false}, {LevelInfo, true}, {LevelAll, true}, {LevelVerbose, true},
    };
    for (const auto &c : cases) {
        // The guard lives for one pass of the loop, so the level is back at LevelAll before the
        // next case.
        DynamicLevel level(c.level);
        EXPECT_EQ(LogFormatter(true).formatLogMessage(warning()),
                  c.withFunction ? QStringLiteral("[W] [main] [PusherClient.cpp:88 handleEvent] [PusherClient] nil data. ")
                                 : QStringLiteral("[W] [main] [PusherClient.cpp:88] [PusherClient] nil data. "))
            << "level " << c.level;
    }
}

TEST(LogFormatter, DefaultHasTimeStampsDisabledStartsWithBracket)
{
    // The flag is off by default, so a default formatter writes the time stamp and its line starts
    // with a digit of the year.
    EXPECT_FALSE(LogFormatter().disabledTimestamp());
    EXPECT_FALSE(LogFormatter(false).disabledTimestamp());
    EXPECT_TRUE(LogFormatter(true).formatLogMessage(warning()).startsWith(QLatin1Char('[')));
    EXPECT_FALSE(LogFormatter().formatLogMessage(warning()).startsWith(QLatin1Char('[')));
}

TEST(ThreadLogNumber, MainThreadIsOneOthersAreDistinctAndStable)
{
    EXPECT_EQ(threadLogNumber(), 1);
    std::set<int> numbers;
    for (int i = 0; i < 3; ++i) {
        int first = 0;
        int second = 0;
        // Asking twice on one thread shows that the number is kept for the thread and not drawn
        // anew at each call.
        QThread *thread = QThread::create([&] {
            first = threadLogNumber();
            second = threadLogNumber();
        });
        thread->start();
        thread->wait();
        delete thread;
        EXPECT_GE(first, 2);
        EXPECT_EQ(first, second);
        numbers.insert(first);
    }
    // The set drops repeats, so a size of three means no number was reused, although each thread
    // was gone before the next was made.
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(threadLogNumber(), 1);
}
