#pragma once

#include <QString>

class QGuiApplication;

namespace ferrow {

// Who a program's windows are to the desktop, so that docks and task switchers show them under
// the program's launcher entry and its icon:
// - `name`: the application name, which Qt's X11 windows carry as their WM_CLASS class; the
//   desktop entry names it as its StartupWMClass;
// - `desktopEntryId`: the entry's id without ".desktop", which Qt puts on the windows where the
//   desktop reads it (Wayland's application id, _KDE_NET_WM_DESKTOP_FILE);
// - `iconName`: the theme icon of the entry, every window's icon; `bundledIcons` a resource
//   folder holding the same icon as PNG files, used where the theme has none (a program run from
//   its build folder, before it is installed).
struct ProgramIdentity
{
    QString name;
    QString desktopEntryId;
    QString iconName;
    QString bundledIcons;

    // Sets the application name, the desktop file name, the windows' icon and the icon its
    // notices carry. Call right after the application object is made, before any window is.
    void apply(QGuiApplication &app) const;
};

} // namespace ferrow
