/*
 * Drives the reporting of the program's version to the service by calling its send step directly,
 * and reads the results from the test service's request log, the stored defaults and the running
 * state of the timer. A step sends the report when a user with an identifier is signed in, and an
 * owner's enterprise is known; when the user or enterprise is missing it is fetched first and a
 * later step reports. Success and a device refusal stop the timer, while other failures leave it
 * running.
 */
#include "LaunchTestSupport.h"

#include "support/AppInfo.h"
#include "application/SendAppInfoService.h"

#include "model/MCSUsersManager.h"

#include "FaultInjector.h"
#include "KVTRestClient.h"

#include "TestSupport.h"
#include "core/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow::test {
namespace {

class SendAppInfoServiceTest : public LaunchTest
{
protected:
    // The launch and the sign-in come before the timer starts, so each test begins with a
    // signed-in client and a running report.
    void SetUp() override
    {
        LaunchTest::SetUp();
        makeDelegate().applicationDidFinishLaunching();
        signInSdkClient();
        m_report.start();
    }

    void setMe(const QJsonObject &user) { MCSUsersManager::sharedManager()->setMe(MCSUser(user)); }
    // Without the identifier the user is otherwise complete, which isolates the case where no
    // "/users/1" path can be built.
    static QJsonObject user(const QString &role, bool withIdentifier = true)
    {
        QJsonObject json{{QStringLiteral("login"), QStringLiteral("demo")}, {QStringLiteral("role"), role}};
        if (withIdentifier)
            json.insert(QStringLiteral("id"), 1);
        return json;
    }

    // The pattern wants at least one character after "/users/", so a request to the bare
    // collection is not counted here and needs a check of its own.
    int reports() { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/users/[^/]+")); }
    QJsonObject lastReport()
    {
        const auto request = m_service.log().last(QStringLiteral("PUT"), QStringLiteral("/users/[^/]+"));
        return request ? QJsonDocument::fromJson(request->body).object() : QJsonObject();
    }
    // Lets the answers of the requests in flight arrive.
    void settle()
    {
        // A status of 0 marks a request that has no answer yet.
        ASSERT_TRUE(waitUntil([&] {
            const auto entries = m_service.log().entries();
            return std::all_of(entries.begin(), entries.end(), [](const auto &e) { return e.status != 0; });
        }));
        // A grace period for the client to take the answers in: what follows checks that nothing
        // more comes of them, which leaves nothing to wait for.
        spinFor(std::chrono::milliseconds(50));
    }

    SendAppInfoService m_report;
};

TEST_F(SendAppInfoServiceTest, AMemberReportsTheVersionOnceAndTheTimerStops)
{
    setMe(user(QStringLiteral("admin")));
    m_report.sendAppInfo();
    ASSERT_TRUE(waitUntil([this] { return !m_report.isRunning(); }));
    EXPECT_EQ(reports(), 1);
    EXPECT_EQ(m_service.log().last(QStringLiteral("PUT"), QStringLiteral("/users/[^/]+"))->path, QStringLiteral("/users/1"));
    EXPECT_EQ(lastReport(), (QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("osx"), appShortVersion()}}}}));
    EXPECT_EQ(UserDefaults::standard().stringForKey(SendAppInfoService::SentVersionKey), appShortVersion());

    // The version is reported: later ticks send nothing.
    m_report.start();
    // The sent version is stored by now, so this step stops the restarted timer without a request.
    m_report.sendAppInfo();
    EXPECT_FALSE(m_report.isRunning());
    settle();
    EXPECT_EQ(reports(), 1);
}

TEST_F(SendAppInfoServiceTest, AnOwnerWaitsForTheEnterpriseAndNamesIt)
{
    setMe(user(QStringLiteral("owner")));
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    // The first step ends with the enterprise fetched and no report sent; the timer must still
    // run, because the second step is the one that reports.
    m_report.sendAppInfo();
    ASSERT_TRUE(waitUntil([] { return MCSUsersManager::sharedManager()->currentEnterprise().has_value(); }));
    EXPECT_EQ(reports(), 0);
    EXPECT_TRUE(m_report.isRunning());

    m_report.sendAppInfo();
    ASSERT_TRUE(waitUntil([this] { return reports() == 1; }));
    EXPECT_EQ(lastReport().value(QStringLiteral("enterprise_name")).toString(), m_service.demoEnterpriseAccount());
}

TEST_F(SendAppInfoServiceTest, NoSignedInUserFetchesItFirst)
{
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
    m_report.sendAppInfo();
    ASSERT_TRUE(waitUntil([] { return MCSUsersManager::sharedManager()->me().has_value(); }));
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
    EXPECT_EQ(reports(), 0);
}

TEST_F(SendAppInfoServiceTest, AUserWithoutIdentifierIsNeverReportedAsTheCollection)
{
    setMe(user(QStringLiteral("admin"), false));
    m_report.sendAppInfo();
    settle();
    EXPECT_EQ(reports(), 0);
    // An empty identifier would turn the path into "/users/", which the count above does not see.
    EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/users/")), 0);
    EXPECT_TRUE(m_report.isRunning());
}

TEST_F(SendAppInfoServiceTest, NothingWhileSignedOut)
{
    setMe(user(QStringLiteral("admin")));
    kvt::KVTRestClient::sharedClient().logout();
    m_report.sendAppInfo();
    settle();
    EXPECT_EQ(reports(), 0);
    EXPECT_TRUE(m_report.isRunning());
}

TEST_F(SendAppInfoServiceTest, FailuresRetryButADeviceRefusalStopsTheTimer)
{
    setMe(user(QStringLiteral("admin")));
    // The fault applies to one request, so the 503 is used up before the device refusal is set up
    // for the next attempt.
    m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/users/1")).respondWith(503).times(1));
    m_report.sendAppInfo();
    settle();
    EXPECT_TRUE(m_report.isRunning());
    // The version is stored after a successful report; an entry here would make later steps treat
    // the failed one as done.
    EXPECT_TRUE(UserDefaults::standard().stringForKey(SendAppInfoService::SentVersionKey).isEmpty());

    m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/users/1"))
                               .respondWithJson(401, {{QStringLiteral("error"), QStringLiteral("no_device_has_been_registered")},
                                                     {QStringLiteral("error_description"), QStringLiteral("No device.")}})
                               .times(1));
    m_report.sendAppInfo();
    ASSERT_TRUE(waitUntil([this] { return !m_report.isRunning(); }));
    // The timer stopped because of the refusal and not because the version was reported, so
    // nothing may be stored.
    EXPECT_TRUE(UserDefaults::standard().stringForKey(SendAppInfoService::SentVersionKey).isEmpty());
}

} // namespace
} // namespace ferrow::test
