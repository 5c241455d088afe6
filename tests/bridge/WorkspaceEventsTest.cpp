#include "FakeLogind.h"
#include "LaunchTestSupport.h"

#include "app/StandardServices.h"
#include "application/ReachabilityService.h"
#include "volumes/AFPMounter.h"

#include "PrivateBus.h"
#include "TestSupport.h"
#include "core/GvfsMounter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "testing/ManualClock.h"
#include "testing/RecordingUrlOpener.h"

#include <QDBusMessage>
#include <QDir>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// The delegate's workspace handlers as the program wires them: logind and the gvfs tracker on
// buses of the test's own, handed to the monitor (the process keeps the first system and session
// bus it connected to for the rest of the run), everything else recorded.
class WorkspaceEventsTest : public LaunchTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_systemBus.isRunning());
        ASSERT_TRUE(m_sessionBus.isRunning());
        LaunchTest::SetUp();
        ASSERT_TRUE(Paths::ensureDirectory(Paths::volumesDirectory()));
    }

    AppDelegate &launch()
    {
        AppServices services = m_services.make();
        services.workspace = makeWorkspaceEvents({.sessionBus = m_sessionBus.connect(QStringLiteral("workspace-session")),
                                                  .systemBus = m_systemBus.connect(QStringLiteral("workspace-system"))});
        AppDelegate &delegate = makeDelegate(std::move(services));
        delegate.applicationDidFinishLaunching();
        return delegate;
    }

    void TearDown() override
    {
        // The monitor goes before the buses it listens on.
        destroyDelegate();
        LaunchTest::TearDown();
    }

    int disposals() const { return int(m_delegate->steps().count(QStringLiteral("disposeLoginSession"))); }
    int relayStarts() const { return m_services.trace->count(QStringLiteral("relay.execute")); }

    PrivateBus m_systemBus;
    PrivateBus m_sessionBus;
};

TEST_F(WorkspaceEventsTest, SleepPowerOffAndSwitchEachEndTheSessionOnceAndWakeRestartsTheRelay)
{
    FakeLogind logind(m_systemBus.connect(QStringLiteral("logind")));
    ASSERT_TRUE(logind.isRegistered());
    launch();
    ASSERT_TRUE(waitUntil([&] { return logind.locksHeld() == 1; }));
    EXPECT_EQ(logind.inhibitCalls(), QStringList{QStringLiteral("sleep:shutdown delay")});
    ASSERT_EQ(disposals(), 0);

    // The volumes are unmounted before the lock lets the machine sleep.
    logind.sendPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return logind.locksHeld() == 0; }));
    EXPECT_EQ(disposals(), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("volumes.unmount")), 1);

    const int startsBeforeWake = relayStarts();
    logind.sendPrepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return relayStarts() == startsBeforeWake + 1 && logind.locksHeld() == 1; }));
    EXPECT_EQ(disposals(), 1) << "waking ends nothing";

    logind.sendPrepareForShutdown(true);
    ASSERT_TRUE(waitUntil([&] { return logind.locksHeld() == 0; }));
    EXPECT_EQ(disposals(), 2);
    logind.sendPrepareForShutdown(false);
    ASSERT_TRUE(waitUntil([&] { return logind.locksHeld() == 1; })) << "a cancelled power-off takes the lock again";

    logind.sendSessionActive(false);
    ASSERT_TRUE(waitUntil([&] { return disposals() == 3; }));

    // logind's signals from anyone but logind change nothing.
    QDBusConnection impostor = m_systemBus.connect(QStringLiteral("impostor"));
    QDBusMessage sleep = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
    sleep << true;
    ASSERT_TRUE(impostor.send(sleep));
    spinFor(300ms); // a grace period: the impostor's signal is to change nothing
    EXPECT_EQ(disposals(), 3);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("volumes.unmount")), 3);
    EXPECT_EQ(logind.locksHeld(), 1);

    // The lock goes with the program.
    destroyDelegate();
    EXPECT_TRUE(waitUntil([&] { return logind.locksHeld() == 0; }));
}

TEST_F(WorkspaceEventsTest, MountsSeenFromEveryCueCountOnceAndTheirEndsToo)
{
    QDBusConnection gvfs = m_sessionBus.connect(QStringLiteral("gvfs"));
    ASSERT_TRUE(gvfs.registerService(GvfsMounter::DaemonService));
    launch();
    const auto trackerSignal = [&gvfs](const char *name) {
        QDBusMessage message = QDBusMessage::createSignal(GvfsMounter::MountTrackerPath, GvfsMounter::MountTrackerInterface,
                                                          QLatin1String(name));
        message << QStringLiteral("anything the tracker says");
        ASSERT_TRUE(gvfs.send(message));
    };
    const auto targets = [this] { return m_services.trace->count(QStringLiteral("finder.passTargetURLs 0")); };
    log::ScopedLogCapture capture;
    const QString folder = Paths::volumesDirectory() + QStringLiteral("/afp-volume:host=localhost,user=demo,volume=Proj");

    // Our own mount and the tracker's word on it are one mount.
    ASSERT_TRUE(Paths::ensureDirectory(folder));
    Q_EMIT AFPMounter::shared().volumeMounted(folder, MCSVolume());
    trackerSignal("Mounted");
    ASSERT_TRUE(waitUntil([&] { return targets() == 1; }));
    spinFor(300ms); // a grace period: the second cue is to bring no second mount
    EXPECT_EQ(targets(), 1);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[WorkspaceEvent] didMountVolume")));
    EXPECT_NE(ReachabilityService::shared().reachability(), nullptr) << "the host is watched anew";

    // Someone else's unmount arrives through the tracker alone; ours says it is coming first.
    Q_EMIT AFPMounter::shared().volumeWillUnmount(folder);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[WorkspaceEvent] willUnmountVolume")));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    trackerSignal("Unmounted");
    ASSERT_TRUE(waitUntil([&] { return targets() == 2; }));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[WorkspaceEvent] didUnmountVolume")));

    // A cue that changes nothing is no event.
    trackerSignal("Mounted");
    spinFor(300ms); // a grace period: nothing is to come
    EXPECT_EQ(targets(), 2);
}

// A folder waiting to be opened opens 2.0 s after the next mount, when it lies in a mounted
// service volume (the recording mount table maps "/Volumes/…" to "/mounted/…").
TEST_F(WorkspaceEventsTest, AWaitingFolderOpensTwoSecondsAfterTheNextMountOnlyInsideAProject)
{
    struct Case
    {
        const char *waiting;
        const char *opened; // none: nothing is opened
    };
    const Case cases[] = {
        {"/Volumes/Proj/Reports", "/mounted/Proj/Reports"},
        {"/etc", nullptr},
        {"", nullptr},
    };
    auto clock = std::make_shared<ManualClock>();
    Clock::setShared(clock);
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setShared(opener);
    AppDelegate &delegate = makeDelegate();
    delegate.refreshAppEnvironment(m_service.host());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.waiting);
        const qsizetype before = opener->urls().size();
        delegate.setNeedsToOpenFolderPathAfterMounting(QString::fromUtf8(c.waiting));
        delegate.didMountVolume();
        delegate.didMountVolume(); // the second mount finds nothing waiting
        clock->advance(1900ms);
        EXPECT_EQ(opener->urls().size(), before);
        clock->advance(100ms);
        if (c.opened) {
            ASSERT_EQ(opener->urls().size(), before + 1);
            EXPECT_EQ(opener->urls().back(), QUrl::fromLocalFile(QString::fromUtf8(c.opened)));
        } else {
            EXPECT_EQ(opener->urls().size(), before);
        }
    }
    Clock::setShared(nullptr);
    UrlOpener::setShared(nullptr);
}

// A program without a system bus says so once and runs on.
class NoSystemBusTest : public LaunchTest
{
protected:
    void TearDown() override
    {
        destroyDelegate();
        QDBusConnection::disconnectFromBus(NoBus);
        LaunchTest::TearDown();
    }

    const QString NoBus = QStringLiteral("no-system-bus");
};

TEST_F(NoSystemBusTest, OneLogLineAndNoEvents)
{
    log::ScopedLogCapture capture;
    AppServices services = m_services.make();
    const QDBusConnection absent = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/ferrow-test-system-bus"), NoBus);
    ASSERT_FALSE(absent.isConnected());
    services.workspace = makeWorkspaceEvents({.systemBus = absent});
    AppDelegate &delegate = makeDelegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.steps().contains(QStringLiteral("registerWorkspaceEventObserver")));
    int lines = 0;
    for (const auto &message : capture.logger().messages())
        lines += message.message.startsWith(QStringLiteral("[LoginSessionMonitor] no system bus")) ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

} // namespace
} // namespace ferrow::test
