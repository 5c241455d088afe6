#include "MenuTestSupport.h"

#include "support/localization/L10n.h"

#include "application/update/ProcessUtility.h"
#include "application/update/SystemPackageUpdateController.h"
#include "application/update/UpdaterController.h"

#include "testing/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

using namespace ferrow;
using namespace ferrow::test;
using namespace std::chrono_literals;

namespace {

// A process table of our own making: one folder per "process" with its command line.
class FakeProcessTable
{
public:
    explicit FakeProcessTable(const QString &root)
        : m_root(root)
    {
    }

    void add(qint64 pid, const QByteArray &commandLine)
    {
        QDir(m_root).mkpath(QString::number(pid));
        QFile file(m_root + QStringLiteral("/%1/cmdline").arg(pid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(commandLine);
    }
    void remove(qint64 pid) { QDir(m_root + QStringLiteral("/%1").arg(pid)).removeRecursively(); }
    const QString &root() const { return m_root; }

private:
    QString m_root;
};

// Moves a manual clock to the next timer that the wait started, once it is there, until the
// wait has answered.
bool driveUntil(ManualClock &clock, const std::function<bool()> &done)
{
    return waitUntil([&] {
        if (!done() && clock.activeTimerCount() > 0)
            clock.advance(2s);
        return done();
    });
}

class SoftwareUpdateTest : public MenuFixture
{
protected:
    QString extensionPath = QStringLiteral("/opt/ferrow/FerrowFinderSync");
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    UpdaterController::Options options(const FakeProcessTable &table, int *disabled)
    {
        UpdaterController::Options o;
        o.disableExtension = [disabled] { ++*disabled; };
        o.extensionProcessPath = extensionPath;
        o.clock = clock;
        o.procRoot = table.root();
        return o;
    }
};

TEST_F(SoftwareUpdateTest, FindsEveryProcessWhoseCommandLineHoldsThePath)
{
    FakeProcessTable table(scratchDir(QStringLiteral("proc-find")));
    table.add(101, extensionPath.toUtf8() + QByteArray("\0-psn\0", 6));
    table.add(202, QByteArray("/usr/bin/vim\0/tmp/notes\0", 24));
    table.add(303, QByteArray("/other/place") + extensionPath.toUtf8());
    table.add(404, QByteArray()); // a kernel thread
    table.add(QCoreApplication::applicationPid(), extensionPath.toUtf8()); // ourselves never count
    auto utility = ProcessUtility::create(clock, 2.0, table.root());
    const std::optional<QString> found = utility->findProcessID(extensionPath);
    ASSERT_TRUE(found.has_value());
    QStringList pids = found->split(u'\n');
    EXPECT_EQ(pids.takeLast(), QString()); // the final line break
    pids.sort();
    EXPECT_EQ(pids, (QStringList{QStringLiteral("101"), QStringLiteral("303")}));

    EXPECT_FALSE(utility->findProcessID(QStringLiteral("/nowhere/FerrowFinderSync")).has_value());
    // An empty pattern would match everything: it matches nothing.
    EXPECT_FALSE(utility->findProcessID(QString()).has_value());
    // The path is only ever compared as text, quotes and all.
    EXPECT_FALSE(utility->findProcessID(QStringLiteral("'; rm -rf ~; '")).has_value());
}

TEST_F(SoftwareUpdateTest, WaitForAChildThatExitsAnswersTrueWhileTheMainThreadKeepsTicking)
{
    const QString sleepTool = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleepTool.isEmpty());
    const QString dir = scratchDir(QStringLiteral("proc-real-exit"));
    const QString program = dir + QStringLiteral("/FerrowFinderSync");
    ASSERT_TRUE(QFile::copy(sleepTool, program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess child;
    child.start(program, {QStringLiteral("2")});
    ASSERT_TRUE(child.waitForStarted(scaledMs(30000)));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    auto utility = ProcessUtility::create(std::make_shared<SystemClock>(), 0.5);
    // QProcess reports the start once exec has closed our pipe; the kernel fills in the new
    // command line a moment later, and until then it reads as empty.
    ASSERT_TRUE(waitUntil([&] { return utility->findProcessID(program).has_value(); }));
    std::optional<bool> answer;
    int ticksWhenStarted = -1;
    utility->waitUntilExit(program, [&](bool gone) { answer = gone; });
    ticksWhenStarted = ticks;
    // The call returned at once, before the child could end.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 30s));
    EXPECT_TRUE(*answer);
    // The event loop ran all along: the timer kept firing during the wait.
    EXPECT_GT(ticks, ticksWhenStarted + 5);
    child.waitForFinished(scaledMs(30000));
}

TEST_F(SoftwareUpdateTest, WaitForAProcessThatNeverExitsAnswersFalseAfterTheTries)
{
    FakeProcessTable table(scratchDir(QStringLiteral("proc-never")));
    table.add(4242, extensionPath.toUtf8());
    auto utility = ProcessUtility::create(clock, ProcessUtility::DelaySeconds, table.root());
    const QDateTime start = clock->now();
    std::optional<bool> answer;
    utility->waitUntilExit(extensionPath, [&](bool gone) { answer = gone; });
    ASSERT_TRUE(driveUntil(*clock, [&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    // Thirty tries, twenty-nine pauses of two seconds.
    EXPECT_EQ(start.secsTo(clock->now()), 58);
    EXPECT_EQ(clock->activeTimerCount(), 0);
}

TEST_F(SoftwareUpdateTest, WillUpdateNotifiesSwitchesTheExtensionOffAndWaits)
{
    FakeProcessTable table(scratchDir(QStringLiteral("proc-updater")));
    int disabled = 0;
    auto updater = std::make_shared<SystemPackageUpdateController>(*defaults, nullptr, clock);
    UpdaterController controller(updater, options(table, &disabled));
    EXPECT_EQ(updater->delegate(), &controller);

    // Not running: one probe, performed at once.
    int installed = 0;
    controller.willInstallUpdateOnQuit([&] { ++installed; });
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(disabled, 1);
    EXPECT_EQ(distributed->posted(), QStringList{UpdaterController::WillUpdateSoftwareNotification});

    // Running, ending after the third probe: the relaunch waits, then goes on.
    table.add(77, extensionPath.toUtf8());
    int relaunched = 0;
    EXPECT_TRUE(controller.shouldPostponeRelaunchForUpdate([&] { ++relaunched; }));
    EXPECT_EQ(relaunched, 0);
    const QDateTime start = clock->now();
    ASSERT_TRUE(waitUntil([&] {
        if (clock->activeTimerCount() > 0) {
            if (start.secsTo(clock->now()) >= 4)
                table.remove(77);
            clock->advance(2s);
        }
        return relaunched > 0;
    }));
    EXPECT_EQ(relaunched, 1);
    EXPECT_EQ(start.secsTo(clock->now()), 6);
    EXPECT_EQ(distributed->posted().size(), 2);

    // Never ending: the update is installed all the same.
    table.add(78, extensionPath.toUtf8());
    controller.willInstallUpdateOnQuit([&] { ++installed; });
    ASSERT_TRUE(driveUntil(*clock, [&] { return installed == 2; }));
}

TEST_F(SoftwareUpdateTest, ChecksGoToTheUpdaterWhichFindsNothingToInstall)
{
    FakeProcessTable table(scratchDir(QStringLiteral("proc-check")));
    int disabled = 0;
    QStringList informed;
    auto updater = std::make_shared<SystemPackageUpdateController>(
        *defaults, [&](const QString &message, const QString &) { informed << message; }, clock);
    {
        UpdaterController controller(updater, options(table, &disabled));
        EXPECT_FALSE(updater->lastUpdateCheckDate().has_value());
        controller.checkForUpdates();
        EXPECT_EQ(informed, QStringList{L10n::preferencesGeneralAlertNoUpdateMessageText()});
        EXPECT_EQ(updater->lastUpdateCheckDate(), clock->now());
    }
    // The controller lets go of the updater's delegate slot when it ends.
    EXPECT_EQ(updater->delegate(), nullptr);
    EXPECT_EQ(disabled, 0);
    EXPECT_TRUE(distributed->posted().isEmpty());
}

} // namespace
