/*
 * Mounts project volumes with an AFPMounter whose surroundings belong to the test: a private D-Bus
 * with a fake gvfs daemon, a fake gio, and a launcher and URL opener that record what they are
 * asked. A mount passes the relay and the check of its port first and reaches the daemon as a
 * request afterwards; refusals before that point come back from mountVolume() at once, later
 * results arrive by signal. Mounted volumes are folders under one runtime directory, which the
 * daemon, the volume service and the expected paths share. Tests therefore wait for a signal or
 * for pendingMounts() to reach 0 before they look at results.
 */
#include "VolumesTestSupport.h"

#include "support/localization/L10n.h"
#include "volumes/AFPMounter.h"
#include "volumes/LocalItemOpener.h"
#include "volumes/MCSStoneExecutor.h"

#include "PrivateBus.h"
#include "core/Log.h"
#include "TestSupport.h"
#include "model/MCSItem.h"
#include "model/MCSUsersManager.h"
#include "testing/RecordingProcessLauncher.h"
#include "testing/RecordingUrlOpener.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ferrow::test {
namespace {

// Holds characters that have a meaning in an address, a space and a line break, so a password that
// was encoded, cut or sent by way of a URL would not compare equal to what the daemon receives.
const QString Password = QStringLiteral("p@ss:w/rd? &\nsecond line");

// A relay that comes up at once and stays up.
MCSStoneExecutor::Options relayOptions(std::shared_ptr<RecordingProcessLauncher> launcher)
{
    MCSStoneExecutor::Options options;
    options.launcher = std::move(launcher);
    // No pause after the launch, so the tests do not wait at each relay start.
    options.startWait = std::chrono::milliseconds(0);
    // A scratch folder keeps the pid file apart from that of a relay the machine may be running.
    options.pidFile = scratchDir(QStringLiteral("relay")) + QStringLiteral("/relay.pid");
    return options;
}

// Mounting against a gvfs daemon and a gio of the test.
class AFPMounterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime folder lives as long as the test program: no earlier case's mounts.
        for (const QString &name : QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(m_root + QLatin1Char('/') + name).removeRecursively();
        // A fatal failure in SetUp() makes gtest skip the test body, so no case goes on without
        // its bus or daemon.
        ASSERT_TRUE(m_bus.isRunning());
        ASSERT_TRUE(m_daemon.isRegistered());
        m_volumes.setAfpSettings(AFPClientSettings(QJsonObject{
            {QStringLiteral("stone_host_port"), QStringLiteral("localhost:18548")}, {QStringLiteral("stone_sport"), QStringLiteral("10548")}}));
        // No result stands for a process that keeps running. Tests that need a relay that dies
        // return a ProcessResult instead.
        m_launcher->setResponder([](const ProcessRequest &) { return std::optional<ProcessResult>(); });
        m_relay.setHost(QStringLiteral("localhost:18548"));
        // The relay refuses a port another program listens on; the machine's usual one may be.
        m_relay.setSport(QString::number(freePort()));

        // The dependencies stay in a field so that a test can change one of them and build a
        // second mounter from the rest.
        AFPMounter::Dependencies &dependencies = m_dependencies;
        dependencies.relay = &m_relay;
        // The mounter talks over a bus connection of its own, apart from the daemon's, so requests
        // and password questions really cross the bus.
        dependencies.gvfs = std::make_shared<GvfsMounter>(m_bus.connect(QStringLiteral("program")));
        dependencies.volumes = &m_volumes;
        dependencies.opener = m_opener;
        // Both lambdas read the fixture's fields at the time of the call. A test may replace
        // m_user or reset m_credentials after SetUp() and the existing mounter sees it.
        dependencies.credentials = [this] { return m_credentials; };
        dependencies.signedInUser = [this] { return m_user; };
        m_mounter = std::make_unique<AFPMounter>(dependencies);
        // Set on this mounter alone: a test that builds its own records neither events nor alerts.
        m_mounter->setEventTracker([this](const QString &name, const QVariantMap &) { m_events.append(name); });
        m_mounter->setAlertSink([this](const QString &message, const QString &informative) {
            m_alerts.append(message + QStringLiteral(" / ") + informative);
        });
    }

    MCSVolume ownSales() const { return m_user->ownVolumes().front(); }
    QString entry(const QString &share) const
    {
        // Gives the folder where a share is expected to appear. The port is left out, yet the
        // result equals the folder of a mount requested with port 10548, so the port plays no part
        // in the folder's name.
        GvfsMountDescriptor descriptor;
        descriptor.type = QStringLiteral("afp-volume");
        descriptor.items = {{QStringLiteral("host"), QStringLiteral("127.0.0.1")}, {QStringLiteral("user"), QStringLiteral("alice")},
                      {QStringLiteral("volume"), share}};
        return m_root + QLatin1Char('/') + descriptor.fuseName();
    }

    // The order of the fields matters. The root and the bus come before the daemon and the volume
    // service built from them, and the launcher before the relay. The mounter follows the relay
    // and the volumes it points to, so it is destroyed before them.
    QString m_root = usePrivateRuntimeDirectory();
    PrivateBus m_bus;
    FakeGvfsDaemon m_daemon{m_bus.connect(QStringLiteral("gvfs")), m_root};
    FakeGio m_gio;
    LocalVolumeService m_volumes{m_root};
    std::shared_ptr<RecordingProcessLauncher> m_launcher = std::make_shared<RecordingProcessLauncher>();
    MCSStoneExecutor m_relay{relayOptions(m_launcher)};
    std::shared_ptr<RecordingUrlOpener> m_opener = std::make_shared<RecordingUrlOpener>();
    // An empty value stands for nobody being signed in.
    std::optional<std::pair<QString, QString>> m_credentials = std::pair(QStringLiteral("alice"), Password);
    // Project 10 counts as the user's own and is found as a folder inside the share "Home Folder".
    // Project 20, without the last value, belongs to someone else and is a share by its full name
    // "bob_Q?A/B".
    std::optional<MCSUser> m_user = makeUser(1, QStringLiteral("alice"), QStringLiteral("Home Folder"),
                                             {volumeJson(10, QStringLiteral("alice_Sales"), QStringLiteral("Sales"), 1),
                                              volumeJson(20, QStringLiteral("bob_Q?A/B"), QStringLiteral("Q?A/B"), std::nullopt)});
    AFPMounter::Dependencies m_dependencies;
    std::unique_ptr<AFPMounter> m_mounter;
    QStringList m_events;
    QStringList m_alerts;
};

TEST_F(AFPMounterTest, LocationTable)
{
    // One project with the user who asks for it. expected holds the address as text, or the error
    // when no address can be made.
    struct Case
    {
        const char *name;
        QJsonObject volume;
        std::optional<QString> cloudHome;
        QString login;
        std::variant<QString, MountError> expected;
    };
    // An own project becomes <cloud home>/<name>, another user's becomes its full name as the
    // share. Kana with sound marks are split: "が" is sent as "か" plus U+3099, %E3%81%8B%E3%82%99.
    // "Ä" stays whole as %C3%84, so a general Unicode decomposition would give wrong addresses.
    const std::vector<Case> cases{
        {"own project, kana decomposed", volumeJson(1, QStringLiteral("alice_が"), QStringLiteral("が"), 1),
         QStringLiteral("Home Folder"), QStringLiteral("alice"),
         QStringLiteral("afp://alice@127.0.0.1:10548/Home%20Folder/%E3%81%8B%E3%82%99")},
        {"a letter with diaeresis is not decomposed", volumeJson(1, QStringLiteral("alice_Ä"), QStringLiteral("Ä"), 1),
         QStringLiteral("Home Folder"), QStringLiteral("alice"), QStringLiteral("afp://alice@127.0.0.1:10548/Home%20Folder/%C3%84")},
        {"another user's project: its full name", volumeJson(2, QStringLiteral("bob_ぱ"), QStringLiteral("ぱ"), std::nullopt),
         QStringLiteral("Home Folder"), QStringLiteral("alice"), QStringLiteral("afp://alice@127.0.0.1:10548/bob_%E3%81%AF%E3%82%9A")},
        {"\"?\" and \"/\" stay inside their segment", volumeJson(2, QStringLiteral("bob_Q?A/B"), QStringLiteral("Q?A/B"), std::nullopt),
         QStringLiteral("Home Folder"), QStringLiteral("alice"), QStringLiteral("afp://alice@127.0.0.1:10548/bob_Q%3FA%2FB")},
        {"the login as user information", volumeJson(1, QStringLiteral("x_Sales"), QStringLiteral("Sales"), 1), QStringLiteral("home"),
         QStringLiteral("a@b:c"), QStringLiteral("afp://a%40b%3Ac@127.0.0.1:10548/home/Sales")},
        {"own project without cloud home", volumeJson(1, QStringLiteral("alice_Sales"), QStringLiteral("Sales"), 1), std::nullopt,
         QStringLiteral("alice"), MountError::invalidCloudHome},
        {"a project without a name", volumeJson(2, QString(), QString(), std::nullopt), QStringLiteral("Home Folder"),
         QStringLiteral("alice"), MountError::failedToPrepareAFPURL},
        {"a project named ..", volumeJson(1, QStringLiteral("alice_.."), QStringLiteral(".."), 1), QStringLiteral("Home Folder"),
         QStringLiteral("alice"), MountError::failedToPrepareAFPURL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the signed-in user for the row, while m_credentials keeps "alice". The row with
        // "a@b:c" thus shows that the address takes its login from the user and not from the
        // credentials.
        m_user = makeUser(1, c.login, c.cloudHome, {c.volume});
        const auto made = m_mounter->constructAFPURL(MCSVolume(c.volume), 10548);
        // Null for a row that expects an error.
        if (const auto *url = std::get_if<QString>(&c.expected)) {
            ASSERT_TRUE(made.ok());
            EXPECT_EQ(made->urlText(), *url);
        } else {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error(), std::get<MountError>(c.expected));
        }
    }
    m_credentials.reset();
    // m_user is still that of the last row, so ownSales() is the project named "..". The answer is
    // notAuthorized and not failedToPrepareAFPURL, which shows that missing credentials are
    // noticed before the name is judged.
    EXPECT_EQ(m_mounter->constructAFPURL(ownSales(), 10548).error(), MountError::notAuthorized);
}

TEST_F(AFPMounterTest, MountsWithThePasswordOnlyInTheAnswerToItsQuestion)
{
    QStringList mounted;
    QObject::connect(m_mounter.get(), &AFPMounter::volumeMounted,
                     [&mounted](const QString &folder, const MCSVolume &) { mounted.append(folder); });
    // An empty result means that the mount has started, not that it is done; volumeMounted tells
    // the end.
    EXPECT_EQ(m_mounter->mountVolume(ownSales(), 10548), std::nullopt);
    EXPECT_EQ(m_events, QStringList{QStringLiteral("Attempt to connect volume")});
    ASSERT_TRUE(waitUntil([&] { return mounted.size() == 1; }));

    ASSERT_EQ(m_daemon.requests.size(), 1u);
    const FakeGvfsDaemon::Request &request = m_daemon.requests.front();
    EXPECT_EQ(request.descriptor.type, QStringLiteral("afp-volume"));
    // The host is the relay's own address: a name could reach another loopback address first.
    EXPECT_EQ(request.descriptor.items, (QMap<QString, QString>{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                                          {QStringLiteral("port"), QStringLiteral("10548")},
                                                          {QStringLiteral("user"), QStringLiteral("alice")},
                                                          {QStringLiteral("volume"), QStringLiteral("Home Folder")}}));
    EXPECT_TRUE(request.answered);
    EXPECT_FALSE(request.aborted);
    EXPECT_EQ(request.password, Password);
    EXPECT_EQ(request.username, QStringLiteral("alice"));
    // The path of the source object can be seen on the bus, so no part of the password may show up
    // in it.
    EXPECT_FALSE(request.sourcePath.contains(QStringLiteral("p@ss")));
    // The question object is gone once the mount has been answered.
    const QDBusMessage late = m_daemon.askPassword(request);
    EXPECT_EQ(late.type(), QDBusMessage::ErrorMessage);
    // The relay was started on the way.
    EXPECT_EQ(m_launcher->requests().size(), 1u);

    // gvfs mounts the share, here the cloud home, and the project is a folder in it. The signal
    // and the opener get the project's folder, the volume service lists the share's.
    const QString folder = entry(QStringLiteral("Home Folder")) + QStringLiteral("/Sales");
    EXPECT_EQ(mounted.front(), folder);
    EXPECT_EQ(m_opener->urls(), QList<QUrl>{QUrl::fromLocalFile(folder)});
    EXPECT_EQ(m_volumes.connectedVolumePaths(), QStringList{entry(QStringLiteral("Home Folder"))});
}

TEST_F(AFPMounterTest, TheDesktopsReasonArrivesWhenAMountFails)
{
    m_daemon.failure = QStringLiteral("Could not connect to localhost: Connection refused");
    QStringList failed;
    QObject::connect(m_mounter.get(), &AFPMounter::mountFailed,
                     [&failed](const MCSVolume &, const QString &reason) { failed.append(reason); });
    const MCSVolume other = m_user->notOwnVolumes().front();
    // The daemon's refusal comes after the call has returned, so the call itself reports no error.
    EXPECT_EQ(m_mounter->mountVolume(other, 10548), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    // The daemon's text is handed on unchanged.
    EXPECT_EQ(failed.front(), *m_daemon.failure);
    EXPECT_EQ(m_daemon.requests.front().descriptor.items.value(QStringLiteral("volume")), QStringLiteral("bob_Q?A/B"));
    EXPECT_TRUE(m_opener->urls().isEmpty());
    // A failed mount has to leave the count as well, or waiting for 0 would not end.
    EXPECT_EQ(m_mounter->pendingMounts(), 0);
}

TEST_F(AFPMounterTest, NothingIsAskedWhenTheRelayCannotStart)
{
    // The relay ends at once with exit code 1, so mountVolume() can answer with the error itself
    // and does not need the signal.
    m_launcher->setResponder([](const ProcessRequest &) { return std::optional(ProcessResult{.exitCode = 1}); });
    EXPECT_EQ(m_mounter->mountVolume(ownSales(), 10548), MountError::failedToLaunchStone);
    // The event is sent before the relay is started, so attempts that fail there are counted too.
    EXPECT_EQ(m_events, QStringList{QStringLiteral("Attempt to connect volume")});
    // A request the daemon never gets has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_daemon.requests.empty());
}

// The mount's login would go to whoever listens at its port: a socket of another user there, on
// a loopback address of either family, stops the mount before gvfs is asked (the shell shows
// the mount-failed alert), and the log names the port. Here the test's own listener stands for
// the stranger's.
TEST_F(AFPMounterTest, NothingIsAskedWhenAnotherUserListensAtTheRelaysPort)
{
    // Names another user id as the rightful owner of loopback sockets. The test's own listeners
    // then look like a stranger's, and no second account is needed.
    m_dependencies.loopbackOwner = ::getuid() + 1;
    m_mounter = std::make_unique<AFPMounter>(m_dependencies);
    for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)}) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer stranger;
        ASSERT_TRUE(stranger.listen(address));
        // listen() was given no port, so the system picked a free one; the mount is asked for
        // exactly that port.
        const int port = stranger.serverPort();
        // One capture for each round, so the log line of the first address cannot satisfy the
        // check for the second.
        log::ScopedLogCapture capture;
        EXPECT_EQ(m_mounter->mountVolume(ownSales(), port), MountError::failedToLaunchStone);
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("another user listens on port %1").arg(port)));
        // Neither the daemon nor the stranger hears anything: a short grace period shows it.
        spinFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(m_daemon.requests.empty());
        EXPECT_FALSE(stranger.hasPendingConnections());
    }
}

// A socket of another user appears at the running relay's port (on ::1). While the relay
// carries a mounted volume nothing more is mounted, and the user hears why, with the port; once
// nothing is mounted the relay starts again on a port of its own and the mount goes through it.
TEST_F(AFPMounterTest, ASocketOfAnotherUserAtTheRunningRelaysPortIsNamedOrLeftBehind)
{
    const uint stranger = ::getuid() + 1; // the test's own listener stands for the stranger's
    MCSStoneExecutor::Options options = relayOptions(m_launcher);
    // The relay and the mounter must agree on the owner, since both judge the listeners at the
    // port.
    options.loopbackOwner = stranger;
    MCSStoneExecutor relay(options);
    relay.setHost(QStringLiteral("localhost:18548"));
    const quint16 sport = freePort();
    relay.setSport(QString::number(sport));
    m_dependencies.relay = &relay;
    m_dependencies.loopbackOwner = stranger;
    m_mounter = std::make_unique<AFPMounter>(m_dependencies);
    // Succeeds despite the changed owner: the launcher only records, so nothing listens at the
    // port yet.
    ASSERT_EQ(m_mounter->mountVolume(ownSales(), sport), std::nullopt);
    // The request count alone is not enough, because a request reaches the daemon before its mount
    // is finished.
    ASSERT_TRUE(waitUntil([&] { return m_daemon.requests.size() == 1 && m_mounter->pendingMounts() == 0; }));
    ASSERT_EQ(m_volumes.connectedVolumePaths().size(), 1);

    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHostIPv6, sport));
    const MCSVolume other = m_user->notOwnVolumes().front();
    EXPECT_EQ(m_mounter->mountVolume(other, sport), MountError::failedToLaunchStone);
    EXPECT_EQ(m_mounter->failureDescription(MountError::failedToLaunchStone),
              L10n::mountAlertFailureRelayPortOfAnotherUser(QString::number(sport)));
    // No second launch and an unchanged port: moving the relay now would cut off the volume that
    // is mounted through it.
    EXPECT_EQ(m_launcher->requests().size(), 1u);
    EXPECT_EQ(relay.port(), sport);

    // Deleting the folder stands for an unmount, because the volume service finds its mounts by
    // their folders.
    QDir(m_volumes.connectedVolumePaths().front()).removeRecursively();
    EXPECT_EQ(m_mounter->mountVolume(other, sport), std::nullopt);
    EXPECT_EQ(m_launcher->requests().size(), 2u);
    ASSERT_TRUE(relay.substitutePort());
    EXPECT_NE(*relay.substitutePort(), sport);
    ASSERT_TRUE(waitUntil([&] { return m_daemon.requests.size() == 2 && m_mounter->pendingMounts() == 0; }));
    // The caller still passed the old port, yet the request names the substitute one, so the
    // relay's new port takes precedence over the argument.
    EXPECT_EQ(m_daemon.requests.back().descriptor.items.value(QStringLiteral("port")), QString::number(*relay.substitutePort()));
    EXPECT_FALSE(squatter.hasPendingConnections());
}

TEST_F(AFPMounterTest, UnmountingStopsAtTheFirstVolumeInUse)
{
    const QStringList paths{entry(QStringLiteral("a")), entry(QStringLiteral("b")), entry(QStringLiteral("c"))};
    // A folder with a mount's name in the runtime directory is enough to count as a mounted
    // volume.
    for (const QString &path : paths)
        QDir().mkpath(path);
    m_gio.setBusy(paths[1]);

    // The volumes are taken in order: "a" is unmounted, "b" is busy and ends the run, and "c" is
    // not tried, as the two recorded calls show.
    EXPECT_FALSE(m_mounter->unmountVolumes());
    EXPECT_FALSE(QFile::exists(paths[0]));
    EXPECT_TRUE(QFile::exists(paths[1]));
    EXPECT_TRUE(QFile::exists(paths[2]));
    // LC_ALL=C makes gio write its messages untranslated, whatever language the desktop uses.
    EXPECT_EQ(m_gio.calls(), (QStringList{QStringLiteral("mount | -u | %1 LC_ALL=C").arg(paths[0]),
                                          QStringLiteral("mount | -u | %1 LC_ALL=C").arg(paths[1])}));
    EXPECT_EQ(m_alerts, QStringList{L10n::finderAlertUnmountFailureBusyMessage() + QStringLiteral(" / ")
                                    + L10n::finderAlertUnmountFailureBusyInformative()});

    // Any other refusal gives the general alert.
    m_alerts.clear();
    // Leaves "c" as the one mounted volume, since "a" went in the first run. The file put into it
    // next makes the refusal one that is not about being busy.
    QDir().rmdir(paths[1]);
    QFile(paths[2] + QStringLiteral("/open")).open(QIODevice::WriteOnly); // gio cannot remove it
    EXPECT_FALSE(m_mounter->unmountVolumes());
    EXPECT_EQ(m_alerts, QStringList{L10n::finderAlertUnmountFailureMessage() + QStringLiteral(" / ")
                                    + L10n::finderAlertUnmountFailureInformative()});

    // With nothing mounted nothing is asked.
    m_alerts.clear();
    QDir(paths[2]).removeRecursively();
    // Remembers the number of gio runs, so the check below sees a run that should not have
    // happened.
    const qsizetype runs = m_gio.calls().size();
    EXPECT_TRUE(m_mounter->unmountVolumes());
    EXPECT_EQ(m_gio.calls().size(), runs);
    EXPECT_TRUE(m_alerts.isEmpty());
}

// An item of a project: its path in the project, and the project.
MCSItem itemIn(const QJsonObject &volume, const QStringList &path)
{
    QJsonArray entries;
    for (qsizetype i = 0; i < path.size(); ++i) {
        // Every part but the last is a folder: {"Sales", "report.pdf"} gives the folder "Sales"
        // and the file "report.pdf". The path must not be empty, as its last part also names the
        // item.
        entries.append(QJsonObject{{QStringLiteral("name"), path[i]},
                                   {QStringLiteral("type"), i + 1 < path.size() ? QStringLiteral("folder") : QStringLiteral("file")}});
    }
    QJsonObject item{{QStringLiteral("id"), QStringLiteral("item-1")},
                     {QStringLiteral("name"), path.last()},
                     {QStringLiteral("type"), QStringLiteral("file")},
                     {QStringLiteral("path_collection"), QJsonObject{{QStringLiteral("entries"), entries}}}};
    // An item without a project has no "volumes" key at all; that marks it as lying in the home
    // folder itself.
    if (!volume.isEmpty())
        item.insert(QStringLiteral("volumes"), QJsonArray{volume});
    return MCSItem(item);
}

TEST_F(AFPMounterTest, ItemsOpenInTheirMountedProjectOrStartItsMount)
{
    // The manager is shared by the whole test program, so the user set here is taken out again at
    // the end.
    MCSUsersManager::sharedManager()->setMe(m_user);
    const QJsonObject sales = volumeJson(10, QStringLiteral("alice_Sales"), QStringLiteral("Sales"), 1);
    const MCSItem report = itemIn(sales, {QStringLiteral("Sales"), QStringLiteral("report.pdf")});
    const MCSItem homeNote = itemIn(QJsonObject(), {QStringLiteral("notes.txt")});

    // Not mounted: the mount starts, and the user hears to try again once it is there.
    const auto pending = LocalItemOpener(report, *m_mounter, m_volumes, m_opener).open();
    ASSERT_TRUE(pending);
    // Comes back as an error although the mount has begun, because the item cannot be opened yet;
    // the text names the project to wait for.
    EXPECT_EQ(*pending, LocalItemOpenerError(LocalItemOpenerError::Kind::needsToMountVolume, QStringLiteral("Sales")));
    EXPECT_EQ(pending->message(), L10n::localItemOpenerRetryAfterMounting(QStringLiteral("Sales")));
    EXPECT_EQ(LocalItemOpener(homeNote, *m_mounter, m_volumes, m_opener).open()->text(), L10n::projectLabelHomeFolder());
    // Two requests, as each open() started a mount of its own while neither was finished.
    ASSERT_TRUE(waitUntil([&] { return m_daemon.requests.size() == 2 && m_mounter->pendingMounts() == 0; }));

    // Mounted: the item opens at its place.
    m_opener = std::make_shared<RecordingUrlOpener>();
    EXPECT_EQ(LocalItemOpener(report, *m_mounter, m_volumes, m_opener).open(), std::nullopt);
    EXPECT_EQ(m_opener->urls(), QList<QUrl>{QUrl::fromLocalFile(entry(QStringLiteral("Home Folder")) + QStringLiteral("/Sales/report.pdf"))});
    m_opener = std::make_shared<RecordingUrlOpener>();
    EXPECT_EQ(LocalItemOpener(report, *m_mounter, m_volumes, m_opener).openParentFolder(), std::nullopt);
    EXPECT_EQ(m_opener->urls(), QList<QUrl>{QUrl::fromLocalFile(entry(QStringLiteral("Home Folder")) + QStringLiteral("/Sales"))});

    m_opener->setResult(false);
    const auto refused = LocalItemOpener(report, *m_mounter, m_volumes, m_opener).open();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), LocalItemOpenerError::Kind::couldNotOpen);
    // The message shows the path as /Volumes/<project>/<item>, not the long folder below the
    // runtime directory.
    EXPECT_EQ(refused->message(), L10n::localItemOpenerCouldNotOpen(QStringLiteral("/Volumes/Sales/report.pdf")));
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
}


// An item whose project cannot be mounted says so in words: the mount alert's heading for the
// project, and what happened; never a key.
TEST_F(AFPMounterTest, AnItemWhoseMountCannotStartTellsWhatHappened)
{
    MCSUsersManager::sharedManager()->setMe(m_user);
    // A project of someone else's that no test mounts.
    const MCSItem report = itemIn(volumeJson(30, QStringLiteral("carol_Plans"), QStringLiteral("Plans"), std::nullopt),
                                  {QStringLiteral("Plans"), QStringLiteral("report.pdf")});

    QTcpServer other;
    // Takes the relay's port before the relay was ever started. The socket owner is left as
    // SetUp() has it, so the account says that the port is taken, not that another user holds it.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, quint16(m_relay.sport().toUInt())));
    const auto taken = LocalItemOpener(report, *m_mounter, m_volumes, m_opener).open();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kind(), LocalItemOpenerError::Kind::mountFailed);
    EXPECT_EQ(taken->text(), QStringLiteral("Plans"));
    EXPECT_EQ(taken->description(), L10n::mountAlertFailureRelayPortTaken(m_relay.sport()));
    EXPECT_TRUE(taken->description().contains(m_relay.sport()));
    EXPECT_EQ(taken->message(), L10n::mountAlertFailureMessage(QStringLiteral("Plans")) + QLatin1Char('\n') + taken->description());
    EXPECT_FALSE(taken->message().contains(QStringLiteral("failedToLaunchStone")));
    // Frees the port; otherwise the next attempt would stop at it again and not reach the relay
    // that ends at once.
    other.close();

    // A relay that ends at once: the general account of a relay that did not come up.
    m_launcher->setResponder([](const ProcessRequest &) { return std::optional(ProcessResult{.exitCode = 1}); });
    const auto ended = LocalItemOpener(report, *m_mounter, m_volumes, m_opener).open();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text(), QStringLiteral("Plans"));
    EXPECT_EQ(ended->description(), L10n::mountAlertFailureRelay());
    // Every error has its words.
    const std::vector<std::pair<MountError, QString>> words{
        {MountError::notAuthorized, L10n::mountAlertFailureNotAuthorized()},
        {MountError::invalidCloudHome, L10n::mountAlertFailureInvalidProject()},
        {MountError::failedToPrepareAFPURL, L10n::mountAlertFailureInvalidProject()},
    };
    for (const auto &[error, text] : words)
        EXPECT_EQ(m_mounter->failureDescription(error), text);
    // Covers both attempts above: neither got as far as the daemon.
    EXPECT_TRUE(m_daemon.requests.empty());
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
}

} // namespace
} // namespace ferrow::test
