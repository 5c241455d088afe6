#include "finder/ContainingAppLauncher.h"
#include "finder/FinderSync.h"

#include "wormhole/FinderSyncChannel.h"
#include "wormhole/Wormhole.h"

#include "core/Paths.h"
#include "core/UrlOpener.h"
#include "core/UserDefaults.h"
#include "testing/ManualClock.h"
#include "testing/RecordingDistributedNotificationCenter.h"
#include "testing/RecordingUserNotifications.h"

#include "FinderSyncTestSupport.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QCoreApplication>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using namespace FinderSyncChannel;

// In place of FerrowOSX: once started, it holds the program's single-instance socket, listens
// for "selection" and, 2 s later, says "appLaunched" as FerrowOSX does after a start by URL.
class StandInMainProgram
{
public:
    StandInMainProgram(std::shared_ptr<ManualClock> clock, std::shared_ptr<DistributedNotificationCenter> center)
        : m_clock(std::move(clock))
        , m_wormhole(ApplicationGroup, Directory, std::move(center))
    {
    }

    void start()
    {
        // On Unix a socket file left by a process that ended badly would make listen() fail, so it
        // is removed first.
        QLocalServer::removeServer(Paths::singleInstanceSocket(QStringLiteral("FerrowOSX")));
        // A failure here is recorded and leaves start() only; the calling test goes on.
        ASSERT_TRUE(m_server.listen(Paths::singleInstanceSocket(QStringLiteral("FerrowOSX"))));
        m_wormhole.listenForMessageWithIdentifier(Selection, [this](const QJsonValue &message) { m_selections.append(message); });
        m_launchedTimer = m_clock->singleShot(2s, [this] {
            // Noted before the message goes out, so a finish time can be compared with the moment
            // of the announcement.
            m_launchedAt = m_clock->now();
            m_wormhole.passMessage(AppLaunched, true);
        });
    }

    Wormhole &wormhole() { return m_wormhole; }
    const QList<QJsonValue> &selections() const { return m_selections; }
    const QDateTime &launchedAt() const { return m_launchedAt; }

private:
    std::shared_ptr<ManualClock> m_clock;
    Wormhole m_wormhole;
    QLocalServer m_server;
    std::unique_ptr<Timer> m_launchedTimer;
    QList<QJsonValue> m_selections;
    QDateTime m_launchedAt;
};

// The desktop's URL handler: opening FerrowOSX's URL starts the stand-in, when there is one.
class StartingUrlOpener : public UrlOpener
{
public:
    // The program may be null: the URL is then still recorded and reported as opened, but nothing
    // starts. That is how a missing main program is played.
    explicit StartingUrlOpener(StandInMainProgram *program) : m_program(program) {}
    bool open(const QUrl &url) override
    {
        m_opened.append(url);
        if (m_program)
            m_program->start();
        return true;
    }
    // Recorded in the same list, so a test sees an opened URL whichever way it was opened.
    bool openCarryingSecret(const QUrl &url) override { return open(url); }
    const QList<QUrl> &opened() const { return m_opened; }

private:
    StandInMainProgram *m_program;
    QList<QUrl> m_opened;
};

class FinderSyncRunTest : public ::testing::Test
{
protected:
    // The stand-in takes FerrowOSX's single-instance socket, which lives in the runtime folder:
    // a folder of this test's own keeps a FerrowOSX that another test runs meanwhile out of it.
    // The group's messages and flags are kept on disk for the user: each case starts with none
    // of those the cases before it left.
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        Wormhole(ApplicationGroup, Directory, m_center).clearAllMessageContents();
        ASSERT_TRUE(forgetTheSharedFlags());
    }

    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_savedRuntime); }

    std::unique_ptr<FinderSync> makeSync(StandInMainProgram *program)
    {
        m_opener = std::make_shared<StartingUrlOpener>(program);
        FinderSync::Services services;
        services.opener = m_opener;
        services.notifications = m_notifications;
        services.clock = m_clock;
        services.center = m_center;
        services.homePath = Paths::homeDirectory();
        services.desktopVolumes = [] { return QStringList(); };
        return std::make_unique<FinderSync>(services, FinderSyncStrings(QStringLiteral("en")));
    }

    // Runs `command` and drives the clock in 0.2 s steps until it finishes (at most 70 s).
    int runAndDrive(FinderSync &sync, quint64 command, const QStringList &paths)
    {
        std::optional<int> status;
        m_started = m_clock->now();
        sync.run(command, paths, [&](int result) {
            status = result;
            // Taken inside the handler, which makes it the clock's time at the finish itself. A
            // run that finishes within the call never enters the loop below and measures 0 ms.
            m_finishedAt = m_clock->now();
        });
        for (int step = 0; !status && step < 350; ++step) {
            m_clock->advance(200ms);
            // Advancing the manual clock does not run Qt's event loop, so sockets and queued calls
            // get their turn here.
            QCoreApplication::processEvents();
        }
        return status.value_or(-1);
    }

    // Counts from the start of the latest runAndDrive().
    qint64 elapsedMs(const QDateTime &time) const { return m_started.msecsTo(time); }

    // The space in the name checks that a path reaches the message unchanged.
    const QString m_file = Paths::homeDirectory() + QStringLiteral("/report 1.pdf");
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingDistributedNotificationCenter> m_center = std::make_shared<RecordingDistributedNotificationCenter>();
    std::shared_ptr<RecordingUserNotifications> m_notifications = std::make_shared<RecordingUserNotifications>();
    std::shared_ptr<StartingUrlOpener> m_opener;
    QDateTime m_started;
    QDateTime m_finishedAt;
};

TEST_F(FinderSyncRunTest, StartsTheMainProgramWaitsForItAndPassesTheCommand)
{
    struct Case
    {
        const char *name;
        bool staleFlag; // an "appLaunched" an earlier start left behind
    };
    // In the second case a flag is already stored when run() begins. Taken for the answer, it
    // would end the wait before 2000 ms, which the lower bound below catches.
    for (const Case test : {Case{"fresh", false}, Case{"stale flag", true}}) {
        SCOPED_TRACE(test.name);
        StandInMainProgram program(m_clock, m_center);
        auto sync = makeSync(&program);
        if (test.staleFlag)
            program.wormhole().passMessage(AppLaunched, true);

        EXPECT_EQ(runAndDrive(*sync, 7, {m_file}), 0);

        EXPECT_EQ(m_opener->opened(), QList<QUrl>{ContainingAppLauncher::LaunchURL});
        // On the first 0.2 s tick that sees the message, never before it.
        ASSERT_TRUE(program.launchedAt().isValid());
        EXPECT_EQ(elapsedMs(program.launchedAt()), 2000);
        EXPECT_GE(elapsedMs(m_finishedAt), 2000);
        EXPECT_LE(elapsedMs(m_finishedAt), 2200);
        // The answer is used up, so it cannot pass for a stale one at the next start.
        EXPECT_FALSE(sync->wormhole().messageWithIdentifier(AppLaunched).has_value());
        // The listener may hear of the message only after further events, so the test waits for
        // it.
        ASSERT_TRUE(waitUntil([&] { return !program.selections().isEmpty(); }));
        EXPECT_EQ(program.selections().last(), QJsonValue(selectionMessage(7, {m_file})));
        EXPECT_TRUE(m_notifications->delivered().isEmpty());
    }
}

TEST_F(FinderSyncRunTest, WithoutTheMainProgramGivesUpAfterAMinuteSendsAnywayAndNotifiesOnce)
{
    UserDefaults *shared = UserDefaults::suite(DefaultsSuite);
    ASSERT_NE(shared, nullptr);
    // Without this flag, command 11 would not apply to a local file when the main program is not
    // running, and run() would refuse it before any waiting.
    shared->setBool(IsUploadEnabledKey, true);
    shared->synchronize();
    auto sync = makeSync(nullptr);
    EXPECT_EQ(runAndDrive(*sync, 11, {m_file}), 0);
    // Exactly 300 steps of 200 ms.
    EXPECT_EQ(elapsedMs(m_finishedAt), 60'000);
    ASSERT_EQ(m_notifications->delivered().size(), 1);
    EXPECT_TRUE(m_notifications->delivered().first().informativeText.contains(QStringLiteral("“Upload”")));
    // The selection stays stored even though nobody answered, which is why run() still reports 0.
    EXPECT_EQ(sync->wormhole().messageWithIdentifier(Selection), QJsonValue(selectionMessage(11, {m_file})));
    // Nothing keeps polling.
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
}

TEST_F(FinderSyncRunTest, ARunningMainProgramGetsTheCommandAtOnce)
{
    StandInMainProgram program(m_clock, m_center);
    // Started before the run, and its announcement is not due for another 2 s. Finishing at 0 ms
    // shows that a running program is not waited for.
    program.start();
    auto sync = makeSync(&program);
    EXPECT_EQ(runAndDrive(*sync, 7, {m_file}), 0);
    EXPECT_EQ(elapsedMs(m_finishedAt), 0);
    EXPECT_TRUE(m_opener->opened().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !program.selections().isEmpty(); }));
    EXPECT_EQ(program.selections().last(), QJsonValue(selectionMessage(7, {m_file})));
}

TEST_F(FinderSyncRunTest, AnEntryThatDoesNotApplySendsNothingAndNotifiesOnce)
{
    // File delivery of a local file, as a file manager without conditions offers it.
    auto sync = makeSync(nullptr);
    // Command 2 needs a service volume and none is mounted, so run() returns 1 without opening the
    // URL or storing a selection.
    EXPECT_EQ(runAndDrive(*sync, 2, {m_file}), 1);
    EXPECT_EQ(m_notifications->delivered().size(), 1);
    EXPECT_TRUE(m_opener->opened().isEmpty());
    EXPECT_FALSE(sync->wormhole().messageWithIdentifier(Selection).has_value());
}

TEST_F(FinderSyncRunTest, TheStateComesFromTheStoredMessagesOrTheSharedFlags)
{
    const QString mounted = scratchDir(QStringLiteral("gvfs")) + QStringLiteral("/afp-volume:host=localhost,user=ann,volume=Proj");
    MCSFinderSyncSettings settings;
    settings.vortaUser = true;
    settings.storageType = QStringLiteral("OBJECT STORAGE");
    StandInMainProgram program(m_clock, m_center);
    program.wormhole().passMessage(FinderSyncChannel::Target, targetMessage({QUrl::fromLocalFile(mounted)}));
    program.wormhole().passMessage(FinderSyncChannel::Settings, settings.toJson());
    UserDefaults *shared = UserDefaults::suite(DefaultsSuite);
    ASSERT_NE(shared, nullptr);
    // Contradicts the stored settings, where vortaUser is true, so the value read below tells
    // which of the two sources was used.
    shared->setBool(IsVORTAEnabledKey, false);
    shared->setBool(IsUploadEnabledKey, true);
    shared->synchronize();
    auto sync = makeSync(&program);

    // Not running: the target stands, the settings are the flags' fallback.
    FinderSyncMenuState state = sync->menuState();
    EXPECT_EQ(state.mountedVolumePaths, QStringList{mounted});
    EXPECT_EQ(state.targetPaths, (QStringList{Paths::homeDirectory(), mounted}));
    EXPECT_FALSE(state.settings.vortaUser);
    EXPECT_EQ(state.settings.storageType, QStringLiteral("OBJECT STORAGE"));

    // Nothing was sent again: once the program runs, the settings message stored earlier counts in
    // place of the flags.
    program.start();
    EXPECT_EQ(sync->menuState().settings, settings);

    // Stored messages of the wrong form read as none.
    program.wormhole().passMessage(FinderSyncChannel::Target, QStringLiteral("not a target"));
    // The program still runs, so unreadable settings give the logged-out ones and do not bring
    // back the flags, which are still set.
    program.wormhole().passMessage(FinderSyncChannel::Settings, 42);
    state = sync->menuState();
    EXPECT_TRUE(state.mountedVolumePaths.isEmpty());
    EXPECT_EQ(state.settings, MCSFinderSyncSettings::loggedOut());
}

} // namespace
} // namespace ferrow::test
