#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;

namespace ferrow {

class AppMenu;
class AppRoutes;
class DevMenu;
class DockMenuController;
class EditMenu;
class HelpMenu;
class MenuWindow;
class ProjectMenu;
class QuitShortcut;
class WindowMenu;

// The program's menus, made once for the run: the application, project, edit, development
// (development builds), window and help menus, which form the menu bar of the program's main
// windows (projects, search, and the small menu window of a desktop without a tray) and the
// submenus of the tray icon's menu, and the tray menu itself (the dock menu of the original
// program: the recent projects and search, or the download chooser, above the submenus). Each
// menu brings itself up to date whenever it opens. Main thread only.
class ApplicationMenus : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationMenus(AppRoutes *routes, QObject *parent = nullptr);
    ~ApplicationMenus() override;

    AppMenu *appMenu() const { return m_appMenu.get(); }
    ProjectMenu *projectMenu() const { return m_projectMenu.get(); }
    EditMenu *editMenu() const { return m_editMenu.get(); }
    WindowMenu *windowMenu() const { return m_windowMenu.get(); }
    HelpMenu *helpMenu() const { return m_helpMenu.get(); }
#ifdef FERROW_DEVELOPMENT
    DevMenu *devMenu() const { return m_devMenu.get(); }
#endif
    DockMenuController *dockMenuController() const { return m_dock.get(); }

    // The top-level items in menu-bar order, each tagged with its MainMenu::Item.
    const QList<QAction *> &topLevelItems() const { return m_topLevel; }
    // Puts the menus into a window's menu bar (a menu bar may hold them as well as the tray).
    void installInto(QMenuBar *menuBar) const;
    // Gives a window a menu bar holding the menus: a main window's own, or one at the top of
    // another window's layout. A window that has one already keeps it.
    void installMenuBar(QWidget *window) const;

    // At launch: the localized top-level titles.
    void localizeTitles();
    // The project menu shows once a signed-in user's projects window opens.
    void setProjectMenuVisible(bool visible);

    // The tray icon's menu, rebuilt whenever it opens.
    QMenu *trayMenu() const { return m_trayMenu.get(); }
    void rebuildTrayMenu();
    // Shows the tray icon when the desktop has a tray; false when it has none.
    bool showTrayIcon();
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    // Whether the tray icon shows: it was shown, and the desktop has a tray now (a tray that
    // went away under the running program took the icon along).
    bool hasTrayIcon() const;

    // The small window that holds the menus and the signed-in account, for a desktop whose
    // panel has no tray: shown and brought to the front. Without a tray, closing it while no
    // other window of the program shows is the application menu's Quit. onTop, when given, brings up what
    // belongs above it, once the menu window shows: a window manager activates a window when
    // it maps it, which comes after this call returns.
    void showMenuWindow(std::function<void()> onTop = {});
    MenuWindow *menuWindow() const { return m_menuWindow.get(); }

private:
    AppRoutes *m_routes;
    std::unique_ptr<AppMenu> m_appMenu;
    std::unique_ptr<ProjectMenu> m_projectMenu;
    std::unique_ptr<EditMenu> m_editMenu;
#ifdef FERROW_DEVELOPMENT
    std::unique_ptr<DevMenu> m_devMenu;
#endif
    std::unique_ptr<WindowMenu> m_windowMenu;
    std::unique_ptr<HelpMenu> m_helpMenu;
    std::unique_ptr<DockMenuController> m_dock;
    QList<QAction *> m_topLevel;

    std::unique_ptr<QMenu> m_trayMenu;
    QList<QAction *> m_trayDockItems;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<MenuWindow> m_menuWindow;
    // Ctrl+Q in the windows without the menu bar: the application menu's Quit.
    std::unique_ptr<QuitShortcut> m_quitShortcut;
};

} // namespace ferrow
