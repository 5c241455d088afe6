#pragma once

class QSystemTrayIcon;

namespace ferrow {

// Makes a left click on the tray icon (the desktop's activation, QSystemTrayIcon::Trigger) open
// the icon's menu at the pointer, as a right click does: the desktop expects a status icon to
// answer the usual click, and Qt opens the menu only for the context click. A click while the
// menu is open closes it. The menu is the icon's context menu at the time of the click.
void openMenuOnClick(QSystemTrayIcon *icon);

} // namespace ferrow
