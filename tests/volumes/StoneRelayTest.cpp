#include "VolumesTestSupport.h"

#include "volumes/MCSStoneExecutor.h"

#include "AfpTlsEndpoint.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "core/ProcessTable.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ferrow::test {
namespace {

class FixedRelayProxySettings : public DesktopProxySettings
{
public:
    SystemProxySettings settings;
    SystemProxySettings current() const override { return settings; }
};

bool processGone(qint64 pid)
{
    return waitUntil([pid] { return !ProcessTable::entry(pid).has_value(); }, std::chrono::seconds(5));
}

// The real relay program against TLS servers of the test.
class StoneRelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usePrivateRuntimeDirectory();
        qputenv(MCSStoneExecutor::CAFileVariable, QFile::encodeName(dev::AfpTlsEndpoint::developmentCAFile()));
        m_options.defaults = &m_defaults;
        m_options.proxySettings = m_proxy;
        m_sport = freePort();
    }

    std::unique_ptr<MCSStoneExecutor> makeExecutor(const QString &host)
    {
        auto executor = std::make_unique<MCSStoneExecutor>(m_options);
        executor->setHost(host);
        executor->setSport(QString::number(m_sport));
        return executor;
    }

    QString echoHost() const { return QStringLiteral("localhost:%1").arg(m_echo.port()); }

    TlsEchoServer m_echo;
    UserDefaults m_defaults{scratchDir(QStringLiteral("defaults")) + QStringLiteral("/d.ini")};
    std::shared_ptr<FixedRelayProxySettings> m_proxy = std::make_shared<FixedRelayProxySettings>();
    MCSStoneExecutor::Options m_options;
    quint16 m_sport = 0;
};

TEST_F(StoneRelayTest, CarriesBytesOverTlsAndListensOnLoopbackOnly)
{
    auto executor = makeExecutor(echoHost());
    ASSERT_TRUE(executor->execute());
    const qint64 pid = executor->processIdentifier();
    ASSERT_GT(pid, 0);

    const QByteArray message = QByteArray("through the relay ").repeated(1000);
    EXPECT_EQ(exchange(m_sport, message, message.size()), message);
    EXPECT_EQ(m_echo.handshakes(), 1);

    const QList<ListeningSocket> listeners = listenersOf(pid);
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_EQ(listeners.front().address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(listeners.front().port, m_sport);

    executor->terminate();
    EXPECT_FALSE(executor->isRunning());
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(QFile::exists(executor->pidFile()));
}

TEST_F(StoneRelayTest, ClosesAnUntrustedChainOrAnotherHost)
{
    struct Case
    {
        const char *name;
        QString caFile;
        QString host;
    };
    const std::vector<Case> cases{
        {"the development CA is not trusted", QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), echoHost()},
        {"the certificate names another host", dev::AfpTlsEndpoint::developmentCAFile(),
         QStringLiteral("127.0.0.1:%1").arg(m_echo.port())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv(MCSStoneExecutor::CAFileVariable, QFile::encodeName(c.caFile));
        auto executor = makeExecutor(c.host);
        ASSERT_TRUE(executor->execute());
        EXPECT_EQ(exchange(m_sport, "secret AFP bytes", 16, 3000), QByteArray());
        executor->terminate();
    }
    EXPECT_EQ(m_echo.handshakes(), 0);
}

TEST_F(StoneRelayTest, TunnelsThroughAConnectProxy)
{
    ConnectProxy proxy;
    m_defaults.setInteger(MCSStoneExecutor::ProxySelectedTypeKey, 1);
    m_proxy->settings.httpEnabled = true;
    m_proxy->settings.httpHost = QStringLiteral("127.0.0.1");
    m_proxy->settings.httpPort = proxy.port();

    auto executor = makeExecutor(echoHost());
    ASSERT_TRUE(executor->execute());
    EXPECT_EQ(exchange(m_sport, "via the proxy", 13), QByteArray("via the proxy"));
    EXPECT_EQ(proxy.requestLines(), QStringList{QStringLiteral("CONNECT %1 HTTP/1.0").arg(echoHost())});
    // Both relay hops listen on loopback only.
    const QList<ListeningSocket> listeners = listenersOf(executor->processIdentifier());
    EXPECT_EQ(listeners.size(), 2);
    for (const ListeningSocket &socket : listeners)
        EXPECT_EQ(socket.address, QHostAddress(QHostAddress::LocalHost));
}

TEST_F(StoneRelayTest, LeavesAnotherProgramOnThePortAlone)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, m_sport));
    auto executor = makeExecutor(echoHost());
    EXPECT_FALSE(executor->execute());
    EXPECT_FALSE(executor->isRunning());
    EXPECT_TRUE(other.isListening());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_sport);
    EXPECT_TRUE(client.waitForConnected(scaledMs(2000)));
}

// The host table's port is every user's: a socket of another user there, at 127.0.0.1 or at
// another loopback address (::1, 127.0.0.2) where it would take every AFP client that reaches
// the machine there, makes the relay listen on a free port of its own, and the log names both.
// A listener of this user's at another address is no reason to move. The test's own listener
// stands for the stranger's.
TEST_F(StoneRelayTest, TakesAPortOfItsOwnBesideAnotherUsersListenerOnAnyLoopbackAddress)
{
    for (const QHostAddress &address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QStringLiteral("127.0.0.2"))}) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer other;
        ASSERT_TRUE(other.listen(address, m_sport));
        m_options.loopbackOwner = ::getuid() + 1;
        log::ScopedLogCapture capture;
        auto executor = makeExecutor(echoHost());
        ASSERT_TRUE(executor->execute());
        const quint16 own = executor->port();
        EXPECT_NE(own, m_sport);
        EXPECT_EQ(executor->substitutePort(), std::optional<quint16>(own));
        EXPECT_TRUE(capture.logger().contains(
            QStringLiteral("another user listens on port %1; the relay listens on port %2 instead").arg(m_sport).arg(own)));
        const QList<ListeningSocket> listeners = listenersOf(executor->processIdentifier());
        ASSERT_EQ(listeners.size(), 1);
        EXPECT_EQ(listeners.front().address, QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(listeners.front().port, own);
        EXPECT_EQ(exchange(own, "through its own port", 20), QByteArray("through its own port"));
        EXPECT_FALSE(other.hasPendingConnections());
        executor->terminate();
        EXPECT_EQ(executor->port(), 0);

        if (address == QHostAddress(QHostAddress::LocalHost))
            continue; // this user's own program there is LeavesAnotherProgramOnThePortAlone
        m_options.loopbackOwner.reset();
        executor = makeExecutor(echoHost());
        EXPECT_TRUE(executor->execute());
        EXPECT_EQ(executor->port(), m_sport);
        EXPECT_FALSE(executor->substitutePort());
        executor->terminate();
    }
}

TEST_F(StoneRelayTest, ARestartEndsTheOldRelayFirst)
{
    auto executor = makeExecutor(echoHost());
    ASSERT_TRUE(executor->execute());
    const qint64 first = executor->processIdentifier();
    ASSERT_TRUE(executor->execute());
    const qint64 second = executor->processIdentifier();
    EXPECT_NE(first, second);
    EXPECT_TRUE(processGone(first));
    EXPECT_EQ(exchange(m_sport, "again", 5), QByteArray("again"));
}

// A relay recorded in the PID file by a run that crashed is ended; a process that merely has
// the recorded number, or another stone, is not.
TEST_F(StoneRelayTest, EndsOnlyItsOwnLeftover)
{
    const QString stone = QStandardPaths::findExecutable(QStringLiteral("stone"));
    ASSERT_FALSE(stone.isEmpty());
    const auto record = [](const QString &path, qint64 pid, const QString &executable, const QStringList &arguments) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("pid"), double(pid)},
                                             {QStringLiteral("executable"), executable},
                                             {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}})
                       .toJson());
    };
    const QStringList leftoverArguments{QStringLiteral("-r"), echoHost() + QStringLiteral("/ssl"),
                                        QStringLiteral("127.0.0.1:%1").arg(freePort())};

    struct Case
    {
        const char *name;
        QString program;
        QStringList arguments;
        QStringList recorded;
        bool ended;
    };
    const std::vector<Case> cases{
        {"our leftover", stone, leftoverArguments, leftoverArguments, true},
        {"another stone", stone, leftoverArguments, leftoverArguments.mid(0, 2), false},
        {"not a stone at all", QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {QStringLiteral("30")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.start(c.program, c.arguments);
        ASSERT_TRUE(process.waitForStarted(scaledMs(30000)));
        ASSERT_TRUE(waitUntil([&] { return ProcessTable::entry(process.processId()).has_value(); }));
        auto executor = makeExecutor(echoHost());
        record(executor->pidFile(), process.processId(), ProcessTable::entry(process.processId())->executable, c.recorded);
        executor->terminateLeftover();
        EXPECT_EQ(process.waitForFinished(c.ended ? scaledMs(5000) : 200), c.ended);
        EXPECT_FALSE(QFile::exists(executor->pidFile()));
        process.kill();
        process.waitForFinished(scaledMs(30000));
    }
}

TEST_F(StoneRelayTest, TheRelayDiesWithTheProgram)
{
    QProcess helper;
    helper.start(QStringLiteral(RELAY_ORPHAN_HELPER), {echoHost(), QString::number(m_sport)});
    ASSERT_TRUE(helper.waitForFinished(scaledMs(10000)));
    const qint64 pid = helper.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(processGone(pid));
}

} // namespace
} // namespace ferrow::test
