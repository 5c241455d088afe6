/*
 * Renders the tray menu and both preferences tabs and saves each as a PNG. Each test builds its
 * state first, shows the widget, waits until it is visible and only then grabs it through
 * saveGrab, which files the picture under screenshotPath. The pictures are not compared with a
 * reference: the checks cover visibility, action and tab counts, the window title and whether the
 * save worked.
 */
#include "MenuTestSupport.h"

#include "application/menu/ApplicationMenus.h"
#include "application/update/SystemPackageUpdateController.h"
#include "preferences/PreferencesTabViewController.h"
#include "preferences/PreferencesWindowRoute.h"

#include "testing/ManualClock.h"

#include <QDir>
#include <QPixmap>

using namespace ferrow;
using namespace ferrow::test;

namespace {

QString screenshotPath(const QString &name)
{
    // FERROW_BINARY_DIR has to be set: unset, it reads as empty and the folder becomes
    // /screenshots at the root.
    const QString dir = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Draws the widget as it is once the layouts and polish already asked for have run.
bool saveGrab(QWidget *widget, const QString &name)
{
    QCoreApplication::sendPostedEvents();
    const QPixmap pixmap = widget->grab();
    // No format is passed, so QPixmap takes it from the suffix of the name, which must therefore
    // be one Qt can write.
    return !pixmap.isNull() && pixmap.save(screenshotPath(name));
}

class ScreenshotTest : public MenuFixture
{
};

TEST_F(ScreenshotTest, TrayMenu)
{
    ApplicationMenus menus(routes.get());
    routes->history.add(volume(QStringLiteral("Marketing"), 1));
    routes->history.add(MCSVolume::homeVolume(QStringLiteral("home"), QStringLiteral("demo")));
    routes->history.add(volume(QStringLiteral("Archive 2023"), 3, 2));
    signIn(enterprise(MCSStorageTypeBlock));
    QMenu *tray = menus.trayMenu();
    tray->popup(QPoint(20, 20)); // shows it, opening it as the tray host would
    ASSERT_TRUE(waitUntil([&] { return tray->isVisible(); }));
    EXPECT_GE(tray->actions().size(), 8);
    EXPECT_TRUE(saveGrab(tray, QStringLiteral("tray-menu.png")));
    tray->hide();
}

TEST_F(ScreenshotTest, PreferencesWindow)
{
    // The decoder hands its input back, so the plain "p" below can serve as the encoded password.
    MCSVORTAUser::setPasswordDecoder([](const QString &encoded) { return std::optional<QString>(encoded); });
    MCSUsersManager::sharedManager()->setMe(MCSUser(QJsonObject{
        {QStringLiteral("login"), QStringLiteral("demo")},
        {QStringLiteral("role"), QStringLiteral("user")},
        {QStringLiteral("vorta_user"), QJsonObject{{QStringLiteral("user"), QStringLiteral("v")},
                                                   {QStringLiteral("password"), QStringLiteral("p")},
                                                   {QStringLiteral("bandrate"), 1},
                                                   {QStringLiteral("bandwidth"), 2}}}}));
    MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise(MCSStorageTypeObject));
    auto clock = std::make_shared<ManualClock>();
    auto updater = std::make_shared<SystemPackageUpdateController>(*defaults, nullptr, clock);
    // Gives the updater a last check date, taken from the manual clock, before the window is
    // built.
    updater->checkForUpdates();
    defaults->setBool(QStringLiteral("MCSLogoutAtShutdownKey"), true);
    PreferencesWindowRoute route(routes.get(), updater, *defaults);
    route.showPreferencesWindow();
    QWidget *window = route.preferencesWindowController();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(saveGrab(window, QStringLiteral("preferences-general.png")));

    PreferencesTabViewController *tabs = route.preferencesWindowController()->contentViewController();
    // Stops here on any other count, since index 1 below needs a second tab.
    ASSERT_EQ(tabs->count(), 2);
    tabs->setCurrentIndex(1);
    // The title follows the selected tab, so a match shows that the switch has arrived before the
    // second grab.
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == tabs->tabText(1); }));
    EXPECT_TRUE(saveGrab(window, QStringLiteral("preferences-vorta.png")));
}

} // namespace
