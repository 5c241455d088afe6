#pragma once

#include "application/AppServices.h"

#include "core/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// What the program does on the desktop's workspace events: mounts and unmounts (the host's
// reachability watched anew, a folder waiting for the next mount, the mounted service volumes
// told to the file-manager extension), sleep, wake, power-off and session switches.
//
// Main thread only. The application delegate owns it and hands it the workspace observer's calls.
class WorkspaceHandlers : public QObject
{
    Q_OBJECT
public:
    // What the handlers ask of the application delegate.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // The web host name of the current environment; none before there is one.
        std::function<std::optional<QString>()> environmentHostname;
        // Ends the login session.
        std::function<void()> disposeLoginSession;
    };

    WorkspaceHandlers(const AppServices &services, Hooks hooks, QObject *parent = nullptr);
    ~WorkspaceHandlers() override;

    // Any volume was mounted: the host's reachability is watched anew, a folder waiting to be
    // opened opens 2.0 s later, and the extension learns the mounted service volumes.
    void didMountVolume();
    void willUnmountVolume();
    void didUnmountVolume();
    // Each ends the login session (the delegate's disposeLoginSession()); after willPoweroff()
    // the quit is the shutdown's, which signs out when the user asked for that.
    void willSleep();
    void willPoweroff();
    void sessionDidResignActive();
    // Starts the relay again.
    void didWake();

    // A folder to open once the next volume has mounted: a path of the model ("/Volumes/…"),
    // resolved through the mount table then; none clears it.
    void setNeedsToOpenFolderPathAfterMounting(const std::optional<QString> &path) { m_needsToOpenFolderPathAfterMounting = path; }
    const std::optional<QString> &needsToOpenFolderPathAfterMounting() const { return m_needsToOpenFolderPathAfterMounting; }
    // The machine announced that it powers off: the quit that follows is the shutdown's.
    bool isPoweringOff() const { return m_poweringOff; }

    // The mounted service volumes to the file-manager extension.
    void passTargetURLs();

private:
    void disposeLoginSession();

    const AppServices &m_services;
    Hooks m_hooks;
    std::optional<QString> m_needsToOpenFolderPathAfterMounting;
    std::unique_ptr<Timer> m_openFolderTimer;
    bool m_poweringOff = false;
};

} // namespace ferrow
