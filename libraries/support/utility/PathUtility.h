#pragma once

#include <QString>

namespace ferrow {

// The rules that turn a path on a mounted service volume into the service's path.
//
// The paths given here have the mount folder removed already, so that their first component
// is the volume's name: "home/a/b", "Design/x".
class PathUtility
{
public:
    // The personal folder: "/" followed by the path below the volume, in NFC ("/a/b"); "/" for
    // the volume itself.
    static QString homeRemotePath(const QString &path);

    // A project volume: "/" then "." for another user's volume, then the volume's name, "/", the
    // path below the volume in NFC and a final "/" ("/Design/x/", "/.Design/x/").
    static QString volumeRemotePath(const QString &name, bool own, const QString &path);

    // True when something exists at `path` and it is a directory (links are followed).
    static bool isDirectory(const QString &path);

private:
    static QString remainderInNFC(const QString &path);
};

} // namespace ferrow
