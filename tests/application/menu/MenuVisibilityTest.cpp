/*
 * Checks which menu items show in each account state, and which route each tried item takes. The
 * table tests walk through the same list of sessions: enter() sets the sign-in switch and the
 * enterprise, opening the menu makes it read them, and the visible items are compared with the row
 * of the same index. Further tests cover the dock menu, the tray menu that combines it with the
 * program menus, localized titles, and the about box. Since menus read the state when opened or
 * when the account changes, the state has to be set first.
 */
#include "MenuTestSupport.h"

#include "application/menu/AppMenu.h"
#include "application/menu/ApplicationMenus.h"
#include "application/menu/DockMenuController.h"
#include "application/menu/EditMenu.h"
#include "application/menu/MainMenu.h"
#include "application/menu/ProjectMenu.h"
#include "application/menu/WindowMenu.h"
#include "support/localization/L10n.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// The five states every table is checked in.
enum class Session { SignedOut, Block, Object, ObjectType1, NoEnterprise };

// The name goes into SCOPED_TRACE, so a failed check inside a loop tells which state it was in.
struct SessionCase
{
    Session session;
    const char *name;
};

// The expected tables are matched to this list by index alone and the loops run to its length. A
// state added here needs a row at the same place in each table.
const SessionCase Sessions[] = {
    {Session::SignedOut, "signed out"},
    {Session::Block, "BLOCK"},
    {Session::Object, "OBJECT"},
    {Session::ObjectType1, "OBJECT, enterprise type 1"},
    {Session::NoEnterprise, "signed in, no enterprise"},
};

class MenuVisibilityTest : public MenuFixture
{
protected:
    // Signed out keeps a block-storage enterprise known: the stored login is what is gone.
    void enter(Session session)
    {
        // Gives the account menu two different texts to show: "acme" for the team and "Acme Inc."
        // for its name.
        const QJsonObject team{{QStringLiteral("account"), QStringLiteral("acme")},
                               {QStringLiteral("name"), QStringLiteral("Acme Inc.")}};
        switch (session) {
        case Session::SignedOut:
            routes->signedIn = false;
            // Set directly, because signIn() would turn the sign-in switch on.
            MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise(MCSStorageTypeBlock, std::nullopt, team));
            break;
        case Session::Block:
            signIn(enterprise(MCSStorageTypeBlock, std::nullopt, team));
            break;
        case Session::Object:
            // An explicit type 0 against the 1 of the next state: the dock menu offers the
            // download for the first and nothing for the second.
            signIn(enterprise(MCSStorageTypeObject, 0, team));
            break;
        case Session::ObjectType1:
            signIn(enterprise(MCSStorageTypeObject, 1, team));
            break;
        case Session::NoEnterprise:
            signIn(std::nullopt);
            break;
        }
    }

    // The entries must hold a value, as they are dereferenced at once. Separators become "-", so a
    // single list of strings checks titles, separators and order together.
    QStringList dockTitles(const std::optional<DockMenuController::Entries> &entries)
    {
        QStringList titles;
        for (const DockMenuController::Entry &entry : *entries)
            titles << (entry.kind == DockMenuController::Entry::Kind::Separator ? QStringLiteral("-") : entry.title);
        return titles;
    }
};

TEST_F(MenuVisibilityTest, ApplicationMenuFollowsSignInAndStorageType)
{
    struct Expected
    {
        bool login, logout, userPage, account;
    };
    const Expected expected[] = {
        {true, false, false, false}, // signed out
        {false, true, true, false},  // BLOCK
        {false, true, true, true},   // OBJECT
        {false, true, true, true},   // OBJECT, type 1
        {false, true, true, false},  // no enterprise
    };
    // One menu goes through all the states, so each opening must also take back what the one
    // before it showed: login, visible when signed out, has to be hidden again for BLOCK.
    AppMenu menu(routes.get());
    for (size_t i = 0; i < std::size(Sessions); ++i) {
        SCOPED_TRACE(Sessions[i].name);
        enter(Sessions[i].session);
        open(menu.menu());
        EXPECT_EQ(menu.login->isVisible(), expected[i].login);
        EXPECT_EQ(menu.logout->isVisible(), expected[i].logout);
        EXPECT_EQ(menu.userPage->isVisible(), expected[i].userPage);
        EXPECT_EQ(menu.account->isVisible(), expected[i].account);
        // These items do not depend on the account, so they are checked in each round instead of
        // having a column.
        for (QAction *always : {menu.about, menu.checkForUpdate, menu.preferences, menu.openLogFoler, menu.quitApp})
            EXPECT_TRUE(always->isVisible());
        // The team's texts are compared only where the account item is shown.
        if (expected[i].account) {
            EXPECT_EQ(menu.accountTeam->text(), QStringLiteral("acme"));
            EXPECT_EQ(menu.accountTeamName->text(), QStringLiteral("Acme Inc."));
        }
    }
    EXPECT_EQ(menu.login->text(), L10n::menuAppSignin());
    EXPECT_EQ(menu.userPageLog->text(), L10n::menuAppUserPageLog());
}

TEST_F(MenuVisibilityTest, AccountOfANamelessObjectEnterpriseHasAnEmptyName)
{
    // The state is computed by a static function, so no menu or session is needed. An enterprise
    // without a name still has its account shown, with empty text.
    EXPECT_TRUE(AppMenu::state(true, enterprise(MCSStorageTypeObject)).accountVisible);
    EXPECT_EQ(AppMenu::state(true, enterprise(MCSStorageTypeObject)).accountTeamName, QString());
    // A storage type is compared whole, case and all.
    EXPECT_FALSE(AppMenu::state(true, enterprise(QStringLiteral("object storage"))).accountVisible);
}

TEST_F(MenuVisibilityTest, WindowMenuFollowsStorageType)
{
    struct Expected
    {
        bool downloads, sendingItemMail, main, search;
    };
    // The first two rows have the same storage type, so search is the one item here that hangs on
    // the sign-in itself. Having no enterprise gives the same row as object storage.
    const Expected expected[] = {
        {false, false, true, false}, // signed out, block storage still known: no search
        {false, false, true, true},  // BLOCK
        {true, true, false, false},  // OBJECT
        {true, true, false, false},  // OBJECT, type 1
        {true, true, false, false},  // no enterprise: the default state
    };
    WindowMenu menu(routes.get());
    for (size_t i = 0; i < std::size(Sessions); ++i) {
        SCOPED_TRACE(Sessions[i].name);
        enter(Sessions[i].session);
        open(menu.menu());
        EXPECT_EQ(menu.downloads->isVisible(), expected[i].downloads);
        EXPECT_EQ(menu.sendingItemMail->isVisible(), expected[i].sendingItemMail);
        EXPECT_EQ(menu.main->isVisible(), expected[i].main);
        EXPECT_EQ(menu.search->isVisible(), expected[i].search);
        for (QAction *always : {menu.uploads, menu.minimize, menu.zoom, menu.bringAllToFront})
            EXPECT_TRUE(always->isVisible());
    }
}

TEST_F(MenuVisibilityTest, WindowMenuItemsTakeTheirRoutes)
{
    WindowMenu menu(routes.get());
    // The items are triggered without opening the menu and whether or not they would show; the
    // record must have one route for each, in the same order.
    menu.sendingItemMail->trigger();
    menu.main->trigger();
    menu.search->trigger();
    menu.downloads->trigger();
    menu.uploads->trigger();
    EXPECT_EQ(routes->calls, (QStringList{QStringLiteral("showDeliveringDirectFileWindow"),
                                          QStringLiteral("showProjectsWindow"), QStringLiteral("showSearchWindow"),
                                          QStringLiteral("showDownloadListWindow"),
                                          QStringLiteral("showUploadListWindow")}));
}

TEST_F(MenuVisibilityTest, QuitLeavesTheRunToTheDelegate)
{
    // The delegate runs the termination steps before the loop ends (asking first while
    // transfers run); a bare quit would skip them wherever the loop's own end is not observed.
    AppMenu menu(routes.get());
    // FakeRoutes only records the call, so the test program runs on. The entry has to be "quit",
    // not "terminate".
    menu.quitApp->trigger();
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("quit")});
}

TEST_F(MenuVisibilityTest, DockMenuFollowsStorageTypeAndSignIn)
{
    // Beta is added last and is therefore expected first: the dock lists the latest volume on top.
    routes->history.add(volume(QStringLiteral("Alpha"), 1));
    routes->history.add(volume(QStringLiteral("Beta"), 2));
    const QString search = L10n::dockMenuSearch();
    const QString download = L10n::dockMenuDownload();
    const QString header = L10n::dockMenuOpenRecnet();
    struct Expected
    {
        bool hasMenu;
        QStringList titles;
    };
    // An empty menu and no menu are different results: signed out gives a menu with no entries,
    // while a user without an enterprise gets none at all.
    const Expected expected[] = {
        {true, {}},                                                                        // signed out
        {true, {header, QStringLiteral("Beta"), QStringLiteral("Alpha"), QStringLiteral("-"), search}}, // BLOCK
        {true, {download}},                                                                // OBJECT
        {true, {}},                                                                        // OBJECT, type 1
        {false, {}},                                                                       // no enterprise
    };
    DockMenuController dock(routes.get());
    for (size_t i = 0; i < std::size(Sessions); ++i) {
        SCOPED_TRACE(Sessions[i].name);
        enter(Sessions[i].session);
        const std::optional<DockMenuController::Entries> entries = dock.entries();
        // An ASSERT, so that a wrong result ends the test here before the entries or the menu are
        // looked into.
        ASSERT_EQ(entries.has_value(), expected[i].hasMenu);
        if (entries) {
            EXPECT_EQ(dockTitles(entries), expected[i].titles);
        }
        // The caller owns the menu it gets, and the unique_ptr deletes it at the end of each
        // round.
        std::unique_ptr<QMenu> menu(dock.dockMenu());
        EXPECT_EQ(menu != nullptr, expected[i].hasMenu);
        if (menu) {
            EXPECT_EQ(menu->title(), QStringLiteral("Dock"));
            // Separators are actions too: BLOCK has a header, two volumes, a separator and search,
            // which makes five.
            EXPECT_EQ(menu->actions().size(), expected[i].titles.size());
        }
    }
}

TEST_F(MenuVisibilityTest, DockMenuWithoutHistoryHasOnlySearchAndItsItemsRoute)
{
    signIn(enterprise(MCSStorageTypeBlock));
    DockMenuController dock(routes.get());
    // With an empty history the header and the separator are left out along with the volumes.
    EXPECT_EQ(dockTitles(dock.entries()), QStringList{L10n::dockMenuSearch()});

    routes->history.add(volume(QStringLiteral("Alpha"), 1));
    std::unique_ptr<QMenu> menu(dock.dockMenu());
    const QList<QAction *> items = menu->actions();
    // The four are header, Alpha, separator and search, so 1 and 3 are the ones that can be
    // triggered. The count is asserted because the indexes below rely on it.
    ASSERT_EQ(items.size(), 4);
    EXPECT_FALSE(items[0]->isEnabled()); // the header is a section title
    items[1]->trigger();
    items[3]->trigger();
    EXPECT_EQ(routes->calls, (QStringList{QStringLiteral("openProject Alpha"), QStringLiteral("showSearchWindow")}));

    // The same controller is kept: the next dockMenu() call must go by the new enterprise, whose
    // one item is the download.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise(MCSStorageTypeObject));
    std::unique_ptr<QMenu> objectMenu(dock.dockMenu());
    objectMenu->actions().first()->trigger();
    EXPECT_EQ(routes->calls.last(), QStringLiteral("showChooseDownloadItemWindow"));
}

TEST_F(MenuVisibilityTest, ApplicationMenuActionsRoute)
{
    AppMenu menu(routes.get());
    menu.preferences->trigger();
    menu.checkForUpdate->trigger();
    menu.login->trigger();
    menu.logout->trigger();
    routes->hostname.reset();
    menu.login->trigger(); // no environment: nothing
    // Five triggers leave four entries, as the login without a host adds none. The logout item
    // takes the signOut route, not the one called logout.
    EXPECT_EQ(routes->calls, (QStringList{QStringLiteral("showPreferencesWindow"), QStringLiteral("checkForUpdates"),
                                          QStringLiteral("showAuthWindow localhost:18080"), QStringLiteral("signOut")}));

    menu.openLogFoler->trigger();
    // The log folder goes to the shared URL opener and not through the routes; the recorder there
    // keeps the address, so no file manager starts.
    ASSERT_EQ(urlOpener->urls().size(), 1);
    EXPECT_TRUE(urlOpener->urls().first().isLocalFile());
    EXPECT_TRUE(urlOpener->urls().first().toLocalFile().endsWith(QStringLiteral("/FerrowOSX/Logs")));
}

TEST_F(MenuVisibilityTest, TopLevelTitlesAreLocalizedByTag)
{
    ApplicationMenus menus(routes.get());
    QMenuBar bar;
    menus.installInto(&bar);
    QStringList titles;
    for (QAction *item : bar.actions())
        titles << item->text();
    // The order is that of the menu bar, with the program's name as the first title. The
    // development menu stands between Edit and Window, and only in builds that have it.
    QStringList expected{AppMenu::programName(), L10n::menuProjectMenu(), L10n::menuEditMenu()};
#ifdef FERROW_DEVELOPMENT
    expected << L10n::menuDevMenu();
#endif
    expected << L10n::menuWindowMenu() << L10n::menuHelpMenu();
    EXPECT_EQ(titles, expected);

    // An item without a submenu keeps its title.
    QAction plain(QStringLiteral("Plain"));
    // An action carries its tag as an int in its data, and localizeTitles() is given such actions.
    // This one has a valid tag but no submenu, the case in which the text must stay.
    plain.setData(int(MainMenu::Item::window));
    MainMenu::localizeTitles({&plain});
    EXPECT_EQ(plain.text(), QStringLiteral("Plain"));

    menus.setProjectMenuVisible(false);
    // A submenu's place in a bar is its menuAction(), so that is where the visibility has to
    // change.
    EXPECT_FALSE(menus.projectMenu()->menu()->menuAction()->isVisible());
}

TEST_F(MenuVisibilityTest, TrayMenuHoldsTheDockItemsAboveTheProgramMenus)
{
    routes->history.add(volume(QStringLiteral("Alpha"), 1));
    ApplicationMenus menus(routes.get());
    // The sign-in comes after the menus are made, so the opening that follows has to pick it up.
    signIn(enterprise(MCSStorageTypeBlock));
    open(menus.trayMenu());
    QStringList titles;
    for (QAction *item : menus.trayMenu()->actions())
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    // Five places belong to the dock part, counting the separator below it, so at least one
    // program menu must follow.
    ASSERT_GE(titles.size(), 6);
    EXPECT_EQ(titles.mid(0, 5), (QStringList{L10n::dockMenuOpenRecnet(), QStringLiteral("Alpha"), QStringLiteral("-"),
                                             L10n::dockMenuSearch(), QStringLiteral("-")}));
    EXPECT_TRUE(titles.contains(L10n::menuHelpMenu()));
    // The tray leaves out the Edit menu, which the menu bar has.
    EXPECT_FALSE(titles.contains(L10n::menuEditMenu()));

    // Signing out and opening again rebuilds it without the dock items.
    routes->signedIn = false;
    open(menus.trayMenu());
    EXPECT_EQ(menus.trayMenu()->actions().first()->text(), AppMenu::programName());
}

TEST_F(MenuVisibilityTest, TrayMenusFollowTheAccountWithoutBeingOpened)
{
    // A tray host shows the exported submenus as they stand: an account change brings them up
    // to date before anyone opens them.
    routes->history.add(volume(QStringLiteral("Alpha"), 1));
    ApplicationMenus menus(routes.get());
    // Set before setMe(), because it is the change of user that makes the menus read the state
    // again, and they must find the switch already on.
    routes->signedIn = true;
    MCSUsersManager::sharedManager()->setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("login"), QStringLiteral("kaito")}}));
    // The update may come later than the call that causes it, so the test waits for it. No menu is
    // opened here, so a change can only come from the account.
    ASSERT_TRUE(waitUntil([&] { return menus.appMenu()->logout->isVisible(); }));
    EXPECT_EQ(menus.projectMenu()->recentMenu()->actions().first()->text(), QStringLiteral("Alpha"));

    routes->signedIn = false;
    // Emptied before the user is cleared, so that the same update also brings the recent menu down
    // to its last item.
    routes->history.removeAll();
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !menus.appMenu()->logout->isVisible(); }));
    EXPECT_TRUE(menus.appMenu()->login->isVisible());
    EXPECT_EQ(menus.projectMenu()->recentMenu()->actions().size(), 1); // the clear item alone
}

TEST_F(MenuVisibilityTest, EditMenuSetsItsTitlesOnOpening)
{
    EditMenu menu;
    // A text that no translation would give: only setting the titles again on opening can replace
    // it.
    menu.cut->setText(QStringLiteral("x"));
    open(menu.menu());
    EXPECT_EQ(menu.cut->text(), L10n::menuEditCut());
    EXPECT_EQ(menu.copyMenu->text(), L10n::menuEditCopy());
    EXPECT_EQ(menu.paste->text(), L10n::menuEditPaste());
    EXPECT_EQ(menu.delete_->text(), L10n::menuEditDelete());
    EXPECT_EQ(menu.selectAll->text(), L10n::menuEditSelectAll());
}

TEST(MainMenuDeathTest, UnknownTagStops)
{
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the test run
    // itself goes on. An unknown tag must end the program with this message, not yield some
    // default item.
    EXPECT_DEATH(MainMenu::itemFromValidRawValue(107), "Invalid \"Item\" int: 107");
}

// A box as narrow as its two short lines has its title cut by the window manager's buttons.
TEST_F(MenuVisibilityTest, TheAboutBoxIsWideEnoughForItsWholeTitle)
{
    AppMenu menu(routes.get());
    // The box is shown without blocking, as the search below runs while it is open. The action
    // returns nothing to hold on to, so the box is looked up among the top-level windows.
    menu.aboutAction();
    QMessageBox *box = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Boxes that exist but are not on the screen are passed over; were several visible, the
        // last would be taken.
        if (auto *candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible())
            box = candidate;
    }
    ASSERT_NE(box, nullptr);
    // This title also sets the width asked for below: at 100 pixels of text the box needs at least
    // 2 * 100 + 96 = 296.
    EXPECT_EQ(box->windowTitle(), AppMenu::programName());
    // The title at twice its width leaves room for a title bar's buttons at either end.
    EXPECT_GE(box->width(), 2 * box->fontMetrics().horizontalAdvance(box->windowTitle()) + 96);
    // Left open, the box would stay among the visible windows for whatever runs next.
    box->close();
}

} // namespace
