/*
 * Builds a menu action that keeps its own copy of a volume and takes its title and icon from it.
 */
#include "project/RecentProjectMenuItem.h"

#include "support/ui/MenuImages.h"

namespace ferrow {

RecentProjectMenuItem::RecentProjectMenuItem(const MCSVolume &volume, QObject *parent)
    : QAction(volume.displayName().value_or(QString()), parent)
    , m_volume(volume)
{
    setIcon(menuImage(volume));
    // Set on the action itself, so the icon shows even where the application hides menu icons by
    // default.
    setIconVisibleInMenu(true);
}

QString RecentProjectMenuItem::menuImageName(const MCSVolume &volume)
{
    // A volume without a type counts as 0 and so gets the home or project image.
    const qint64 type = volume.volumeType() ? volume.volumeType()->toLongLong() : 0;
    if (type == 2)
        return QStringLiteral("menu_archive");
    return volume.homeVolume() ? QStringLiteral("menuMyfolder") : QStringLiteral("menuProject");
}

QIcon RecentProjectMenuItem::menuImage(const MCSVolume &volume)
{
    return MenuImages::image(menuImageName(volume));
}

} // namespace ferrow
