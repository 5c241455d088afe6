#include "VolumesTestSupport.h"

#include "application/AppDelegate.h"
#include "application/AppServices.h"
#include "support/AppConfigFile.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "volumes/MCSStoneExecutor.h"

#include "AfpTlsEndpoint.h"
#include "KVTRestClient.h"
#include "PrivateBus.h"
#include "ScopedDevService.h"
#include "TestSupport.h"
#include "core/Keychain.h"
#include "core/ProcessTable.h"
#include "model/DataCrypto.h"
#include "model/MCSUsersManager.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ferrow::test {
namespace {

// What a new user sees after scripts/run, offscreen: signed in as the demo user, opening a
// project starts the relay on loopback, asks the desktop to mount the project through it, and
// ends in the mount-failed alert, since the local service has no AFP file service; its AFP
// endpoint has seen the relay's TLS session.
class OpenProjectTest : public ::testing::Test
{
protected:
    // The program's session bus is the test's, where the fake gvfs daemon lives: one for all
    // cases, and for every repetition of them, since the process keeps the first session bus it
    // connects to. It goes with the program's last tests (BusEnvironment).
    static void SetUpTestSuite()
    {
        if (s_bus)
            return;
        s_bus = std::make_unique<PrivateBus>();
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toUtf8());
        s_daemon = std::make_unique<FakeGvfsDaemon>(s_bus->connect(QStringLiteral("gvfs")), usePrivateRuntimeDirectory());
    }

    struct BusEnvironment : ::testing::Environment
    {
        void TearDown() override
        {
            s_daemon.reset();
            s_bus.reset();
        }
    };
    static inline ::testing::Environment *const s_busEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

    void SetUp() override
    {
        ASSERT_TRUE(s_bus->isRunning());
        m_daemon.requests.clear();
        m_daemon.failure.reset();
        m_daemon.connectFirst = false;
        ASSERT_TRUE(m_afp.start(0));
        qputenv(MCSStoneExecutor::CAFileVariable, QFile::encodeName(dev::AfpTlsEndpoint::developmentCAFile()));
        Keychain::shared().setBackend(m_keychain);
        DistributedNotificationCenter::setDefaultCenter(std::make_shared<RecordingDistributedNotificationCenter>());

        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_sport = probe.serverPort();
        probe.close();
        const QJsonObject entry{
            {QStringLiteral("scheme"), QStringLiteral("http")},
            {QStringLiteral("host"), m_service.host()},
            {QStringLiteral("client_id"), m_service.clientId()},
            {QStringLiteral("client_secret"), m_service.clientSecret()},
            {QStringLiteral("allow_invalid_ssl_certificate"), false},
            {QStringLiteral("stone_host_port"), QStringLiteral("localhost:%1").arg(m_afp.port())},
            {QStringLiteral("stone_sport"), QString::number(m_sport)},
        };
        const auto sealed = DataCrypto::dataWithAES256Encrypt(QJsonDocument(QJsonObject{{m_service.host(), entry}}).toJson());
        ASSERT_TRUE(sealed);
        const QString hosts = QDir::homePath() + QStringLiteral("/hosts.dat");
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*sealed);
        file.close();
        qputenv("FERROW_HOSTS_FILE", QFile::encodeName(hosts));
        qputenv("FERROW_DEV_HOST", m_service.host().toUtf8());
        // Each case's service has a port of its own: the table is read again.
        AppConfigFile::forgetTable();
    }

    void TearDown() override
    {
        MCSStoneExecutor::sharedExecutor().terminate();
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        m_delegate.reset();
        kvt::KVTRestClient::sharedClient().logout();
        MCSUsersManager::sharedManager()->setMe(std::nullopt);
    }

    void signIn()
    {
        bool done = false;
        kvt::KVTRestClient::sharedClient().authenticateWithParameter(
            kvt::KVTAuthParameter(m_service.demoLogin(), m_service.demoPassword()),
            [&done](const kvt::KVTOAuthCredential &) { done = true; },
            [&done](const Error &error) {
                ADD_FAILURE() << error.debugDescription().toStdString();
                done = true;
            });
        ASSERT_TRUE(waitUntil([&done] { return done; }));
        std::optional<QJsonValue> me;
        kvt::KVTRestClient::sharedClient().currentUserWithSuccess([&me](const QJsonValue &user) { me = user; },
                                                                  [&me](const Error &) { me = QJsonValue(); });
        ASSERT_TRUE(waitUntil([&me] { return me.has_value(); }));
        MCSUsersManager::sharedManager()->setMe(MCSUser(*me));
        UserSecretInfo::save(m_service.demoLogin(), m_service.demoPassword());
    }

    static inline std::unique_ptr<PrivateBus> s_bus;
    static inline std::unique_ptr<FakeGvfsDaemon> s_daemon;
    FakeGvfsDaemon &m_daemon = *s_daemon;
    dev::ScopedDevService m_service;
    dev::AfpTlsEndpoint m_afp;
    std::shared_ptr<MemoryKeychainBackend> m_keychain = std::make_shared<MemoryKeychainBackend>();
    quint16 m_sport = 0;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(OpenProjectTest, OpeningAProjectEndsInTheMountFailedAlert)
{
    m_daemon.connectFirst = true;
    m_daemon.failure = QStringLiteral("Unable to connect to the server “localhost”. A communication error occurred.");
    AppServices services = AppServices::standard();
    services.quitApplication = [] {};
    m_delegate = std::make_unique<AppDelegate>(std::move(services), false);

    m_delegate->refreshAppEnvironment(m_service.host());
    MCSStoneExecutor &relay = MCSStoneExecutor::sharedExecutor();
    ASSERT_TRUE(relay.isRunning());
    const QList<ListeningSocket> listeners = listenersOf(relay.processIdentifier());
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_EQ(listeners.front().address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(listeners.front().port, m_sport);

    signIn();
    const auto me = MCSUsersManager::sharedManager()->me();
    ASSERT_TRUE(me);
    const std::vector<MCSVolume> own = me->ownVolumes();
    ASSERT_FALSE(own.empty());
    m_delegate->openProject(own.front());

    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&box] { return (box = visibleMessageBox()) != nullptr; }));
    EXPECT_EQ(box->text(), L10n::mountAlertFailureMessage(own.front().displayName().value_or(QString())));
    EXPECT_EQ(box->informativeText(), *m_daemon.failure);
    const QString screenshots = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(screenshots);
    EXPECT_TRUE(box->grab().save(screenshots + QStringLiteral("/mount-failed.png")));
    EXPECT_TRUE(box->grab().save(screenshots + QStringLiteral("/routes-mount-error.png")));

    // The desktop was asked with the relay's port and got the password by its question.
    ASSERT_EQ(m_daemon.requests.size(), 1u);
    EXPECT_EQ(m_daemon.requests.front().descriptor.items.value(QStringLiteral("port")), QString::number(m_sport));
    EXPECT_EQ(m_daemon.requests.front().password, m_service.demoPassword());
    // The service's AFP endpoint saw the TLS session that came through the relay.
    ASSERT_TRUE(waitUntil([this] { return !m_afp.sessions().isEmpty(); }));
    const dev::AfpTlsSession session = m_afp.sessions().front();
    EXPECT_TRUE(session.handshakeCompleted) << session.error.toStdString();
    EXPECT_EQ(session.serverName, QStringLiteral("localhost"));
}

// A second user of the machine: the host table's relay port is held by a program of another
// user (here "nobody"). The relay takes a free port of its own and the project is mounted
// through it: the desktop is asked with that port, the session reaches the service's AFP
// endpoint through the relay, and the other user's program hears nothing.
TEST_F(OpenProjectTest, AnotherUsersProgramOnTheRelayPortLeavesTheRelayAPortOfItsOwn)
{
    if (!ForeignListener::available())
        GTEST_SKIP() << "only root can start a listener of another user";
    ForeignListener stranger(QHostAddress(QHostAddress::LocalHost), m_sport);
    ASSERT_TRUE(stranger.listening());
    ASSERT_EQ(ProcessTable::loopbackListener(m_sport, ::getuid()), ProcessTable::LoopbackListener::foreign);
    m_daemon.connectFirst = true;
    m_daemon.failure = QStringLiteral("Unable to connect to the server. A communication error occurred.");
    AppServices services = AppServices::standard();
    services.quitApplication = [] {};
    m_delegate = std::make_unique<AppDelegate>(std::move(services), false);

    m_delegate->refreshAppEnvironment(m_service.host());
    MCSStoneExecutor &relay = MCSStoneExecutor::sharedExecutor();
    ASSERT_TRUE(relay.isRunning());
    const quint16 own = relay.port();
    EXPECT_NE(own, m_sport);
    EXPECT_EQ(relay.substitutePort(), std::optional<quint16>(own));
    const QList<ListeningSocket> listeners = listenersOf(relay.processIdentifier());
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_EQ(listeners.front().address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(listeners.front().port, own);

    signIn();
    const auto me = MCSUsersManager::sharedManager()->me();
    ASSERT_TRUE(me);
    m_delegate->openProject(me->ownVolumes().front());
    // The mount fails in the end, as the local service has no AFP file service: the desktop's
    // reason, not the relay's.
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&box] { return (box = visibleMessageBox()) != nullptr; }));
    EXPECT_EQ(box->informativeText(), *m_daemon.failure);
    ASSERT_EQ(m_daemon.requests.size(), 1u);
    EXPECT_EQ(m_daemon.requests.front().descriptor.items.value(QStringLiteral("port")), QString::number(own));
    ASSERT_TRUE(waitUntil([this] { return !m_afp.sessions().isEmpty(); }));
    EXPECT_TRUE(m_afp.sessions().front().handshakeCompleted) << m_afp.sessions().front().error.toStdString();
    EXPECT_FALSE(stranger.accepted());
}

} // namespace
} // namespace ferrow::test
