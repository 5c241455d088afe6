/*
 * Runs a service that watches one host against a loopback listener and checks what it posts as the
 * host comes and goes. Observers set up by the fixture append both kinds of notification to
 * m_posted, while the factory given to the service builds fast-probing watchers and notes them in
 * m_made, so tests can count those still running. Closing the listener makes the host unreachable;
 * listening again on the same port brings it back. Results come through the event loop, so a test
 * must run it with waitUntil before reading m_posted. The last test checks how a name splits into
 * host and port.
 */
#include "support/AppNotification.h"
#include "application/ReachabilityService.h"
#include "core/NotificationCenter.h"

#include "TestSupport.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <vector>

namespace ferrow {
namespace {

using namespace std::chrono_literals;

// A service under test over a local TCP listener that the test stops and starts again.
class ReachabilityServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Connections are accepted and dropped; only the connect counts.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                socket->deleteLater();
        });
        // Port 0 lets the system pick a free port. The number is kept because a reopened listener
        // must match the host name the watcher already has.
        ASSERT_TRUE(listen(0));
        m_port = m_server.serverPort();
        m_hostname = QStringLiteral("127.0.0.1:%1").arg(m_port);
        // Both names feed one list, so m_posted keeps the order in which reachable and unreachable
        // arrived.
        for (const QString &name : {AppNotification::reachabilityChangedReachable(), AppNotification::reachabilityChangedUnreachable()}) {
            NotificationCenter::defaultCenter().addObserver(name, &m_context, [this](const Notification &n) {
                m_posted.push_back({n.name == AppNotification::reachabilityChangedReachable(),
                                    n.userInfo.value(QStringLiteral("hostname")).toString(), n.object});
            });
        }
    }

    bool listen(quint16 port)
    {
        // LocalHost is the IPv4 loopback, the same address that m_hostname spells out.
        return m_server.listen(QHostAddress::LocalHost, port);
    }

    // Watchers made by the service, with a short round so that a test does not wait long.
    ReachabilityService::ReachabilityFactory factory()
    {
        return [this](const QString &hostname) {
            HostReachability::Options options;
            options.probeInterval = 50ms;
            options.probeTimeout = 2s;
            auto made = std::make_unique<HostReachability>(hostname, options);
            // A QPointer doesn't own the watcher and turns null when it is destroyed, so old
            // entries stay safe to test.
            m_made.emplace_back(made.get());
            return made;
        };
    }

    int runningWatchers() const
    {
        int running = 0;
        for (const auto &watcher : m_made)
            running += watcher && watcher->isNotifierRunning() ? 1 : 0;
        return running;
    }

    // Waits until the current watcher has completed `rounds` more connection attempts.
    void waitForRounds(ReachabilityService &service, int rounds)
    {
        HostReachability *watcher = service.reachability();
        ASSERT_NE(watcher, nullptr);
        // The target is relative: with 4 probes done and 3 rounds asked for, the wait ends at 7.
        const int target = watcher->probeCount() + rounds;
        ASSERT_TRUE(test::waitUntil([&] { return watcher->probeCount() >= target; }));
    }

    int count(bool reachable) const
    {
        int n = 0;
        for (const auto &p : m_posted)
            n += p.reachable == reachable ? 1 : 0;
        return n;
    }

    struct Posted
    {
        bool reachable;
        QString hostname;
        const void *object;
    };

    QTcpServer m_server;
    quint16 m_port = 0;
    QString m_hostname;
    QObject m_context;
    std::vector<Posted> m_posted;
    std::vector<QPointer<HostReachability>> m_made;
};

TEST_F(ReachabilityServiceTest, EachChangePostsOnceWithTheHostName)
{
    ReachabilityService service(factory());
    service.start(m_hostname);
    ASSERT_TRUE(test::waitUntil([&] { return m_posted.size() == 1; }));
    EXPECT_TRUE(m_posted[0].reachable);
    EXPECT_EQ(m_posted[0].hostname, m_hostname);
    EXPECT_EQ(m_posted[0].object, nullptr);

    m_server.close();
    ASSERT_TRUE(test::waitUntil([&] { return count(false) == 1; }));
    // A missing post can't be waited for, so three further rounds give a repeated one the chance
    // to show up.
    waitForRounds(service, 3); // still unreachable: nothing more is posted
    EXPECT_EQ(m_posted.size(), 2u);
    EXPECT_FALSE(m_posted[1].reachable);
    EXPECT_EQ(m_posted[1].hostname, m_hostname);

    ASSERT_TRUE(listen(m_port));
    // Two, because the first result after start was already a reachable post.
    ASSERT_TRUE(test::waitUntil([&] { return count(true) == 2; }));
    waitForRounds(service, 3);
    ASSERT_EQ(m_posted.size(), 3u);
    EXPECT_TRUE(m_posted[2].reachable);
    EXPECT_EQ(m_posted[2].hostname, m_hostname);
}

TEST_F(ReachabilityServiceTest, NothingArrivesAfterStop)
{
    ReachabilityService service(factory());
    service.start(m_hostname);
    ASSERT_TRUE(test::waitUntil([&] { return m_posted.size() == 1; }));
    QPointer<HostReachability> watcher = service.reachability();

    service.stop();
    EXPECT_FALSE(service.hostname());
    EXPECT_EQ(service.reachability(), nullptr);
    EXPECT_EQ(runningWatchers(), 0);
    m_server.close();
    // Another watcher of the same host sees the change; the stopped service posts nothing.
    HostReachability::Options options;
    options.probeInterval = 50ms;
    HostReachability other(m_hostname, options);
    bool sawUnreachable = false;
    QObject::connect(&other, &HostReachability::probed, &m_context, [&](bool reachable) { sawUnreachable |= !reachable; });
    other.startNotifier();
    // The second watcher proves the change could be seen by now, so a post from the stopped
    // service would have had time to arrive.
    ASSERT_TRUE(test::waitUntil([&] { return sawUnreachable && other.probeCount() >= 3; }));
    EXPECT_EQ(m_posted.size(), 1u);
    service.stop(); // stopping twice is harmless
}

TEST_F(ReachabilityServiceTest, StartingTwiceLeavesOneWatcher)
{
    ReachabilityService service(factory());
    service.start(m_hostname);
    service.start(m_hostname);
    // The second start asks the factory again even for the same host; the first watcher must then
    // no longer run.
    EXPECT_EQ(m_made.size(), 2u);
    EXPECT_EQ(runningWatchers(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return m_posted.size() == 1; }));
    waitForRounds(service, 3);
    EXPECT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(runningWatchers(), 1);
    EXPECT_EQ(service.hostname(), m_hostname);
}

TEST_F(ReachabilityServiceTest, UnreachableAtStartIsPosted)
{
    m_server.close();
    ReachabilityService service(factory());
    service.start(m_hostname);
    ASSERT_TRUE(test::waitUntil([&] { return m_posted.size() == 1; }));
    EXPECT_FALSE(m_posted[0].reachable);
}

TEST(HostReachabilityTest, HostNamesAndPorts)
{
    // A name without a port gets 443, and IPv6 brackets are stripped from the host. Malformed
    // names give an empty host and port 0.
    const struct
    {
        const char *name;
        const char *host;
        int port;
    } cases[] = {
        {"api.example.com", "api.example.com", 443},
        {"api.localhost:8080", "api.localhost", 8080},
        {"[::1]:9000", "::1", 9000},
        {"host:notaport", "", 0},
        {"host/path", "", 0},
        {"user@host", "", 0},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        HostReachability reachability(QString::fromLatin1(c.name));
        EXPECT_EQ(reachability.probeHost(), QString::fromLatin1(c.host)) << c.name;
        EXPECT_EQ(reachability.probePort(), c.port) << c.name;
    }
    HostReachability bad(QStringLiteral("host:notaport"));
    EXPECT_FALSE(bad.startNotifier());
}

} // namespace
} // namespace ferrow
