#include "authenticate/CredentialTimer.h"

#include "DevServiceFixture.h"

#include "KVTRestClient.h"

#include "core/DistributedNotificationCenter.h"
#include "testing/ManualClock.h"

#include "OwnSignalRecorder.h"
#include "SignInTestSupport.h"

#include <gtest/gtest.h>

using namespace ferrow;
using namespace std::chrono_literals;
using ferrow::test::waitUntil;

namespace {

const QString Sentinel = QStringLiteral("com.brindlecove.ferrow.test.credential-timer.sentinel");

// The SDK client is one of its own that keeps its credential in memory, so that the only
// credential-update signal this process sends is the timer's.
class CredentialTimerTest : public ferrow::dev::DevServiceFixture
{
protected:
    void SetUp() override
    {
        DevServiceFixture::SetUp();
        m_client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), devService().host(),
                                                        devService().clientId(), devService().clientSecret()));
        m_client.setNeedsToPersistentCredential(false);
    }
    void TearDown() override
    {
        m_client.logout();
        DevServiceFixture::TearDown();
    }

    void signIn()
    {
        bool done = false;
        m_client.authenticateWithParameter(
            kvt::KVTAuthParameter(devService().demoLogin(), devService().demoPassword()),
            [&done](const kvt::KVTOAuthCredential &) { done = true; }, [](const Error &) {});
        ASSERT_TRUE(waitUntil([&done] { return done; }));
    }

    int tokenRequests(const QString &grantType)
    {
        int count = 0;
        for (const auto &request : devService().log().findAll(QStringLiteral("POST"), "/oauth/token"))
            count += request.form.value(QStringLiteral("grant_type")) == grantType ? 1 : 0;
        return count;
    }

    // Signals from one sender arrive in order: once a sentinel posted after the timer's work has
    // come back, every credential-update signal of that work has arrived too.
    int settledUpdates()
    {
        const int before = m_signals.count(Sentinel);
        DistributedNotificationCenter::defaultCenter()->post(Sentinel);
        EXPECT_TRUE(waitUntil([this, before] { return m_signals.count(Sentinel) > before; }));
        return updates();
    }

    int updates() const { return m_signals.count(CredentialTimer::credentialDidUpdateNotification); }

    test::ScopedMemoryKeychain m_keychain; // before the client, which logs out when destroyed
    test::OwnSignalRecorder m_signals;
    kvt::KVTRestClient m_client;
};

TEST_F(CredentialTimerTest, RefreshesOnlyWithinTheMarginAndAnnouncesTheNewCredential)
{
    signIn();
    const QDateTime expiration = *m_client.credential()->expiration();
    // The first tick comes one second before the margin, the second well inside it.
    auto clock = std::make_shared<test::ManualClock>(expiration.addSecs(-3600 - 180 - 1));
    CredentialTimer timer(clock, &m_client);
    timer.update();

    clock->advance(CredentialTimer::checkInterval);
    EXPECT_EQ(tokenRequests(QStringLiteral("refresh_token")), 0);

    // The next tick falls inside the margin: one refresh, one announcement.
    clock->advance(CredentialTimer::checkInterval);
    ASSERT_TRUE(waitUntil([this] { return tokenRequests(QStringLiteral("refresh_token")) == 1; }));
    ASSERT_TRUE(waitUntil([this] { return updates() == 1; }));
    EXPECT_EQ(settledUpdates(), 1);
    EXPECT_NE(m_client.credential()->expiration(), expiration);
    EXPECT_EQ(tokenRequests(QStringLiteral("refresh_token")), 1);
}

TEST_F(CredentialTimerTest, CredentialDueAtTheTickIsRefreshedAtEveryTickUntilFresh)
{
    signIn();
    // The first tick falls exactly on the margin.
    auto clock = std::make_shared<test::ManualClock>(m_client.credential()->expiration()->addSecs(-3600 - 180));
    CredentialTimer timer(clock, &m_client);
    timer.update();
    clock->advance(CredentialTimer::checkInterval);
    ASSERT_TRUE(waitUntil([this] { return updates() == 1; }));
    clock->advance(CredentialTimer::checkInterval);
    ASSERT_TRUE(waitUntil([this] { return updates() == 2; }));
    EXPECT_EQ(tokenRequests(QStringLiteral("refresh_token")), 2);
}

TEST_F(CredentialTimerTest, NoAnnouncementWhileAnotherRefreshIsUnderWay)
{
    signIn();
    auto clock = std::make_shared<test::ManualClock>(m_client.credential()->expiration()->addSecs(60));
    CredentialTimer timer(clock, &m_client);
    timer.update();

    devService().faults().add(dev::Fault::on("POST", "/oauth/token").after(2s).times(1));
    bool refreshed = false;
    m_client.refreshAccessTokenWithSuccess([&refreshed](const auto &) { refreshed = true; }, [](const Error &) {});
    ASSERT_TRUE(m_client.refreshingAccessToken());
    clock->advance(CredentialTimer::checkInterval); // joins the refresh in flight
    ASSERT_TRUE(waitUntil([&refreshed] { return refreshed; }));
    EXPECT_EQ(settledUpdates(), 0);
    EXPECT_EQ(tokenRequests(QStringLiteral("refresh_token")), 1);
}

TEST_F(CredentialTimerTest, NoCredentialNoRequest)
{
    auto clock = std::make_shared<test::ManualClock>();
    CredentialTimer timer(clock, &m_client);
    timer.update();
    clock->advance(CredentialTimer::checkInterval * 3);
    EXPECT_EQ(devService().log().count(QStringLiteral("POST"), "/oauth/token"), 0);
    EXPECT_TRUE(timer.isRunning());
}

TEST_F(CredentialTimerTest, UpdateRestartsAndCancelStops)
{
    auto clock = std::make_shared<test::ManualClock>();
    CredentialTimer timer(clock, &m_client);
    timer.cancel(); // nothing running: harmless
    timer.update();
    timer.update();
    EXPECT_EQ(clock->activeTimerCount(), 1);
    EXPECT_TRUE(timer.isRunning());
    timer.cancel();
    EXPECT_EQ(clock->activeTimerCount(), 0);
    EXPECT_FALSE(timer.isRunning());
}

// A timer on the shared clock does not keep that clock once another takes its place, and stops
// quietly afterwards.
TEST_F(CredentialTimerTest, AReplacedSharedClockIsLetGoWhileTheTimerRuns)
{
    const std::shared_ptr<Clock> before = Clock::shared();
    auto clock = std::make_shared<test::ManualClock>();
    const std::weak_ptr<test::ManualClock> replaced = clock;
    Clock::setShared(clock);
    CredentialTimer timer(nullptr, &m_client);
    timer.update();
    Clock::setShared(before);
    clock.reset();
    EXPECT_TRUE(replaced.expired());
    timer.cancel();
    EXPECT_FALSE(timer.isRunning());
}

} // namespace
