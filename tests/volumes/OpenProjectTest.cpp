#include "VolumesTestSupport.h"

#include "application/AppDelegate.h"
#include "application/AppServices.h"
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

namespace ferrow::test {
namespace {

// What a new user sees after scripts/run, offscreen: signed in as the demo user, opening a
// project starts the relay on loopback, asks the desktop to mount the project through it, and
// ends in the mount-failed alert, since the local service has no AFP file service; its AFP
// endpoint has seen the relay's TLS session.
class OpenProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        // The program's session bus is the test's, where the fake gvfs daemon lives.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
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

    QString m_root = usePrivateRuntimeDirectory();
    PrivateBus m_bus;
    FakeGvfsDaemon m_daemon{m_bus.connect(QStringLiteral("gvfs")), m_root};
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

} // namespace
} // namespace ferrow::test
