// What the program leaves the user to act on when it has no main window to show, on a desktop
// without a tray (GNOME's default) and on one with a tray: after signing in to an enterprise on
// object storage, after signing out, and after a resumed session the service refused.

#include "LaunchTestSupport.h"

#include "authenticate/AuthenticateWindowController.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/LoginViewController.h"

#include "KVTRestClient.h"

#include "TestSupport.h"
#include "ui/Alert.h"

#include <QUrl>

namespace ferrow::test {
namespace {

class OnScreenTest : public LaunchTest
{
protected:
    // A fresh start signed in as the demo user (object storage) through the sign-in window, up
    // to the offer of the (installed) sync application.
    AppDelegate &signInThroughTheWindow()
    {
        m_services.syncAppLocation = QStringLiteral("/opt/ferrow-sync/ferrow-sync");
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        auto *login = delegate.authWindowController()->currentSceneAs<LoginViewController>();
        EXPECT_NE(login, nullptr);
        login->setUsernameText(m_service.demoLogin());
        login->setPasswordText(m_service.demoPassword());
        login->authenticateAction();
        EXPECT_TRUE(waitUntil([this] { return !m_services.alerts->shown.empty(); }));
        return delegate;
    }

    // A start with the demo user's sign-in stored, up to the offer of the sync application.
    AppDelegate &resume(const QList<QUrl> &launchURLs = {})
    {
        storeDemoSignIn();
        m_services.syncAppLocation = QStringLiteral("/opt/ferrow-sync/ferrow-sync");
        AppDelegate &delegate = makeDelegate();
        if (!launchURLs.isEmpty())
            delegate.applicationOpenURLs(launchURLs);
        delegate.applicationDidFinishLaunching();
        EXPECT_TRUE(waitUntil([this] { return !m_services.alerts->shown.empty(); }));
        return delegate;
    }
};

TEST_F(OnScreenTest, ASignInWithoutProjectsWindowLeavesTheAccountWindowOrATrayNotice)
{
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        m_services.hasTray = tray;
        m_services.trace->calls.clear();
        AppDelegate &delegate = signInThroughTheWindow();
        const QString shown = tray ? QStringLiteral("menus.trayNotice ") + L10n::trayNoticeSignedInTitle()
                                   : QStringLiteral("menus.menuWindow");
        EXPECT_EQ(m_services.trace->count(shown), 1) << m_services.trace->calls.join(QLatin1Char(',')).toStdString();
        // Before the sync application's offer, which then sits on the account window.
        EXPECT_EQ(m_services.alerts->shown.size(), 1u);
        EXPECT_TRUE(delegate.steps().contains(tray ? QStringLiteral("signedIn: tray notice") : QStringLiteral("signedIn: menu window")));
        m_services.alerts->answer(AlertSecondButtonReturn);
        delegate.logout();
        destroyDelegate();
        m_services.alerts->shown.clear();
    }
}

// Started from the launcher the account window shows; started by a link (the login item's at
// login, or a link's) the session resumes quietly.
TEST_F(OnScreenTest, AResumedSessionShowsTheAccountWindowUnlessALinkStartedIt)
{
    resume();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("menus.menuWindow")), 1);
    destroyDelegate();
    m_services.alerts->shown.clear();

    resume({QUrl(QStringLiteral("ferrow://launched_by/launcher"))});
    EXPECT_EQ(m_services.trace->count(QStringLiteral("menus.menuWindow")), 0);
}

TEST_F(OnScreenTest, SigningOutLeavesTheSignInWindowOrATrayNotice)
{
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        m_services.hasTray = tray;
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        signInSdkClient();
        rememberDemoLogin();
        delegate.authWindowController()->dismiss();
        ASSERT_TRUE(waitUntil([&delegate] { return delegate.authWindowController() == nullptr; }));
        m_services.trace->calls.clear();

        delegate.signOut();
        EXPECT_FALSE(delegate.isSignedIn(false));
        if (tray) {
            EXPECT_EQ(m_services.trace->count(QStringLiteral("menus.trayNotice ") + L10n::trayNoticeSignedOutTitle()), 1);
            EXPECT_EQ(delegate.authWindowController(), nullptr);
        } else {
            EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
            ASSERT_NE(delegate.authWindowController(), nullptr);
            EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
        }
        destroyDelegate();
    }
}

// The stored sign-in no longer holds (the service forgot its tokens): the alert names the
// failure, and once it is closed the sign-in window is there, tray or not.
TEST_F(OnScreenTest, ARefusedResumeEndsInTheSignInWindow)
{
    storeDemoSignIn();
    m_service.state().revokeGrantsOf(m_service.demoLogin());
    m_services.hasTray = true;

    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([this] { return m_services.alerts->openCount() == 1; }));
    EXPECT_FALSE(delegate.isSignedIn(false));
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 0);

    m_services.alerts->answer(AlertFirstButtonReturn);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
    ASSERT_NE(delegate.authWindowController(), nullptr);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
}

// The team turned its device restriction on since the last run: the resumed session is
// refused for this computer. The sign-in window says why and offers the way to register it,
// instead of a filled-in login form with no reason given.
TEST_F(OnScreenTest, AResumeRefusedForTheDeviceOpensAtTheRegistrationWithItsReason)
{
    storeDemoSignIn();
    m_service.setDeviceRestriction(true);

    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    DeviceRegisterViewController *registration = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        AuthenticateWindowController *controller = delegate.authWindowController();
        registration = controller ? controller->currentSceneAs<DeviceRegisterViewController>() : nullptr;
        return registration != nullptr;
    }));
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
    EXPECT_EQ(registration->messageText(), L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    // The way on: the Register button, or the helper's link where the helper registers.
    EXPECT_TRUE(registration->isSubmitVisible() || registration->isHelperVisible());
    EXPECT_EQ(registration->context().authContext.login(), m_service.demoLogin());
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
    EXPECT_TRUE(m_services.alerts->shown.empty());
}

} // namespace
} // namespace ferrow::test
