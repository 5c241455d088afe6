#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;

// A gvfs mount descriptor: the mount type ("afp-volume") and its keys ("host", "port",
// "user", "volume"), as the desktop's virtual file system identifies a network mount.
struct GvfsMountDescriptor
{
    QString type;
    QMap<QString, QString> items; // without "type"

    // The name gvfs gives the mount's folder below its FUSE root ($XDG_RUNTIME_DIR/gvfs):
    // "type:key=value,…", keys sorted, values percent-escaped except UTF-8 and $&'()*+.
    QString fuseName() const;
    // The descriptor a folder name of the FUSE root stands for; none for any other name.
    static std::optional<GvfsMountDescriptor> fromFuseName(const QString &name);

    friend bool operator==(const GvfsMountDescriptor &, const GvfsMountDescriptor &) = default;
};

// Mounts and unmounts network volumes through the desktop's virtual file system (gvfs).
//
// Mounting talks to the gvfs daemon on the session bus (org.gtk.vfs.MountTracker) rather than
// running "gio mount": gio turns the location into a mount descriptor itself and drops
// any port of an "afp" location, so a volume behind a relay on another port than 548 cannot
// be reached through it. The password is handed over only as the answer to the mount's own
// password question on the session bus, to a process of this user, once; it never appears in
// an argument list, a location or a log.
//
// Unmounting runs "gio mount -u <folder>" with LC_ALL=C, so that its error texts can be read.
class GvfsMounter
{
public:
    struct UnmountOutcome
    {
        bool unmounted = false;
        bool busy = false; // a file on the volume is in use
        QString reason;    // gio's own words when it failed
    };

    static const QString DaemonService;      // "org.gtk.vfs.Daemon"
    static const QString MountTrackerPath;   // "/org/gtk/vfs/mounttracker"
    static const QString MountTrackerInterface; // "org.gtk.vfs.MountTracker"
    static const QString MountOperationInterface; // "org.gtk.vfs.MountOperation"

    explicit GvfsMounter(QDBusConnection bus = QDBusConnection::sessionBus(),
                         std::shared_ptr<ProcessLauncher> launcher = nullptr);
    virtual ~GvfsMounter();

    using MountCompletion = std::function<void(const std::optional<QString> &failure)>;
    // Asks gvfs to mount `descriptor`; a password question is answered with `descriptor`'s "user" and
    // `password`. The completion runs once on the main thread: no failure, or gvfs's reason
    // (the daemon's error text, or a time-out). Main thread only.
    virtual void mount(const GvfsMountDescriptor &descriptor, const QString &password, std::chrono::milliseconds timeout,
                       MountCompletion completion);
    // Unmounts the volume whose folder is `mountPath`; blocks until gio ends or `timeout` passes.
    virtual UnmountOutcome unmount(const QString &mountPath, std::chrono::milliseconds timeout);

    // Registers the bus types once per process.
    static void registerDBusTypes();

private:
    QDBusConnection m_bus;
    std::shared_ptr<ProcessLauncher> m_launcher;
};

} // namespace ferrow
