#pragma once

#include "model/MCSVolume.h"

#include <QAction>
#include <QIcon>
#include <QString>

namespace ferrow {

// A menu item that stands for one remembered project; the project menu and the tray menu make
// one per entry of the volume history. It cannot exist without its volume.
class RecentProjectMenuItem : public QAction
{
    Q_OBJECT

public:
    // Title: the volume's display name (empty when it has none); image: menuImage(volume).
    RecentProjectMenuItem(const MCSVolume &volume, QObject *parent);

    const MCSVolume &volume() const { return m_volume; }

    // The name of a volume's menu image: "menu_archive" for volume type 2, else "menuMyfolder"
    // for the home volume, else "menuProject".
    static QString menuImageName(const MCSVolume &volume);
    static QIcon menuImage(const MCSVolume &volume);

private:
    MCSVolume m_volume;
};

} // namespace ferrow
