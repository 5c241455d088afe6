#include "LaunchTestSupport.h"

#include "application/AppDataMigrator.h"
#include "support/DefaultsKey.h"
#include "application/DesktopSyncApplication.h"
#include "model/MCSUsersManager.h"

#include "TestSupport.h"
#include "core/DesktopEntry.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace ferrow::test {
namespace {

const QString FakeProgram = QStringLiteral(FAKE_SYNC_APPLICATION);

// The three ways a start of the sync application goes, against a small program standing in for
// it (it reports how it was started and whether the migration file was there).
class SyncApplicationTest : public LaunchTest
{
protected:
    void SetUp() override
    {
        LaunchTest::SetUp();
        m_report = scratchDir(QStringLiteral("sync-application")) + QStringLiteral("/report.txt");
        qputenv("FERROW_FAKE_SYNC_REPORT", QFile::encodeName(m_report));
        qputenv("FERROW_FAKE_SYNC_MIGRATION_FILE", QFile::encodeName(AppDataMigrator::filePath()));
        qunsetenv("FERROW_FAKE_SYNC_STAY_SECONDS");
        UserDefaults::standard().setBool(DefaultsKey::enableSync(), true);
    }

    void TearDown() override
    {
        if (m_running.state() != QProcess::NotRunning) {
            m_running.kill();
            m_running.waitForFinished(scaledMs(30000));
        }
        LaunchTest::TearDown();
    }

    // A delegate whose sync application is `configuration`, with an object-storage user signed in.
    AppDelegate &delegateWith(const DesktopSyncApplication::Configuration &configuration)
    {
        AppServices services = m_services.make();
        services.syncApp = std::make_shared<DesktopSyncApplication>(configuration);
        services.migration = AppServices::withStandIns().migration;
        AppDelegate &delegate = makeDelegate(std::move(services));
        MCSUsersManager::sharedManager()->setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}}));
        MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(QJsonObject{
            {QStringLiteral("account"), QStringLiteral("demo")}, {QStringLiteral("storage_type"), QStringLiteral("OBJECT STORAGE")}}));
        EXPECT_TRUE(runPostedEvents());
        return delegate;
    }

    static void installDesktopEntry(const QString &exec)
    {
        // Made user-only like everything else under the XDG folders, so the tear-down's check
        // stays about what the program writes.
        const QString folder = Paths::dataHome() + QStringLiteral("/applications");
        ASSERT_TRUE(Paths::ensureDirectory(folder));
        QFile entry(folder + QLatin1Char('/') + DesktopSyncApplication::DesktopEntryId);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Ferrow\nExec=%1\n").arg(exec).toUtf8());
    }

    QStringList reports() const { return readLines(m_report); }

    // A copy of the stand-in program at a path of this test's own: whether "it" runs is asked of
    // its path, and other tests run the original at the same time.
    static QString privateCopy(const QString &folder)
    {
        const QString copy = scratchDir(folder) + QLatin1Char('/') + QFileInfo(FakeProgram).fileName();
        EXPECT_TRUE(QFile::copy(FakeProgram, copy));
        return copy;
    }

    QString m_report;
    QProcess m_running;
};

TEST_F(SyncApplicationTest, AnInstalledApplicationGetsTheMigrationFileAndIsStartedWithFerrowFlag)
{
    installDesktopEntry(QStringLiteral("\"%1\" --from-entry %U").arg(privateCopy(QStringLiteral("installed"))));
    AppDelegate &delegate = delegateWith({});

    delegate.launchSyncApp();

    ASSERT_TRUE(waitUntil([this] { return !reports().isEmpty(); })) << delegate.steps().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(reports(), QStringList{QStringLiteral("--from-entry -FERROW|yes")});
    EXPECT_TRUE(m_services.alerts->shown.empty());
    EXPECT_FALSE(m_distributed->posted().contains(AppDelegate::DidLoginNotification));
}

TEST_F(SyncApplicationTest, ARunningApplicationGetsTheMigrationFileIsToldOfTheLoginAndNotStartedAgain)
{
    // A copy of its own: a running sync application is recognised by its program file, and the
    // other cases, which may run beside this one, must not see this one as theirs.
    const QString program = scratchDir(QStringLiteral("running-sync-application")) + QStringLiteral("/ferrow-sync");
    ASSERT_TRUE(QFile::copy(FakeProgram, program));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERROW_FAKE_SYNC_STAY_SECONDS"), QStringLiteral("60"));
    m_running.setProcessEnvironment(environment);
    m_running.start(program, {QStringLiteral("--already-running")});
    ASSERT_TRUE(m_running.waitForStarted(scaledMs(30000)));
    ASSERT_TRUE(waitUntil([this] { return !reports().isEmpty(); }));
    AppDelegate &delegate = delegateWith({.programPath = program});

    delegate.launchSyncApp();
    ASSERT_TRUE(waitUntil([this] { return m_distributed->posted().contains(AppDelegate::DidLoginNotification); }));
    spinFor(std::chrono::milliseconds(200)); // a grace period: no second start is to come

    EXPECT_EQ(reports(), QStringList{QStringLiteral("--already-running|no")});
    EXPECT_TRUE(QFile::exists(AppDataMigrator::filePath())) << "written for the running application too";
    EXPECT_TRUE(m_services.alerts->shown.empty());
}

TEST_F(SyncApplicationTest, AStartThatFailsShowsItsError)
{
    const QString notExecutable = scratchDir(QStringLiteral("not-executable")) + QStringLiteral("/ferrow-sync");
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    AppDelegate &delegate = delegateWith({.programPath = notExecutable});

    delegate.launchSyncApp();

    ASSERT_TRUE(waitUntil([this] { return !m_services.alerts->shown.empty(); }));
    EXPECT_EQ(m_services.alerts->shown.front().messageText, QStringLiteral("The sync application could not be started."));
    EXPECT_TRUE(QFile::exists(AppDataMigrator::filePath()));
    EXPECT_TRUE(reports().isEmpty());
}

TEST_F(SyncApplicationTest, NothingInstalledWritesOnlyALogLine)
{
    AppDelegate &delegate = delegateWith({.desktopEntryId = QStringLiteral("com.brindlecove.test.absent.desktop")});
    log::ScopedLogCapture capture;
    delegate.launchSyncApp();
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Cannot find url for Ferrow.app")));
    EXPECT_FALSE(QFile::exists(AppDataMigrator::filePath()));
    EXPECT_TRUE(m_services.alerts->shown.empty());
}

TEST(DesktopSyncApplication, ExecKeysSplitAsTheDesktopEntryRulesSay)
{
    const struct
    {
        const char *exec;
        std::optional<QStringList> arguments;
    } cases[] = {
        {"ferrow-sync", QStringList{QStringLiteral("ferrow-sync")}},
        {"/opt/ferrow/sync --flag  %U", QStringList{QStringLiteral("/opt/ferrow/sync"), QStringLiteral("--flag")}},
        {"\"/opt/my apps/sync\" %f %i %c %k", QStringList{QStringLiteral("/opt/my apps/sync")}},
        {"sync \"a \\\"quoted\\\" \\$word\" 100%%", QStringList{QStringLiteral("sync"), QStringLiteral("a \"quoted\" $word"), QStringLiteral("100%")}},
        {"sync --file=%f", QStringList{QStringLiteral("sync"), QStringLiteral("--file=")}},
        {"sync \"open", std::nullopt},
        {"sync %z", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesktopEntry::splitExec(QString::fromUtf8(c.exec)), c.arguments) << c.exec;
}

// The sync application runs when a process of the user runs its program; a program of the
// same name elsewhere is not it.
TEST_F(SyncApplicationTest, RunningMeansItsProgramRunsNotItsName)
{
    const QString installed = privateCopy(QStringLiteral("installed"));
    installDesktopEntry(QStringLiteral("\"%1\"").arg(installed));
    const QString lookalike = privateCopy(QStringLiteral("lookalike"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERROW_FAKE_SYNC_STAY_SECONDS"), QStringLiteral("60"));
    m_running.setProcessEnvironment(environment);

    m_running.start(lookalike, {QStringLiteral("--lookalike")});
    ASSERT_TRUE(m_running.waitForStarted(scaledMs(30000)));
    ASSERT_TRUE(waitUntil([this] { return !reports().isEmpty(); }));
    EXPECT_FALSE(MCSIsSyncAppRunning());
    m_running.kill();
    m_running.waitForFinished(scaledMs(30000));

    m_running.start(installed, {QStringLiteral("--real")});
    ASSERT_TRUE(m_running.waitForStarted(scaledMs(30000)));
    ASSERT_TRUE(waitUntil([this] { return reports().size() == 2; }));
    EXPECT_TRUE(MCSIsSyncAppRunning());
}

} // namespace
} // namespace ferrow::test
