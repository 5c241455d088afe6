// The menus on a desktop without a tray (the offscreen platform has none): the main windows'
// menu bars and the small window that a new start of the program shows.

#include "MenuTestSupport.h"

#include "application/menu/AppMenu.h"
#include "application/menu/ApplicationMenus.h"
#include "application/menu/MenuWindow.h"
#include "support/localization/L10n.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace ferrow;
using namespace ferrow::test;

namespace {

class MenuWindowTest : public MenuFixture
{
protected:
    static QStringList menuBarTitles(QWidget *window)
    {
        QStringList titles;
        const QList<QMenuBar *> bars = window->findChildren<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
        if (bars.size() != 1)
            return {QStringLiteral("%1 menu bars").arg(bars.size())};
        for (QAction *item : bars.front()->actions()) {
            if (item->isVisible())
                titles << item->text();
        }
        return titles;
    }

    static bool save(QWidget *window, const QString &name)
    {
        return !QImage(saveScreenshot(window, name)).isNull();
    }
};

// The projects window is a main window, the search window a plain window with a layout: each
// gets one menu bar with the program's menus, however often it is shown.
TEST_F(MenuWindowTest, MainWindowsGetTheMenuBarOnce)
{
    ApplicationMenus menus(routes.get());
    QMainWindow projects;
    projects.setCentralWidget(new QLabel(QStringLiteral("projects")));
    QWidget search;
    auto *layout = new QVBoxLayout(&search);
    layout->addWidget(new QLabel(QStringLiteral("search")));
    for (int round = 0; round < 2; ++round) {
        menus.installMenuBar(&projects);
        menus.installMenuBar(&search);
    }
    for (QWidget *window : {static_cast<QWidget *>(&projects), &search}) {
        const QStringList titles = menuBarTitles(window);
        ASSERT_FALSE(titles.isEmpty());
        EXPECT_EQ(titles.front(), AppMenu::programName()) << titles.join(u',').toStdString();
        EXPECT_TRUE(titles.contains(L10n::menuWindowMenu())) << titles.join(u',').toStdString();
        EXPECT_TRUE(titles.contains(L10n::menuHelpMenu())) << titles.join(u',').toStdString();
    }
    // The search window's menu bar sits above its content.
    search.resize(400, 200);
    search.show();
    ASSERT_TRUE(waitUntil([&] { return search.isVisible(); }));
    QMenuBar *bar = search.findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
    QLabel *content = search.findChild<QLabel *>();
    EXPECT_LE(bar->geometry().bottom(), content->geometry().top());
}

// Without a tray the menu window shows the menus and the account, and follows sign-in and
// sign-out; its buttons do what the application menu's items do.
TEST_F(MenuWindowTest, WithoutATrayTheMenuWindowHoldsTheMenusAndTheAccount)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ApplicationMenus menus(routes.get());
    EXPECT_FALSE(menus.showTrayIcon());
    EXPECT_FALSE(menus.hasTrayIcon());

    menus.showMenuWindow();
    MenuWindow *window = menus.menuWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    const QStringList titles = menuBarTitles(window);
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.front(), AppMenu::programName());
    EXPECT_TRUE(window->signInButton()->isVisible());
    EXPECT_FALSE(window->signOutButton()->isVisible());
    EXPECT_FALSE(window->loginLabel()->isVisible());
    EXPECT_TRUE(save(window, QStringLiteral("menu-window-signed-out")));
    window->signInButton()->click();
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("showAuthWindow localhost:18080")});

    // Signed in to an object-storage team: the login and the team show.
    routes->signedIn = true;
    MCSUsersManager::sharedManager()->setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 7},
                                                                {QStringLiteral("login"), QStringLiteral("demo")},
                                                                {QStringLiteral("email"), QStringLiteral("demo@example.com")}}));
    MCSUsersManager::sharedManager()->setCurrentEnterprise(
        enterprise(MCSStorageTypeObject, 0, QJsonObject{{QStringLiteral("account"), QStringLiteral("acme")},
                                                        {QStringLiteral("name"), QStringLiteral("Acme Inc.")}}));
    ASSERT_TRUE(waitUntil([&] { return window->signOutButton()->isVisible(); }));
    EXPECT_FALSE(window->signInButton()->isVisible());
    EXPECT_EQ(window->loginLabel()->text(), QStringLiteral("demo (demo@example.com)"));
    EXPECT_EQ(window->teamLabel()->text(), QStringLiteral("acme (Acme Inc.)"));
    EXPECT_TRUE(save(window, QStringLiteral("menu-window-signed-in")));
    window->signOutButton()->click();
    EXPECT_EQ(routes->calls.last(), QStringLiteral("signOut"));

    // Closed (beside another window, which keeps the program on screen) and asked for again,
    // the same window comes back.
    QWidget other;
    other.show();
    window->close();
    EXPECT_FALSE(window->isVisible());
    other.close();
    menus.showMenuWindow();
    EXPECT_EQ(menus.menuWindow(), window);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
}

// Without a tray the menu window is what keeps the program on screen: closing it when no other
// window shows is Quit (which may ask first, the window staying meanwhile).
TEST_F(MenuWindowTest, WithoutATrayClosingTheLastWindowIsQuit)
{
    ApplicationMenus menus(routes.get());
    menus.showMenuWindow();
    MenuWindow *window = menus.menuWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    routes->calls.clear();
    window->close();
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("quit")});
    EXPECT_TRUE(window->isVisible());
}

// The tray went away under the running program (its panel ended, or the tray was taken off it):
// the icon shown before is nowhere on screen, so the program goes on as without a tray. Closing
// its last window then leaves the menu window, and closing that is Quit.
TEST_F(MenuWindowTest, AnIconWhoseTrayWentAwayCountsAsNoTray)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ApplicationMenus menus(routes.get());
    menus.showTrayIcon();
    // As shown while the tray was there.
    menus.trayIcon()->show();
    EXPECT_FALSE(menus.hasTrayIcon());

    menus.showMenuWindow();
    MenuWindow *window = menus.menuWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    routes->calls.clear();
    window->close();
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("quit")});
}

// Ctrl+Q quits from every window: once from a window whose menu bar holds Quit, once from one
// without a menu bar (the preferences, the sign-in window, an alert).
TEST_F(MenuWindowTest, CtrlQQuitsFromEveryWindow)
{
    ApplicationMenus menus(routes.get());
    menus.showMenuWindow();
    MenuWindow *window = menus.menuWindow();
    QWidget plain;
    auto *field = new QLineEdit(&plain);
    plain.show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && plain.isVisible(); }));

    for (QWidget *target : {static_cast<QWidget *>(window), static_cast<QWidget *>(field)}) {
        routes->calls.clear();
        target->window()->activateWindow();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(routes->calls, QStringList{QStringLiteral("quit")}) << target->metaObject()->className();
    }
    // Other keys are the window's own.
    routes->calls.clear();
    QTest::keyClick(field, Qt::Key_Q);
    EXPECT_TRUE(routes->calls.isEmpty());
    EXPECT_EQ(field->text(), QStringLiteral("q"));
}

// The program goes by one name in its menu: the name users see (the desktop entry's), which the
// items' texts use too, never the program file's.
TEST_F(MenuWindowTest, TheApplicationMenuSaysOneName)
{
    const QString before = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Ferrow"));
    {
        ApplicationMenus menus(routes.get());
        menus.showMenuWindow();
        AppMenu *app = menus.appMenu();
        app->menuWillOpen();
        EXPECT_EQ(app->menu()->title(), QStringLiteral("Ferrow"));
        EXPECT_EQ(menus.menuWindow()->windowTitle(), QStringLiteral("Ferrow"));
        for (QAction *item : {app->about, app->quitApp, app->hideApp}) {
            EXPECT_TRUE(item->text().contains(QStringLiteral("Ferrow"))) << item->text().toStdString();
            EXPECT_FALSE(item->text().contains(QStringLiteral("FerrowOSX"))) << item->text().toStdString();
        }
        app->aboutAction();
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible())
                box = candidate;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ferrow"));
        EXPECT_TRUE(box->text().startsWith(QStringLiteral("Ferrow\n"))) << box->text().toStdString();
        box->close();
    }
    QGuiApplication::setApplicationDisplayName(before);
}

// A block-storage team's project menu comes into the bar after the window opened: the window
// widens, so that no menu hides behind the bar's overflow button.
TEST_F(MenuWindowTest, TheMenuWindowWidensForEveryMenuOfItsBar)
{
    ApplicationMenus menus(routes.get());
    menus.setProjectMenuVisible(false);
    menus.showMenuWindow();
    MenuWindow *window = menus.menuWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    QMenuBar *bar = window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    // The button Qt shows (its "\u00BB") when menus do not fit.
    auto *overflow = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    const int narrow = window->width();

    menus.setProjectMenuVisible(true);
    ASSERT_TRUE(waitUntil([&] { return window->width() >= bar->sizeHint().width(); })) << window->width();
    EXPECT_GT(window->width(), narrow);
    ASSERT_TRUE(waitUntil([&] { return bar->width() == window->width(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(overflow->isVisible());
    EXPECT_TRUE(menuBarTitles(window).contains(L10n::menuProjectMenu())) << menuBarTitles(window).join(u',').toStdString();
    EXPECT_TRUE(save(window, QStringLiteral("menu-window-block-storage")));
}

} // namespace

namespace {
// Acts as a window manager does with a window it maps: activates it when it first shows, after
// the program asked for it.
class ActivatesOnMapping : public QObject
{
public:
    explicit ActivatesOnMapping(QWidget *watched)
        : m_watched(watched)
    {
    }
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(object);
        if (!m_done && event->type() == QEvent::Expose && window && window == m_watched->windowHandle()
            && window->isExposed()) {
            m_done = true;
            window->requestActivate();
        }
        return false;
    }
    bool m_done = false;

private:
    QWidget *m_watched;
};

// A new start of a block-storage user shows the menu window and the projects window on top of
// it: the projects window comes up only once the menu window shows, since a window manager
// activates a window it maps after the program asked for it.
TEST_F(MenuWindowTest, WhatGoesAboveTheMenuWindowWaitsUntilItShows)
{
    ApplicationMenus menus(routes.get());
    menus.showMenuWindow();
    MenuWindow *window = menus.menuWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    window->hide();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));

    ActivatesOnMapping windowManager(window);
    qApp->installEventFilter(&windowManager);
    QWidget projects;
    projects.resize(300, 200);
    int raised = 0;
    menus.showMenuWindow([&] {
        ++raised;
        projects.show();
        projects.raise();
        projects.activateWindow();
    });
    ASSERT_TRUE(waitUntil([&] { return windowManager.m_done && raised == 1; }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &projects; }));
    qApp->removeEventFilter(&windowManager);

    // Already on the screen, the window is not mapped again: what goes above it comes at once.
    menus.showMenuWindow([&] { ++raised; });
    EXPECT_EQ(raised, 2);
}

// A left click on the tray icon opens its menu, as the desktop expects; a second one closes it.
TEST_F(MenuWindowTest, ALeftClickOnTheTrayIconOpensItsMenu)
{
    ApplicationMenus menus(routes.get());
    menus.showTrayIcon();
    QSystemTrayIcon *icon = menus.trayIcon();
    ASSERT_NE(icon, nullptr);
    QMenu *menu = menus.trayMenu();
    ASSERT_EQ(icon->contextMenu(), menu);
    ASSERT_FALSE(menu->isVisible());

    Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    // A double click is not a request for the menu.
    Q_EMIT icon->activated(QSystemTrayIcon::DoubleClick);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
}

} // namespace
