#pragma once

#include <QString>

namespace ferrow {

// The login item is FerrowOSXLauncher, a small program beside the main program that starts
// it at login; the desktop session knows it by the launcher's identifier.
class LoginItem
{
public:
    static const QString LauncherBundleIdentifier; // "com.brindlecove.FerrowOSXLauncher"
    static const QString LauncherProgramName;      // "FerrowOSXLauncher"

    // Registers the launcher found in the folder `appPath` (the main program's folder); a
    // missing launcher is a failure. The name is not used: the registration always names the
    // launcher.
    static void enable(const QString &appName, const QString &appPath);
    static void disable(const QString &appName);
};

// The login item as class operations, for the application delegate and the preferences.
class LoginItemProxy
{
public:
    static const QString &appName(); // "FERROW"
    static bool isEnable();
    static void enable();
    static void disable();
    // The main program's folder, where the launcher lies.
    static QString mainBundlePath();
    // Tests put a launcher elsewhere; empty restores the program's folder.
    static void setMainBundlePath(const QString &path);
};

// The login item as one read-write property; nothing of its own is stored.
class MCSLoginItemStatus
{
public:
    bool registered() const;
    // Registers or unregisters only when the state differs.
    void setRegistered(bool registered);
};

} // namespace ferrow
