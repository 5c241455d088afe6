#include "finder/ActionFileInstaller.h"
#include "finder/FinderSync.h"
#include "finder/FinderSyncProgram.h"

#include "main-program/MainProgramProbe.h"

#include "core/Paths.h"
#include "testing/ManualClock.h"
#include "testing/RecordingDistributedNotificationCenter.h"
#include "testing/RecordingUrlOpener.h"
#include "testing/RecordingUserNotifications.h"

#include "FinderSyncTestSupport.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

class SwitchedProbe : public MainProgramProbe
{
public:
    // Answers from the flag, so a case decides whether the main program appears to run; it starts
    // as not running.
    bool isMainProgramRunning() override { return running; }
    bool running = false;
};

class FinderSyncProgramTest : public ::testing::Test
{
protected:
    FinderSyncProgramTest()
    {
        FinderSync::Services services;
        services.probe = m_probe;
        services.opener = std::make_shared<RecordingUrlOpener>();
        services.notifications = std::make_shared<RecordingUserNotifications>();
        services.clock = std::make_shared<ManualClock>();
        services.center = std::make_shared<RecordingDistributedNotificationCenter>();
        services.homePath = QStringLiteral("/home/ann");
        services.desktopVolumes = [] { return QStringList(); };
        m_sync = std::make_unique<FinderSync>(services, FinderSyncStrings(QStringLiteral("en")));
        // The channel's files live in the test process's home: no case meets another's selection.
        m_sync->wormhole().clearAllMessageContents();
        // An EXPECT, because GoogleTest's ASSERT macros return from the function and do not
        // compile in a constructor.
        EXPECT_TRUE(forgetTheSharedFlags());
        m_installer = std::make_unique<ActionFileInstaller>(QStringLiteral("/usr/bin/FerrowFinderSync"),
                                                            scratchDir(QStringLiteral("data")), scratchDir(QStringLiteral("config")),
                                                            FinderSyncStrings(QStringLiteral("en")));
        m_program = std::make_unique<FinderSyncProgram>(
            *m_sync, *m_installer, [this](const QString &line) { m_out << line; }, [this](const QString &line) { m_err << line; });
    }

    // Runs one command line on emptied output lists, so m_out and m_err hold the lines of the
    // latest call alone. The handler must have been called by the time start() returns, as neither
    // the clock nor an event loop is driven here; -1 reports that it was not.
    int start(const QList<QByteArray> &arguments)
    {
        m_out.clear();
        m_err.clear();
        std::optional<int> status;
        m_program->start(arguments, [&](int result) { status = result; });
        EXPECT_TRUE(status.has_value());
        return status.value_or(-1);
    }

    std::shared_ptr<SwitchedProbe> m_probe = std::make_shared<SwitchedProbe>();
    // This and m_installer own the objects handed to m_program. Members are destroyed in reverse
    // order, so they must stay declared before it to outlive it.
    std::unique_ptr<FinderSync> m_sync;
    std::unique_ptr<ActionFileInstaller> m_installer;
    std::unique_ptr<FinderSyncProgram> m_program;
    QStringList m_out;
    QStringList m_err;
};

TEST_F(FinderSyncProgramTest, AWrongCommandLineExitsWithStatus2AndTheUsage)
{
    // In turn: no command, an unknown one, run without a number, numbers that are no menu entry,
    // numbers that do not parse or are negative, an option where a path belongs, --offers without
    // a number or with an unknown one, and a surplus argument.
    const QList<QList<QByteArray>> cases{
        {},
        {"frobnicate"},
        {"run"},
        {"run", "12", "--", "/home/ann/a"},
        {"run", "1", "--", "/home/ann/a"},
        {"run", "4", "--", "/home/ann/a"},
        {"run", "10", "--", "/home/ann/a"},
        {"run", "seven", "/home/ann/a"},
        {"run", "-7", "/home/ann/a"},
        {"run", "7", "-rf"},
        {"menu", "--offers"},
        {"menu", "--offers", "99"},
        {"install", "extra"},
    };
    for (const QList<QByteArray> &arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(start(arguments), 2);
        // Stops here on empty output, since last() needs at least one line.
        ASSERT_FALSE(m_err.isEmpty());
        EXPECT_TRUE(m_err.last().startsWith(QStringLiteral("usage: FerrowFinderSync")));
        // A refused command line must not leave a selection behind for the main program to act on.
        EXPECT_FALSE(m_sync->wormhole().messageWithIdentifier(QStringLiteral("selection")).has_value());
    }
}

// Unusable paths are skipped without failing the command. The byte FF never occurs in UTF-8, and
// C3 must be followed by a continuation byte, which 28 is not.
TEST_F(FinderSyncProgramTest, PathsThatAreNotAbsoluteOrNotUtf8AreDropped)
{
    // One path left: the entries for a single local file.
    EXPECT_EQ(start({"menu", "--", "relative.txt", "/home/ann/bad\xff.txt", "/home/ann/-good.txt"}), 0);
    // One line per entry: command number, tab, title. With the shared flags removed, neither
    // upload entry joins it.
    EXPECT_EQ(m_out, QStringList{QStringLiteral("7\tDirect File Delivery…")});

    // With the main program running, run finishes within the call; otherwise it would wait on a
    // clock that nobody advances.
    m_probe->running = true;
    EXPECT_EQ(start({"run", "7", "--", "relative.txt", "/home/ann/\xc3\x28", "/home/ann/-good.txt", "/home/ann/r\xc3\xa9sum\xc3\xa9"}), 0);
    // The two usable paths remain, in the order given, the second decoded from its UTF-8 bytes.
    EXPECT_EQ(m_sync->wormhole().messageWithIdentifier(QStringLiteral("selection")),
              QJsonValue(FinderSyncChannel::selectionMessage(7, {QStringLiteral("/home/ann/-good.txt"),
                                                                 QStringLiteral("/home/ann/r\u00E9sum\u00E9")})));
}

// With --offers the answer is the exit status alone: 0 when the entry is offered, 1 when it is
// not. Status 2 stays reserved for a wrong command line.
TEST_F(FinderSyncProgramTest, MenuOffersAndTheInstallCommands)
{
    EXPECT_EQ(start({"menu", "--offers", "7"}), 0);
    EXPECT_EQ(start({"menu", "--offers", "9"}), 1);  // not a large-file user
    EXPECT_EQ(start({"menu", "--offers", "2"}), 1);  // no service volume mounted
    EXPECT_EQ(start({"menu", "/home/ann"}), 0);      // the home folder itself
    // Covers the call just above, as start() empties the list each time: a menu without entries
    // prints nothing and still succeeds.
    EXPECT_TRUE(m_out.isEmpty());

    EXPECT_EQ(start({"install"}), 0);
    EXPECT_TRUE(QFileInfo::exists(m_installer->dolphinServiceMenu()));
    EXPECT_EQ(start({"uninstall"}), 0);
    EXPECT_FALSE(QFileInfo::exists(m_installer->dolphinServiceMenu()));
}

} // namespace
} // namespace ferrow::test
