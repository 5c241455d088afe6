#pragma once

#include <QFileDevice>
#include <QString>

namespace ferrow {

// Where things live on disk: the one place that maps the folders the programs were designed
// around to the XDG base directories. Each XDG variable is honoured when it holds an absolute
// path, else its usual default under the home folder. Answers carry no trailing slash.
//
//   "~/Library/Logs/<Program>/"          -> logsDirectory(program)    $XDG_STATE_HOME/<Program>/Logs
//   caches directory                      -> cachesDirectory(program)  $XDG_CACHE_HOME/<Program>
//   application group "group.X"           -> groupContainer("group.X") $XDG_DATA_HOME/X (0700)
//   user defaults of domain D             -> userDefaultsFile(D)       $XDG_CONFIG_HOME/D.ini
//   "/Volumes"                            -> volumesDirectory()        $XDG_RUNTIME_DIR/gvfs
//   files inside the application bundle   -> dataFile(relative)        <prefix>/share/ferrow/<relative>
class Paths
{
public:
    static QString homeDirectory();
    static QString configHome();  // $XDG_CONFIG_HOME, ~/.config
    static QString dataHome();    // $XDG_DATA_HOME, ~/.local/share
    static QString stateHome();   // $XDG_STATE_HOME, ~/.local/state
    static QString cacheHome();   // $XDG_CACHE_HOME, ~/.cache
    static QString runtimeDirectory(); // $XDG_RUNTIME_DIR, /run/user/<uid>
    // The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
    static QString downloadsDirectory();

    static QString logsDirectory(const QString &program);
    static QString cachesDirectory(const QString &program);
    static QString configDirectory(const QString &program);
    static QString userDefaultsFile(const QString &domain);
    // Creates the folder (0700) when missing. Empty for an identifier that is not "group."
    // followed by one plain file name, or when the folder cannot be made.
    static QString groupContainer(const QString &groupIdentifier);
    // The gvfs FUSE root: one folder per network mount, named after the mount's
    // descriptor (GvfsMountDescriptor), so the names alone tell what is mounted.
    static QString volumesDirectory();
    // The local socket of the program's single running instance: $XDG_RUNTIME_DIR/<program>-<uid>.socket.
    // Whoever asks whether the program runs connects here.
    static QString singleInstanceSocket(const QString &program);
    // The same socket for a user whose runtime folder is `runtimeDirectory`.
    static QString singleInstanceSocket(const QString &program, const QString &runtimeDirectory);

    // Folder of the running program's executable (symbolic links resolved); empty when the
    // system does not say.
    static QString executableDirectory();
    // The files that come with the programs (keys, resource bundles, demo data):
    // $FERROW_DATA_DIR when it holds an absolute path, else "share/ferrow" beside the program's
    // folder ("<prefix>/bin/X" -> "<prefix>/share/ferrow"). The build tree has the same layout
    // (build/bin and build/share/ferrow), so a program finds its files there as installed.
    static QString dataDirectory();
    // `relativePath` inside dataDirectory().
    static QString dataFile(const QString &relativePath);
    static const char *const DataDirectoryVariable; // "FERROW_DATA_DIR"

    // Makes `path` and its missing parents; the last one gets `permissions`, the parents are
    // user-only (0700). False on failure.
    static bool ensureDirectory(const QString &path,
                                QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // True for a name usable as one path component: not empty, no '/', no NUL, not "." or "..".
    static bool isPlainFileName(const QString &name);
    // The last component of `path` that is not empty, as a folder's name is read from a path
    // that may end in "/": "y" for "/x/y" and "/x/y/" alike; "/" for a path of slashes only;
    // empty for an empty path.
    static QString lastComponent(const QString &path);
};

} // namespace ferrow
