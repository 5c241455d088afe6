#include "TrayMenu.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace ferrow {

void openMenuOnClick(QSystemTrayIcon *icon)
{
    if (!icon)
        return;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon, [icon](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return;
        QMenu *menu = icon->contextMenu();
        if (!menu)
            return;
        if (menu->isVisible()) {
            menu->hide();
            return;
        }
        menu->popup(QCursor::pos());
    });
}

} // namespace ferrow
