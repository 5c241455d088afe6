#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace ferrow::authenticator {

class AppDelegate;

// The helper's item in the desktop's status area (system tray) with the status menu: the
// program's name and versions, open window, open log, clear device secrets, about and quit. Each
// entry carries its tag; the delegate decides, every time the menu opens, which are enabled.
// Where the desktop has no status area the program goes on without it.
class StatusItemController : public QObject
{
    Q_OBJECT

public:
    explicit StatusItemController(AppDelegate &delegate, QObject *parent = nullptr);
    ~StatusItemController() override;

    // Shows the item; false (and a log line) when the desktop has no status area.
    bool install();

    QMenu *statusMenu() const { return m_menu; }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }

    // Applies the delegate's validation to every entry (done whenever the menu opens).
    void validateMenuItems();

    // The item's images, drawn for the size asked: the normal one and the one shown highlighted.
    static QIcon statusItemImage(bool alternate = false);

private:
    void trigger(int tag);

    AppDelegate &m_delegate;
    QMenu *m_menu;
    QSystemTrayIcon *m_statusItem = nullptr;
};

} // namespace ferrow::authenticator
