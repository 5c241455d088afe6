#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace ferrow {

class AFPMounter;
class GvfsMountWatcher;
class LocalVolumeService;
class LoginSessionMonitor;

// What the program does on each workspace event (the application delegate). Main thread.
class WorkspaceEventHandler
{
public:
    virtual ~WorkspaceEventHandler() = default;
    virtual void didMountVolume() = 0;
    virtual void willUnmountVolume() = 0;
    virtual void didUnmountVolume() = 0;
    // The machine goes on sleeping or powering off once these return.
    virtual void willSleep() = 0;
    virtual void didWake() = 0;
    virtual void willPoweroff() = 0;
    virtual void sessionDidResignActive() = 0;
};

// The workspace events of the desktop session, handed to a WorkspaceEventHandler:
// - mounts and unmounts: the desktop's mount folders are read again on every cue (our own
//   mounts and unmounts as they finish, and the gvfs mount tracker's announcements of anyone
//   else's), and a folder that came or went is one did-mount or did-unmount; the start of our
//   own unmount is a will-unmount;
// - sleep, wake and power-off from logind, with a delay lock held from the start so that the
//   handler's work (unmounting the projects) ends before the machine sleeps or powers off: the
//   lock is released once the handler returns and taken again on waking (or when a power-off
//   is cancelled);
// - the end of our login session's activity (another user's session took the seat).
// Without a system bus only the mounts are seen.
class WorkspaceEventMonitor : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        AFPMounter *mounter = nullptr;          // the shared mounter when null
        LocalVolumeService *volumes = nullptr;  // the shared mount table when null
        std::optional<QDBusConnection> sessionBus; // for the gvfs tracker; the session bus when none
        std::optional<QDBusConnection> systemBus;  // for logind; the system bus when none
    };

    explicit WorkspaceEventMonitor(WorkspaceEventHandler &handler, QObject *parent = nullptr);
    WorkspaceEventMonitor(WorkspaceEventHandler &handler, Dependencies dependencies, QObject *parent = nullptr);
    ~WorkspaceEventMonitor() override;

    // Starts observing; once.
    void start();

    const LoginSessionMonitor *loginSession() const { return m_login.get(); }

private:
    // Reads the mount folders again, on the next turn of the event loop (cues come in bursts).
    void mountsMayHaveChanged();
    void compareMounts();
    void takeDelayLock();

    WorkspaceEventHandler &m_handler;
    Dependencies m_dependencies;
    std::unique_ptr<GvfsMountWatcher> m_gvfs;
    std::unique_ptr<LoginSessionMonitor> m_login;
    QStringList m_mounts;
    bool m_comparePending = false;
    bool m_started = false;
};

} // namespace ferrow
