// The program's menus over the real application delegate: their items reach the delegate's
// routes with the routes' gates, quitting runs the termination, and construction installs what
// the model needs for the run.

#include "LaunchTestSupport.h"

#include "application/menu/AppMenu.h"
#include "application/menu/ApplicationMenus.h"
#include "application/menu/HelpMenu.h"
#include "application/menu/MenuWindow.h"
#include "application/menu/WindowMenu.h"
#include "support/localization/L10n.h"
#include "support/localization/LocalizedStringTable.h"
#include "project/VolumeHistory.h"

#include "model/MCSLocalizedString.h"
#include "model/MCSUsersManager.h"
#include "model/VORTAUser.h"

#include "SafeBase64.h"

#include "TestSupport.h"

#include "ui/Alert.h"

#include <QApplication>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace ferrow::test {
namespace {

class MenuWiringTest : public LaunchTest
{
protected:
    // Launched signed out, with the sign-in window of the launch closed again.
    AppDelegate &launched()
    {
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        delegate.authWindowController()->dismiss();
        // The launch itself leaves calls in the trace. Dropping them lets a test count from zero,
        // so one sign-in window afterwards means one that the tested action asked for.
        m_services.trace->calls.clear();
        return delegate;
    }

    // Signs in without the window, in the parts the routes may look at: the client's session, the
    // remembered login and the current user.
    void signIn()
    {
        signInSdkClient();
        rememberDemoLogin();
        MCSUsersManager::sharedManager()->setMe(
            MCSUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")},
                                {QStringLiteral("cloud_home"), QStringLiteral("demo-home")}}));
    }

    // Matches by substring, so a call counts whichever host follows "window.auth".
    int signInWindows() const { return m_services.trace->calls.filter(QStringLiteral("window.auth")).size(); }

    // Each project gets the same id, 7, so two of them differ in their names alone.
    static MCSVolume project(const QString &name)
    {
        return MCSVolume(QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("name"), name},
                                     {QStringLiteral("name_without_prefix"), name}});
    }
};

// The same menu item is triggered twice. Signed out it leads to the sign-in window and creates no
// search window; signed in it shows the search window, and the count of sign-in windows stays at
// one.
TEST_F(MenuWiringTest, AMenuItemReachesItsRouteBehindTheRoutesGate)
{
    AppDelegate &delegate = launched();
    ApplicationMenus menus(&delegate);

    menus.windowMenu()->search->trigger();
    EXPECT_EQ(signInWindows(), 1);
    EXPECT_EQ(delegate.searchWindowController(), nullptr);

    signIn();
    menus.windowMenu()->search->trigger();
    EXPECT_EQ(signInWindows(), 1);
    ASSERT_NE(delegate.searchWindowController(), nullptr);
    EXPECT_TRUE(delegate.searchWindowController()->isWindowVisible());
}

TEST_F(MenuWiringTest, QuitInTheTrayMenuRunsTheTerminationOnceThenEndsTheLoop)
{
    AppDelegate &delegate = launched();
    ApplicationMenus menus(&delegate);
    // The menu is not popped up here, so the signal that opening it would send is emitted by hand
    // before its entries are read.
    Q_EMIT menus.trayMenu()->aboutToShow();
    QAction *application = menus.appMenu()->menu()->menuAction();
    ASSERT_TRUE(menus.trayMenu()->actions().contains(application));
    ASSERT_TRUE(application->menu()->actions().contains(menus.appMenu()->quitApp));

    menus.appMenu()->quitApp->trigger();
    const QStringList &calls = m_services.trace->calls;
    // A missing entry has index -1, which would pass the "less than" check below, so the presence
    // of the termination is asserted first. A missing "app.quit" fails that check by itself.
    ASSERT_GE(calls.indexOf(QStringLiteral("relay.terminate")), 0);
    EXPECT_LT(calls.indexOf(QStringLiteral("relay.terminate")), calls.indexOf(QStringLiteral("app.quit")));
    EXPECT_TRUE(delegate.steps().contains(QStringLiteral("terminate: postDidLogout")));
    EXPECT_EQ(m_distributed->posted().count(AppDelegate::DidLogoutNotification), 1);

    // The loop's own end of the run finds the work done.
    delegate.applicationWillTerminate();
    // The count is still one after the second call, so ending the loop does not repeat the
    // termination that quitting already ran.
    EXPECT_EQ(m_services.trace->count(QStringLiteral("relay.terminate")), 1);
}

// The program's own menus on a desktop without a tray (offscreen has none): the search window
// carries them in its menu bar, and a new start with an object-storage team, which opens no
// window, shows the menu window with the account.
TEST_F(MenuWiringTest, WithoutATrayTheMenusStayReachable)
{
    AppServices services = m_services.make();
    // The other services keep recording into the trace; the menus are replaced because this test
    // needs real menu bars and a real window to look into. The swap has to come before the
    // delegate takes the services over.
    services.menus = AppServices::withStandIns().menus;
    AppDelegate &delegate = makeDelegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    delegate.authWindowController()->dismiss();
    EXPECT_TRUE(delegate.steps().contains(QStringLiteral("trayIcon: no tray")));
    signIn();

    delegate.showSearchWindow();
    ASSERT_NE(delegate.searchWindowController(), nullptr);
    const QList<QMenuBar *> bars = delegate.searchWindowController()->window()->findChildren<QMenuBar *>();
    ASSERT_EQ(bars.size(), 1);
    ASSERT_FALSE(bars.front()->actions().isEmpty());
    EXPECT_EQ(bars.front()->actions().front()->text(), QCoreApplication::applicationName());

    // The storage type decides the case: with an object storage team the reopen request ends in
    // the menu window, as the recorded step confirms.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(
        MCSEnterprise(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("storage_type"), QStringLiteral("OBJECT STORAGE")}}));
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate.steps().contains(QStringLiteral("reopen: menu window")));
    // The window is not asked of the delegate but looked up by type among the application's
    // top-level widgets. The pointer stays null if none was created, and the assertion stops the
    // test before it is used.
    MenuWindow *window = nullptr;
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        if (auto *menuWindow = qobject_cast<MenuWindow *>(candidate))
            window = menuWindow;
    }
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(window->signOutButton()->isVisible());
    ASSERT_EQ(window->findChildren<QMenuBar *>().size(), 1);
    QAction *application = window->findChildren<QMenuBar *>().front()->actions().front();
    ASSERT_NE(application->menu(), nullptr);
    // Sent by hand as opening the menu would, so that whatever the menu updates on opening is done
    // before the visibility of its items is read.
    Q_EMIT application->menu()->aboutToShow();
    QStringList visible;
    for (QAction *item : application->menu()->actions()) {
        // An action can be in the menu and yet hidden, so the list takes just what the user could
        // pick; separators have no text to compare.
        if (item->isVisible() && !item->isSeparator())
            visible << item->text();
    }
    EXPECT_TRUE(visible.contains(L10n::menuAppSignout())) << visible.join(u',').toStdString();
    EXPECT_TRUE(visible.contains(L10n::menuAppPreferences())) << visible.join(u',').toStdString();
}

// Checks the same key and account before, during and after the delegate's life. Without a delegate
// the key comes back untranslated and the account is rejected; with one, the key yields the
// table's text and the password is decoded.
TEST_F(MenuWiringTest, ConstructionInstallsTheStringTableAndThePasswordDecoderForTheRun)
{
    const QString key = QStringLiteral("login.button.authenticate");
    const std::optional<QString> encoded = kvt::SafeBase64::encodeWithString(QStringLiteral("large-file secret"));
    ASSERT_TRUE(encoded.has_value());
    const QJsonObject account{{QStringLiteral("user"), QStringLiteral("v")}, {QStringLiteral("password"), *encoded},
                              {QStringLiteral("bandrate"), 1}, {QStringLiteral("bandwidth"), 2}};
    EXPECT_EQ(MCSLocalizedString::localizedStringWithKey(key), key);
    EXPECT_FALSE(MCSVORTAUser::create(account).has_value());

    makeDelegate();
    const QString text = LocalizedStringTable::main().text(key);
    // Guards the next check: if the table lacked the key and handed it back, the comparison would
    // pass without any table installed.
    EXPECT_NE(text, key);
    EXPECT_EQ(MCSLocalizedString::localizedStringWithKey(key), text);
    const std::optional<MCSVORTAUser> user = MCSVORTAUser::create(account);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->password, QStringLiteral("large-file secret"));

    destroyDelegate();
    // The decoder goes away with the delegate, so the same account that was accepted a moment ago
    // is rejected again.
    EXPECT_FALSE(MCSVORTAUser::create(account).has_value());
}

TEST_F(MenuWiringTest, OpeningAProjectRemembersItOnlyOnceItIsMounted)
{
    AppDelegate &delegate = launched();
    delegate.openProject(project(QStringLiteral("Alpha")));
    // The whole trace is compared, so opening the project must cause this one call and nothing
    // else.
    EXPECT_EQ(m_services.trace->calls, QStringList{QStringLiteral("volumes.mount Alpha 10548")});
    ASSERT_EQ(delegate.volumeHistory().volumes().size(), 1u);
    EXPECT_EQ(delegate.volumeHistory().volumes().front().name(), QStringLiteral("Alpha"));

    m_services.volumesBusy = true; // the mount fails
    delegate.openProject(project(QStringLiteral("Beta")));
    ASSERT_EQ(delegate.volumeHistory().volumes().size(), 1u);
    // Both projects carry the same id, so the size alone could not tell whether Beta had taken
    // Alpha's place; the name can.
    EXPECT_EQ(delegate.volumeHistory().volumes().front().name(), QStringLiteral("Alpha"));
}

TEST_F(MenuWiringTest, ItemActionRoutesWantASignedInUser)
{
    AppDelegate &delegate = launched();
    delegate.showItemMailWindow({QStringLiteral("/v/a")});
    delegate.showShareLinkWindow({QStringLiteral("/v/a")});
    delegate.showCommentWindow(QStringLiteral("/v/a"));
    delegate.showMetadataWindow(QStringLiteral("/v/a"));
    // Four routes were called while signed out, and each asked for the sign-in window once.
    EXPECT_EQ(signInWindows(), 4);

    // Direct item mail says why and offers the sign-in window.
    delegate.showDirectItemMailWindow({QStringLiteral("/tmp/a")});
    ASSERT_EQ(m_services.alerts->openCount(), 1);
    EXPECT_EQ(m_services.alerts->shown.back().buttonTitles.size(), 2);
    // The second button is the one that leads to signing in, which brings the count from four to
    // five. It also closes the alert, so none is open when the signed-in half checks for that.
    m_services.alerts->answer(AlertSecondButtonReturn);
    EXPECT_EQ(signInWindows(), 5);

    signIn();
    // The five windows counted so far would hide the result; from here a count of zero means no
    // route was turned away.
    m_services.trace->calls.clear();
    // Item mail's and share links' routes map their paths first (ItemMailRouteTest, ItemRoutesTest);
    // items already mapped pass the gate.
    const ItemTargets mapped{ItemTarget{QUrl::fromLocalFile(QStringLiteral("/v/a")), QStringLiteral("/a"), false}};
    delegate.showItemMailWindowForTargets(mapped);
    delegate.showShareLinkWindowForTargets(mapped);
    delegate.showCommentWindow(QStringLiteral("/v/a"));
    // The metadata route maps its path first too (ItemRoutesTest).
    delegate.showMetadataWindowForTarget(ItemTarget{QUrl::fromLocalFile(QStringLiteral("/v/a")), QStringLiteral("/a"), false});
    delegate.showDirectItemMailWindow({QStringLiteral("/tmp/a")});
    EXPECT_EQ(signInWindows(), 0);
    EXPECT_EQ(m_services.alerts->openCount(), 0);
    // The filter matches parts of a step, so a route is found by its name whatever text the step
    // adds to it.
    for (const QString &route : {QStringLiteral("showItemMailWindow"), QStringLiteral("showShareLinkWindow"),
                                QStringLiteral("showCommentWindow"), QStringLiteral("showMetadataWindow"),
                                QStringLiteral("showDirectItemMailWindow")}) {
        // Past the gate, each route reaches its own end (the comment route looks for the
        // path's project next).
        EXPECT_FALSE(delegate.steps().filter(route).isEmpty()) << route.toStdString();
    }
}

// Starting with analytics enabled, one toggle must switch the delegate's state, reach the
// analytics client once with "false", and show a single alert worded for that state.
TEST_F(MenuWiringTest, EvaluationModeSwitchesTheAnalyticsClientAndSaysSo)
{
    AppDelegate &delegate = launched();
    ApplicationMenus menus(&delegate);
    menus.helpMenu()->toggleEvaluationMode();
    EXPECT_FALSE(delegate.isAnalyticsEnabled());
    EXPECT_EQ(m_services.trace->count(QStringLiteral("analytics.enabled false")), 1);
    ASSERT_EQ(m_services.alerts->shown.size(), 1u);
    EXPECT_EQ(m_services.alerts->shown.back().messageText, HelpMenu::evaluationModeMessage(false));
}

} // namespace
} // namespace ferrow::test
