#include "ProgramIdentity.h"

#include "core/UserNotifications.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

namespace ferrow {

void ProgramIdentity::apply(QGuiApplication &app) const
{
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(desktopEntryId);
    QIcon bundled;
    if (!bundledIcons.isEmpty()) {
        for (const QString &file : QDir(bundledIcons).entryList({QStringLiteral("*.png")}, QDir::Files))
            bundled.addFile(QDir(bundledIcons).filePath(file));
    }
    app.setWindowIcon(QIcon::fromTheme(iconName, bundled));
    // Its notices show the same icon, under its entry.
    UserNotifications::setProgramIcon(iconName, desktopEntryId);
}

} // namespace ferrow
