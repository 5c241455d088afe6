#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ferrow {

// The volumes the desktop shows the user: removable and other mounts below /media, /run/media
// and /mnt, and the desktop's network mounts (the folders of the gvfs FUSE root). Hidden ones
// (a name starting with '.') are left out.
class DesktopVolumes
{
public:
    // Read from /proc/self/mountinfo and the gvfs FUSE root.
    static QStringList mountedVolumePaths();
    // The user-visible mount points of a mountinfo text, in its order.
    static QStringList mountPoints(const QByteArray &mountInfo);
};

} // namespace ferrow
