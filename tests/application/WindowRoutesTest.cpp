/*
 * Checks which window the application delegate opens, reuses, refuses or replaces when asked for
 * one, depending on sign-in, storage type, tray and device state. A test builds a delegate through
 * the launch fixture, calls its show, close or upload routes, and reads the outcome from the
 * recorded calls, the shown alerts and the delegate's controller pointers. The recorders outlive
 * single calls and keep adding up, so tests clear the trace after set-up and before the step they
 * measure. The current enterprise sits in a shared manager and decides whether transfers are
 * allowed.
 */
#include "LaunchTestSupport.h"

#include "support/AppNotification.h"
#include "authenticate/AuthenticateWindowController.h"
#include "sign-in/ui/AuthenticateWindow.h"
#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "TestSupport.h"
#include "core/NotificationCenter.h"
#include "ui/Alert.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>

namespace ferrow::test {
namespace {

class WindowRoutesTest : public LaunchTest
{
protected:
    // Gives a launched delegate with a signed-in user whose enterprise has the given storage type.
    // The order matters: launching creates the sign-in window that is dismissed next, and the
    // trace is cleared last so that counts start at zero for the caller's own steps.
    AppDelegate &signedIn(const QString &storageType)
    {
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        delegate.authWindowController()->dismiss();
        signInSdkClient();
        rememberDemoLogin();
        MCSUsersManager::sharedManager()->setCurrentEnterprise(
            MCSEnterprise(QJsonObject{{QStringLiteral("storage_type"), storageType}}));
        m_services.trace->calls.clear();
        return delegate;
    }

    // Counts by substring, so a trace entry counts wherever "window.auth" stands in it, and the
    // number covers only what was recorded since the last clear.
    int signInWindows() const { return m_services.trace->calls.filter(QStringLiteral("window.auth")).size(); }
};

TEST_F(WindowRoutesTest, GatesSendSignedOutUsersToTheSignInWindow)
{
    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    // Launching leaves its own entries in the trace; without this the count of 4 below, one for
    // each route called, could include them.
    m_services.trace->calls.clear();

    delegate.showSearchWindow();
    delegate.showProjectsWindow();
    delegate.showChooseDownloadItemWindow();
    delegate.showUploadListWindow();
    EXPECT_EQ(signInWindows(), 4);
    EXPECT_EQ(delegate.searchWindowController(), nullptr);
    EXPECT_TRUE(m_services.alerts->shown.empty());
}

// Without a tray the program never runs with nothing on screen: closing its last window leaves
// the menu window, with Quit in its menu. With a tray the tray stays, and nothing shows.
TEST_F(WindowRoutesTest, ClosingTheLastWindowWithoutATrayLeavesTheMenuWindow)
{
    // Both rounds share m_services, so the tray flag is set before make() builds the services for
    // the round's delegate.
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        m_services.hasTray = tray;
        AppServices services = m_services.make();
        services.windows.projects = [trace = m_services.trace] {
            return new TestWindowController(QStringLiteral("Projects"), trace);
        };
        AppDelegate &delegate = makeDelegate(std::move(services));
        delegate.applicationDidFinishLaunching();
        delegate.authWindowController()->dismiss();
        signInSdkClient();
        rememberDemoLogin();
        MCSUsersManager::sharedManager()->setCurrentEnterprise(
            MCSEnterprise(QJsonObject{{QStringLiteral("storage_type"), QStringLiteral("BLOCK STORAGE")}}));
        delegate.showProjectsWindow();
        delegate.showSearchWindow();
        // Queued work from opening the windows has to run before the trace is cleared, or it could
        // be counted as an effect of the closing.
        ASSERT_TRUE(runPostedEvents());
        m_services.trace->calls.clear();

        // Another window is still up.
        delegate.searchWindowController()->window()->close();
        ASSERT_TRUE(runPostedEvents());
        EXPECT_EQ(m_services.trace->count(QStringLiteral("menus.menuWindow")), 0);

        delegate.projectWindowController()->window()->close();
        ASSERT_TRUE(runPostedEvents());
        // Only the last close matters: with Search already gone, closing Projects gives 1 menu
        // window without a tray and 0 with one. The step list must agree with the trace.
        EXPECT_EQ(m_services.trace->count(QStringLiteral("menus.menuWindow")), tray ? 0 : 1);
        EXPECT_EQ(delegate.steps().contains(QStringLiteral("projects closed: menu window")), !tray);

        // Signing out and destroying the delegate lets the next round start from a fresh,
        // signed-out launch.
        delegate.logout();
        destroyDelegate();
    }
}

// The sign-in window closed while signed out leaves the menu window too (with Sign In and Quit);
// closed at the end of a sign-in, the account's windows follow instead.
TEST_F(WindowRoutesTest, ClosingTheSignInWindowSignedOutWithoutATrayLeavesTheMenuWindow)
{
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        ASSERT_NE(delegate.authWindowController(), nullptr);
        // The client is signed in while the sign-in window is still open, so the same close below
        // stands for the end of a sign-in in one round and for giving up in the other.
        if (signedIn)
            signInSdkClient();
        ASSERT_TRUE(runPostedEvents());
        m_services.trace->calls.clear();
        delegate.authWindowController()->window()->close();
        ASSERT_TRUE(runPostedEvents());
        EXPECT_EQ(m_services.trace->count(QStringLiteral("menus.menuWindow")), signedIn ? 0 : 1);
        destroyDelegate();
    }
}

TEST_F(WindowRoutesTest, StrictGateRefusesWhileADeviceProblemIsPending)
{
    AppDelegate &delegate = signedIn(QStringLiteral("OBJECT STORAGE"));
    // The user stays signed in; only the device error separates the two gates. Search still opens
    // with it pending, while Projects and the direct file window each lead to sign-in, which makes
    // the 2 below.
    delegate.setDeviceAuthorizationError(DeviceAuthorizationError::unknown);

    delegate.showSearchWindow();
    EXPECT_EQ(signInWindows(), 0);
    ASSERT_NE(delegate.searchWindowController(), nullptr);
    EXPECT_TRUE(delegate.searchWindowController()->isWindowVisible());

    delegate.showProjectsWindow();
    delegate.showDeliveringDirectFileWindow();
    EXPECT_EQ(signInWindows(), 2);
}

TEST_F(WindowRoutesTest, TransferRoutesRefuseBlockStorage)
{
    AppDelegate &delegate = signedIn(QStringLiteral("BLOCK STORAGE"));
    int notices = 0;
    // Opening the upload list is announced by this notification, so a count of 0 at the end shows
    // that the refusal came before the announcement.
    NotificationCenter::defaultCenter().addObserver(AppNotification::openUploadListWindow(), &delegate,
                                                    [&notices](const Notification &) { ++notices; });
    delegate.showChooseDownloadItemWindow();
    delegate.showChooseUploadFolderWindow({QStringLiteral("/tmp/a")});
    delegate.showDownloadListWindow();
    delegate.showUploadListWindow();
    // Four routes were called and each must raise its own alert, with the same text for downloads
    // and uploads.
    ASSERT_EQ(m_services.alerts->shown.size(), 4u);
    for (const auto &alert : m_services.alerts->shown) {
        EXPECT_EQ(alert.messageText, L10n::downloadNotSupportedMessageText());
        EXPECT_EQ(alert.informativeText, L10n::downloadNotSupportedInformativeText());
        EXPECT_TRUE(alert.critical);
    }
    EXPECT_EQ(delegate.chooseItemWindowController(), nullptr);
    EXPECT_EQ(notices, 0);
}

// An alert sent through the delegate keeps its kind: a notice (the evaluation mode's, an item that
// is not on the service) is no warning, and a warning no notice.
TEST_F(WindowRoutesTest, AnAlertKeepsItsKindOnItsWayToTheScreen)
{
    AppDelegate &delegate = makeDelegate();
    // Two flags encode three styles: a warning is the one with both false, so it fails here if it
    // is turned into either neighbour.
    const struct {
        AlertStyle style;
        bool critical;
        bool informational;
    } cases[] = {
        {AlertStyle::Informational, false, true},
        {AlertStyle::Warning, false, false},
        {AlertStyle::Critical, true, false},
    };
    for (const auto &c : cases) {
        delegate.presentAlert(Alert::standardAlertMessage(QStringLiteral("Evaluation mode: YES"), c.style));
        ASSERT_FALSE(m_services.alerts->shown.empty());
        // Alerts pile up over the loop, so the newest one, at the back, belongs to this case.
        EXPECT_EQ(m_services.alerts->shown.back().critical, c.critical) << int(c.style);
        EXPECT_EQ(m_services.alerts->shown.back().informational, c.informational) << int(c.style);
    }
}

TEST_F(WindowRoutesTest, OneChooserServesBothFormsAndTheUploadListIsAskedFor)
{
    AppDelegate &delegate = signedIn(QStringLiteral("OBJECT STORAGE"));
    int notices = 0;
    NotificationCenter::defaultCenter().addObserver(AppNotification::openUploadListWindow(), &delegate,
                                                    [&notices](const Notification &) { ++notices; });
    delegate.showChooseDownloadItemWindow();
    // The cast is unchecked and relies on the fixture's window factory making a
    // TestWindowController; the assertion after it catches only a null pointer.
    auto *chooser = static_cast<TestWindowController *>(delegate.chooseItemWindowController());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->behavior, TransferBehavior::download);

    delegate.showChooseUploadFolderWindow({QStringLiteral("/home/u/report.pdf")});
    // The same object must come back, switched from download to upload and given the paths, rather
    // than a second chooser beside it.
    EXPECT_EQ(delegate.chooseItemWindowController(), chooser);
    EXPECT_EQ(chooser->behavior, TransferBehavior::upload);
    EXPECT_EQ(chooser->uploadPaths, QStringList{QStringLiteral("/home/u/report.pdf")});

    delegate.showUploadListWindow();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(m_services.alerts->shown.empty());
}

TEST_F(WindowRoutesTest, ASecondRouteReusesTheOpenWindowAndAClosedOneIsForgotten)
{
    AppDelegate &delegate = signedIn(QStringLiteral("OBJECT STORAGE"));
    delegate.showSearchWindow();
    WindowController *search = delegate.searchWindowController();
    delegate.showSearchWindow();
    EXPECT_EQ(delegate.searchWindowController(), search);

    // After the dismissal the raw pointer is not to be used again; the delegate's own pointer must
    // be null so that a later route makes a new window.
    search->dismiss();
    EXPECT_EQ(delegate.searchWindowController(), nullptr);
}

TEST_F(WindowRoutesTest, EachSignInRouteMakesANewWindowAndDismissAllKeepsIt)
{
    AppDelegate &delegate = signedIn(QStringLiteral("OBJECT STORAGE"));
    delegate.showAuthWindow(m_service.host());
    // A QPointer turns null when its object is destroyed, which is how the end of the first
    // controller is seen below.
    QPointer<AuthenticateWindowController> first = delegate.authWindowController();
    delegate.showAuthWindow(m_service.host());
    EXPECT_NE(delegate.authWindowController(), first.data());
    // Deferred deletions wait for an event loop to handle them, and none is running here, so they
    // are delivered by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    delegate.showSearchWindow();
    delegate.dismissAllWindows();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("dismiss: Search")), 1);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
}

TEST_F(WindowRoutesTest, UploadsPassTheTransferGatesAndNameTheRefusedFiles)
{
    AppDelegate &delegate = signedIn(QStringLiteral("OBJECT STORAGE"));
    delegate.uploadFiles({QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/missing.txt")}, QStringLiteral("01"));
    // Both paths reach the uploader in one call, the missing one included; the refusal comes back
    // from there and is shown as a single alert naming the file.
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("uploads.")),
              QStringList{QStringLiteral("uploads.uploadFiles /home/u/a.txt,/home/u/missing.txt into 01")});
    ASSERT_EQ(m_services.alerts->shown.size(), 1u);
    EXPECT_EQ(m_services.alerts->shown.front().messageText, QStringLiteral("/home/u/missing.txt: gone"));

    // Block storage takes no uploads.
    m_services.trace->calls.clear();
    // The enterprise changes under a living delegate, so the gate has to read the storage type at
    // each upload and not keep the one from sign-in.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(QJsonObject{{QStringLiteral("storage_type"), QStringLiteral("BLOCK STORAGE")}}));
    delegate.uploadFiles({QStringLiteral("/home/u/a.txt")}, QStringLiteral("01"));
    EXPECT_TRUE(m_services.trace->calls.filter(QStringLiteral("uploads.")).isEmpty());
    // The alerts were not cleared with the trace: one from the missing file plus one from this
    // refusal make 2.
    EXPECT_EQ(m_services.alerts->shown.size(), 2u);
}

} // namespace
} // namespace ferrow::test
