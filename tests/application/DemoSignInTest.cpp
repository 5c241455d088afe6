#include "LaunchTestSupport.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/CredentialTimer.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "sign-in/LoginViewController.h"

#include "model/MCSUsersManager.h"

#include "FaultInjector.h"
#include "KVTRestClient.h"

#include "TestSupport.h"

namespace ferrow::test {
namespace {

using DemoSignInTest = LaunchTest;

// What a new user does after scripts/run: the program starts with nothing stored, shows the
// sign-in window for the local service, and the demo account signs in.
TEST_F(DemoSignInTest, AFreshStartSignsInAsTheDemoUser)
{
    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    AuthenticateWindowController *controller = delegate.authWindowController();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->isWindowVisible());
    auto *login = controller->currentSceneAs<LoginViewController>();
    ASSERT_NE(login, nullptr);

    login->setUsernameText(m_service.demoLogin());
    login->setPasswordText(m_service.demoPassword());
    login->authenticateAction();

    // The demo enterprise keeps its files in object storage: the sign-in ends without a projects
    // window, and without offering a sync application this computer does not have.
    ASSERT_TRUE(waitUntil([&delegate] {
        return delegate.steps().contains(QStringLiteral("launchSyncApp: not installed, no offer"));
    }));
    EXPECT_TRUE(m_services.alerts->shown.empty());
    EXPECT_EQ(m_service.log().count(QStringLiteral("POST"), QStringLiteral("/oauth/token")), 1);
    EXPECT_GE(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
    EXPECT_GE(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/enterprises/current")), 1);

    const auto snapshot = MCSUsersManager::sharedManager()->snapshot();
    ASSERT_TRUE(snapshot.me && snapshot.currentEnterprise);
    EXPECT_EQ(snapshot.me->login(), m_service.demoLogin());
    EXPECT_EQ(snapshot.currentEnterprise->account(), m_service.demoEnterpriseAccount());
    ASSERT_TRUE(waitUntil([&delegate] { return delegate.authWindowController() == nullptr; }));
    EXPECT_TRUE(kvt::KVTRestClient::sharedClient().isAuthenticated());
    const auto stored = UserSecretInfo::get();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->login(), m_service.demoLogin());
    EXPECT_TRUE(delegate.isSignedIn(true));

    // The next start resumes the session without a window.
    destroyDelegate();
    m_services.trace->calls.clear();
    makeDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("window.auth")), QStringList());
    EXPECT_TRUE(CredentialTimer::shared().isRunning());
}

// Several requests refused at once by the service: one sign-in window, however many 401s.
TEST_F(DemoSignInTest, RefusedRequestsOfTheServiceBringUpOneSignInWindow)
{
    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    signInSdkClient();
    delegate.authWindowController()->dismiss();
    ASSERT_TRUE(waitUntil([&delegate] { return delegate.authWindowController() == nullptr; }));
    m_services.trace->calls.clear();

    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me"))
                               .respondWithJson(401, {{QStringLiteral("error"), QStringLiteral("no_device_has_been_registered")},
                                                      {QStringLiteral("error_description"), QStringLiteral("No device.")}})
                               .times(3));
    int failures = 0;
    for (int i = 0; i < 3; ++i)
        kvt::KVTRestClient::sharedClient().currentUserWithSuccess([](const QJsonValue &) {},
                                                                  [&failures](const Error &) { ++failures; });
    ASSERT_TRUE(waitUntil([&failures] { return failures == 3; }));
    ASSERT_TRUE(runPostedEvents());

    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("volumes.unmount")), 1);
    ASSERT_NE(delegate.authWindowController(), nullptr);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
    EXPECT_EQ(delegate.deviceAuthorizationError(), DeviceAuthorizationError(DeviceAuthorizationError::noDeviceHasBeenRegistered));
}

} // namespace
} // namespace ferrow::test
