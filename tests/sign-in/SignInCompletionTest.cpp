/*
 * Checks what happens once a sign-in has succeeded: SignInCompletion fetches the account's data
 * and, by the enterprise's storage type, shows the projects window or launches the sync
 * application. There are two roads into it, one called when the sign-in window authorizes and one
 * used at launch with a stored secret, and they differ in delay and in how they treat failures.
 * The fixture signs the shared client in first, passes counting hooks and supplies a clock that
 * moves when a test advances it. Tests set the storage type on the service before starting a road,
 * wait for the answer, then advance the clock where a delay matters.
 */
#include "SignInWindowTestSupport.h"

#include "TestSupport.h"

#include "authenticate/SignInCompletion.h"
#include "support/authenticate/UserSecretInfo.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "testing/ManualClock.h"

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

// Of external linkage, as the fixture holding them is.
struct SignInCompletionProjects : ProjectsWindowPresenter
{
    void showProjectsWindow() override { ++shown; }
    int shown = 0;
};

// Takes the place of the real launcher, so a test can tell by the count that a launch was asked
// for and that it was asked for once.
struct SignInCompletionSyncApp : SyncApplicationLauncher
{
    void launchSyncApp() override { ++launched; }
    int launched = 0;
};

// Owns the completion object together with the presenter, launcher, clock and counters it reports
// to. Tests read these members to learn which effects took place.
class SignInCompletionTest : public SignInWindowTest
{
protected:
    void SetUp() override
    {
        // Comes first because the sign-in further down already needs the service that devService()
        // returns.
        SignInWindowTest::SetUp();
        m_clock = std::make_shared<ManualClock>();
        SignInCompletion::Hooks hooks;
        hooks.logout = [this] { ++m_logouts; };
        hooks.clearAuthorizationState = [this] { ++m_cleared; };
        hooks.dismissVisibleAuthWindow = [this] { ++m_dismissed; };
        hooks.startAppInformationReport = [this] { ++m_reports; };
        hooks.presentErrorAlert = [this](const Error &error) { m_alerts.append(error); };
        m_completion = std::make_unique<SignInCompletion>(m_projects, m_syncApp, hooks, m_clock);
        // A signed-in client, as both roads find it.
        bool done = false;
        // Either callback ends the wait. Both write to a local variable, so SetUp has to stay here
        // until one of them has run.
        kvt::KVTRestClient::sharedClient().authenticateWithParameter(
            kvt::KVTAuthParameter(devService().demoLogin(), devService().demoPassword()),
            [&](const kvt::KVTOAuthCredential &) { done = true; }, [&](const Error &) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    void TearDown() override
    {
        // The hooks write to the counters and to m_alerts. Those members are declared after
        // m_completion and would be destroyed before it, so the object is released here while they
        // still exist.
        m_completion.reset();
        SignInWindowTest::TearDown();
    }

    // Changes the enterprise on the service, not in the client. It therefore has to run before the
    // fetch that is meant to see the new type.
    void setStorageType(const QString &type)
    {
        devService().state().updateEnterprise(devService().demoEnterpriseAccount(),
                                              [&](QJsonObject &e) { e.insert(QStringLiteral("storage_type"), type); });
    }

    std::shared_ptr<ManualClock> m_clock;
    SignInCompletionProjects m_projects;
    SignInCompletionSyncApp m_syncApp;
    std::unique_ptr<SignInCompletion> m_completion;
    int m_logouts = 0;
    int m_cleared = 0;
    int m_dismissed = 0;
    int m_reports = 0;
    QList<Error> m_alerts;
};

// After a sign-in through the window, block storage leads to the projects window, but with a delay
// of one second on the clock. Closing the window and clearing the authorization state do not wait
// for the fetch.
TEST_F(SignInCompletionTest, BlockStorageOpensTheProjectsWindowAboutASecondAfterTheWindowClosed)
{
    setStorageType(QStringLiteral("BLOCK STORAGE"));
    openController();
    m_completion->authenticateWindowControllerDidAuthorize(controller());
    EXPECT_EQ(m_delegate->closed, 1);
    EXPECT_EQ(m_cleared, 1);
    // The fetch has to be answered before the delay starts. Advancing the clock earlier would pass
    // over a timer that is not yet set.
    ASSERT_TRUE(waitUntil([&] { return m_completion->hasPendingProjectsWindow(); }));
    ASSERT_TRUE(MCSUsersManager::sharedManager()->me().has_value());
    EXPECT_EQ(MCSUsersManager::sharedManager()->me()->login(), devService().demoLogin());
    EXPECT_EQ(MCSUsersManager::sharedManager()->currentEnterprise()->storageType(), QStringLiteral("BLOCK STORAGE"));

    // 999 ms must show nothing, and one more millisecond makes the full 1000 and shows the window.
    // The clock is manual, so no real second passes.
    m_clock->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(m_projects.shown, 0);
    m_clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m_projects.shown, 1);
    EXPECT_EQ(m_syncApp.launched, 0);
    EXPECT_EQ(m_logouts, 0);
}

TEST_F(SignInCompletionTest, ObjectStorageAsksTheSyncApplication)
{
    setStorageType(QStringLiteral("OBJECT STORAGE"));
    // Passing no controller means there is no window to close, and the rest of the road must still
    // run.
    m_completion->authenticateWindowControllerDidAuthorize(nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_syncApp.launched == 1; }));
    // Five seconds is well beyond the one-second delay, so a projects window scheduled by mistake
    // would have appeared by now.
    m_clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(m_projects.shown, 0);
    EXPECT_FALSE(m_completion->hasPendingProjectsWindow());
}

// An enterprise that names no storage type opens nothing: the sign-in is undone, and the launch
// stops where it is.
TEST_F(SignInCompletionTest, AnEnterpriseWithoutAStorageTypeOpensNothing)
{
    setStorageType(QString());
    // The manager is shared, so an enterprise left in it would spoil the check below that none was
    // stored.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    m_completion->authenticateWindowControllerDidAuthorize(nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_logouts == 1; }));
    EXPECT_FALSE(MCSUsersManager::sharedManager()->currentEnterprise().has_value());

    // The second half takes the launch road, which works from a stored secret, so one is saved
    // before it starts.
    UserSecretInfo::save(devService().demoLogin(), devService().demoPassword());
    m_completion->retrieveUserInfoAndShowProjectWindow(*UserSecretInfo::get());
    // One fetch belongs to the first road and one to this road, which is why the count awaited is
    // 2.
    ASSERT_TRUE(waitUntil([&] { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/enterprises/current")) == 2; }));
    // Stopping leaves no event to wait on: a short grace period lets the answer be handled.
    spinFor(std::chrono::milliseconds(200));
    m_clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(m_syncApp.launched, 0);
    EXPECT_EQ(m_projects.shown, 0);
    EXPECT_EQ(m_dismissed, 0);
    // The single logout is the one from the first half. The launch road stops without adding
    // another.
    EXPECT_EQ(m_logouts, 1);
    EXPECT_TRUE(m_alerts.isEmpty());
    EXPECT_FALSE(MCSUsersManager::sharedManager()->currentEnterprise().has_value());
}

// On the road after a sign-in, a server error undoes the sign-in silently. The launch road
// differs: there a server failure also raises an alert.
TEST_F(SignInCompletionTest, AFailedFetchAfterSignInLogsOutWithoutAlert)
{
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/current")).respondWith(500));
    m_completion->authenticateWindowControllerDidAuthorize(nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_logouts == 1; }));
    EXPECT_TRUE(m_alerts.isEmpty());
    // Neither counter can go down, so a sum of zero means that both are zero.
    EXPECT_EQ(m_projects.shown + m_syncApp.launched, 0);
}

TEST_F(SignInCompletionTest, LaunchRoadStoresTheServiceLoginAndOpensAtOnce)
{
    setStorageType(QStringLiteral("BLOCK STORAGE"));
    // The saved name differs from the login the service reports, so the checks below can tell
    // which of the two ends up stored.
    UserSecretInfo::save(QStringLiteral("typed-name"), QStringLiteral("kept-password"));
    m_completion->retrieveUserInfoAndShowProjectWindow(*UserSecretInfo::get());
    // The clock is not advanced in this test, so the window can appear only if this road has no
    // delay.
    ASSERT_TRUE(waitUntil([&] { return m_projects.shown == 1; }));
    EXPECT_EQ(m_reports, 1);
    EXPECT_EQ(m_dismissed, 1);
    const auto stored = UserSecretInfo::get();
    ASSERT_TRUE(stored.has_value());
    // The login is replaced by the one from the service while the password stays as saved. Storing
    // both anew from the answer would lose the password.
    EXPECT_EQ(stored->login(), devService().demoLogin());
    EXPECT_EQ(stored->password(), QStringLiteral("kept-password"));
}

// Hands errors straight to the failure handler. A cancelled request and a refusal for a missing
// device stay silent, because neither means the session is broken; a plain server failure logs out
// and shows one alert.
TEST_F(SignInCompletionTest, LaunchRoadFailures)
{
    struct Case
    {
        const char *name;
        Error error;
        bool logsOutAndAlerts;
    };
    const std::vector<Case> cases{
        {"cancelled", Error(Error::NetworkDomain, Error::Cancelled), false},
        {"device refusal",
         Error(kvt::FerrowErrorDomain, 401, {{kvt::FerrowErrorCodeKey, kvt::FerrowErrorCodeNoDeviceHasBeenRegistered}}),
         false},
        {"server failure", Error(kvt::FerrowErrorDomain, 500), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through the whole loop, so counts from one row would otherwise add to
        // the next.
        m_logouts = 0;
        m_alerts.clear();
        m_completion->requestFailed(c.error);
        EXPECT_EQ(m_logouts, c.logsOutAndAlerts ? 1 : 0);
        EXPECT_EQ(m_alerts.size(), c.logsOutAndAlerts ? 1 : 0);
    }
}
