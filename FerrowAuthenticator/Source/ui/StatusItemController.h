#pragma once

#include "StatusMenu.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ferrow::authenticator {

class AppDelegate;

// The helper's item in the desktop's status area (system tray) with the status menu: the
// program's name and versions, open window, open log, clear device secrets, about and quit. Each
// entry carries its tag; the delegate decides, every time the menu opens, which are enabled.
// Where the desktop has no status area the program goes on without it: its window then holds
// the menu's commands in a menu bar (installMenuBar()).
class StatusItemController : public QObject
{
    Q_OBJECT

public:
    // `quit` is the quit entry's (QCoreApplication::quit() when none).
    explicit StatusItemController(AppDelegate &delegate, QObject *parent = nullptr, std::function<void()> quit = {});
    ~StatusItemController() override;

    // Shows the item; false (and a log line) when the desktop has no status area.
    bool install();

    QMenu *statusMenu() const { return m_menu; }
    // Gives the helper's window a menu bar with a menu of the program's name holding the status
    // menu's commands that it can use (the log folder, about and quit). A window that has one
    // keeps it.
    void installMenuBar(QWidget *window);
    QSystemTrayIcon *statusItem() const { return m_statusItem; }

    // Applies the delegate's validation to every entry (done whenever the menu opens).
    void validateMenuItems();

    // The item's images, drawn for the size asked: the normal one and the one shown highlighted.
    static QIcon statusItemImage(bool alternate = false);

private:
    void trigger(int tag);
    QAction *addEntry(QMenu *menu, StatusMenu::Entry entry);

    AppDelegate &m_delegate;
    std::function<void()> m_quit;
    QMenu *m_menu;
    // Every menu holding entries: the status menu, and the windows' menus while they last.
    QList<QPointer<QMenu>> m_menus;
    QSystemTrayIcon *m_statusItem = nullptr;
};

} // namespace ferrow::authenticator
