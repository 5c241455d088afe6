#include "application/menu/ApplicationMenus.h"

#include "application/menu/AppMenu.h"
#include "application/menu/DevMenu.h"
#include "application/menu/DockMenuController.h"
#include "application/menu/EditMenu.h"
#include "application/menu/HelpMenu.h"
#include "application/menu/MainMenu.h"
#include "application/menu/MenuWindow.h"
#include "application/WindowSlot.h"
#include "support/ui/MenuImages.h"
#include "support/ui/QuitShortcut.h"
#include "application/menu/ProjectMenu.h"
#include "application/menu/WindowMenu.h"
#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "ui/TrayMenu.h"

#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QWindow>

FERROW_LOG_TAG("ApplicationMenus");

namespace ferrow {

namespace {
QAction *tagged(QMenu *menu, MainMenu::Item item)
{
    QAction *action = menu->menuAction();
    action->setData(int(item));
    return action;
}

// Runs an action once, when a window it watches first shows on the screen (or is hidden
// before it does), then goes away with the watch.
class WhenShown : public QObject
{
public:
    WhenShown(QWindow *window, std::function<void()> action)
        : QObject(window)
        , m_action(std::move(action))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool shown = event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed();
        if (m_action && (shown || event->type() == QEvent::Hide)) {
            watched->removeEventFilter(this);
            const std::function<void()> action = std::move(m_action);
            m_action = nullptr;
            deleteLater();
            action();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};
} // namespace

ApplicationMenus::ApplicationMenus(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
    , m_appMenu(std::make_unique<AppMenu>(routes))
    , m_projectMenu(std::make_unique<ProjectMenu>(routes))
    , m_editMenu(std::make_unique<EditMenu>())
#ifdef FERROW_DEVELOPMENT
    , m_devMenu(std::make_unique<DevMenu>(routes))
#endif
    , m_windowMenu(std::make_unique<WindowMenu>(routes))
    , m_helpMenu(std::make_unique<HelpMenu>(routes))
    , m_dock(std::make_unique<DockMenuController>(routes))
    , m_trayMenu(std::make_unique<QMenu>())
{
    m_topLevel << tagged(m_appMenu->menu(), MainMenu::Item::app)
               << tagged(m_projectMenu->menu(), MainMenu::Item::project)
               << tagged(m_editMenu->menu(), MainMenu::Item::edit);
#ifdef FERROW_DEVELOPMENT
    m_topLevel << tagged(m_devMenu->menu(), MainMenu::Item::development);
#endif
    m_topLevel << tagged(m_windowMenu->menu(), MainMenu::Item::window)
               << tagged(m_helpMenu->menu(), MainMenu::Item::help);
    localizeTitles();

    m_quitShortcut = std::make_unique<QuitShortcut>([this] { m_appMenu->quitAction(); });

    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, &ApplicationMenus::rebuildTrayMenu);
    // A tray host may show the exported menu and its submenus without asking first: keep them
    // current when the signed-in account or its enterprise changes too, so that no menu shows
    // the previous account's items.
    // (Not under the user's pointer: an open menu is rebuilt at its next opening.)
    auto refresh = [this] {
        if (m_trayMenu->isVisible())
            return;
        m_appMenu->menuWillOpen();
        m_projectMenu->menuWillOpen();
        m_windowMenu->menuWillOpen();
        rebuildTrayMenu();
    };
    connect(MCSUsersManager::sharedManager(), &MCSUsersManager::currentEnterpriseChanged, this, refresh);
    connect(MCSUsersManager::sharedManager(), &MCSUsersManager::accountChanged, this, refresh);
    rebuildTrayMenu();
}

ApplicationMenus::~ApplicationMenus()
{
    // The windows, the tray icon and the menus go before the controllers whose actions they show.
    m_quitShortcut.reset();
    m_menuWindow.reset();
    m_trayIcon.reset();
    m_trayMenu.reset();
}

void ApplicationMenus::installInto(QMenuBar *menuBar) const
{
    for (QAction *item : m_topLevel)
        menuBar->addAction(item);
}

void ApplicationMenus::installMenuBar(QWidget *window) const
{
    if (!window || window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    if (auto *mainWindow = qobject_cast<QMainWindow *>(window)) {
        installInto(mainWindow->menuBar());
        return;
    }
    auto *menuBar = new QMenuBar(window);
    installInto(menuBar);
    if (QLayout *layout = window->layout())
        layout->setMenuBar(menuBar);
}

bool ApplicationMenus::hasTrayIcon() const
{
    // Asked of the desktop each time: a panel that ended (or had its tray taken off) takes the
    // icon along, while the icon itself still says it is shown.
    return m_trayIcon && m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void ApplicationMenus::showMenuWindow(std::function<void()> onTop)
{
    if (!m_menuWindow) {
        m_menuWindow = std::make_unique<MenuWindow>(m_appMenu.get());
        // Without a tray it is the program's last window: its close is the program's end.
        m_menuWindow->setClosingQuits([this] { return !hasTrayIcon() && !programShowsAWindow(m_menuWindow.get()); });
        installMenuBar(m_menuWindow.get());
        // Wide enough for every menu of the bar.
        m_menuWindow->resize(m_menuWindow->size().expandedTo(QSize(m_menuWindow->menuBar()->sizeHint().width() + 24, 0)));
    }
    m_menuWindow->refresh();
    const bool mapsNow = !m_menuWindow->isVisible();
    // Back from the task bar: show() and raise() leave a minimized window there.
    if (m_menuWindow->isMinimized())
        m_menuWindow->setWindowState((m_menuWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_menuWindow->show();
    m_menuWindow->raise();
    m_menuWindow->activateWindow();
    if (!onTop)
        return;
    // A window manager activates a window it maps, after this call: what goes above the menu
    // window waits until it shows, or it ends up below it.
    if (mapsNow && m_menuWindow->windowHandle())
        new WhenShown(m_menuWindow->windowHandle(), std::move(onTop));
    else
        onTop();
}

void ApplicationMenus::localizeTitles()
{
    MainMenu::localizeTitles(m_topLevel);
}

void ApplicationMenus::setProjectMenuVisible(bool visible)
{
    m_projectMenu->menu()->menuAction()->setVisible(visible);
}

void ApplicationMenus::rebuildTrayMenu()
{
    LOG_INFO(QStringLiteral("[AppDelegate] applicationDockMenu"));
    QMenu *tray = m_trayMenu.get();
    tray->clear(); // deletes the dock items it owns; the submenus' items are not its own
    m_trayDockItems.clear();
    if (const std::optional<DockMenuController::Entries> entries = m_dock->entries()) {
        m_trayDockItems = m_dock->addItems(tray, *entries);
        if (!m_trayDockItems.isEmpty() && !m_trayDockItems.last()->isSeparator())
            tray->addSeparator();
    }
    // The application menu's commands, then the program's other menus (the edit menu has no
    // use away from a window).
    for (QAction *item : m_topLevel) {
        const MainMenu::Item tag = MainMenu::itemFromValidRawValue(item->data().toInt());
        if (tag != MainMenu::Item::edit)
            tray->addAction(item);
    }
}

bool ApplicationMenus::showTrayIcon()
{
    if (!m_trayIcon) {
        m_trayIcon = std::make_unique<QSystemTrayIcon>(MenuImages::image(QStringLiteral("AppIcon")));
        m_trayIcon->setToolTip(AppMenu::programName());
        m_trayIcon->setContextMenu(m_trayMenu.get());
        // A left click opens the menu too, as the desktop expects.
        openMenuOnClick(m_trayIcon.get());
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        TLOG_INFO(QStringLiteral("the desktop has no system tray"));
        return false;
    }
    m_trayIcon->show();
    return true;
}

} // namespace ferrow
