#pragma once

#include "support/ItemTarget.h"
#include "model/MCSItem.h"
#include "model/MCSVolume.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

class Alert;
class VolumeHistory;

// What the menus, the tray menu and the preferences ask of the application delegate: the
// sign-in state, the window routes, the volume history and the update controller. The delegate
// implements it; tests record the calls. Main thread only.
class AppRoutes
{
public:
    virtual ~AppRoutes() = default;

    // ----- Session.
    // A stored login exists and the SDK client is authenticated.
    virtual bool isSignedIn() const = 0;
    // The host of the current environment's API settings; none before the first environment.
    virtual std::optional<QString> environmentHostname() const = 0;
    virtual void showAuthWindow(const QString &hostname) = 0;
    virtual void logout() = 0;
    // The user's Sign Out: logout(), then where the user goes on (the sign-in window, or a
    // notice from the tray).
    virtual void signOut() = 0;

    // ----- Windows.
    virtual void showPreferencesWindow() = 0;
    virtual void showProjectsWindow() = 0;
    virtual void showSearchWindow() = 0;
    virtual void showDeliveringDirectFileWindow() = 0;
    virtual void showDownloadListWindow() = 0;
    virtual void showUploadListWindow() = 0;
    virtual void showChooseDownloadItemWindow() = 0;
    virtual void showChooseUploadFolderWindow(const QStringList &paths) = 0;
    virtual void showItemMailWindow(const QStringList &paths) = 0;
    // The item mail window for items already known by their service paths.
    virtual void showItemMailWindowForTargets(const ItemTargets &targets) = 0;
    virtual void showDirectItemMailWindow(const QStringList &paths) = 0;
    virtual void showShareLinkWindow(const QStringList &paths) = 0;
    // The share link window for items already known by their service paths.
    virtual void showShareLinkWindowForTargets(const ItemTargets &targets) = 0;
    // Plays a converted video of the service.
    virtual void showVideoStreamingWindow(const MCSItem &item) = 0;
    virtual void showCommentWindow(const QString &path) = 0;
    virtual void showMetadataWindow(const QString &path) = 0;
    // The metadata (or, in the personal folder, tag) window for an item already known by its
    // service path.
    virtual void showMetadataWindowForTarget(const ItemTarget &target) = 0;
    // Uploads the local files into the remote folder ("01": the user's own folder) and shows
    // the transfer list.
    virtual void uploadFiles(const QStringList &paths, const QString &parentID) = 0;
    // Mounts the project and puts it first in the volume history.
    virtual void openProject(const MCSVolume &volume) = 0;
    virtual VolumeHistory &volumeHistory() = 0;
    // An application-modal alert that does not block the caller.
    virtual void presentAlert(const Alert &alert) = 0;

    // ----- Software update and the sync application.
    // A user-started update check; nothing when the program has no update controller.
    virtual void checkForUpdates() = 0;
    virtual void launchSyncApp() = 0;

    // ----- The end of the run: the termination steps, then the event loop ends.
    virtual void terminate() = 0;
    // The user's Quit: asks first while transfers run (Quit or Cancel), then terminate().
    virtual void quit() = 0;

    // ----- Usage analytics (evaluation mode is analytics switched off).
    virtual bool isAnalyticsEnabled() const = 0;
    virtual void setAnalyticsEnabled(bool enabled) = 0;
};

} // namespace ferrow
