#pragma once

#include "wormhole/FinderSyncChannel.h"
#include "wormhole/Wormhole.h"

#include "model/MCSEnterprise.h"
#include "model/MCSFinderSyncVolume.h"
#include "model/MCSUser.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace ferrow {

class Clock;
class DistributedNotificationCenter;
class FinderSyncService;
class LocalVolumeService;
class Timer;
class UserDefaults;

// Who acts on the commands of the file-manager extension (the application delegate).
class FinderSyncServiceDelegate
{
public:
    virtual ~FinderSyncServiceDelegate() = default;
    // On the main thread, after the call that decoded the command has returned.
    virtual void finderSyncService(FinderSyncService &service, MCSFinderExtensionCommand command,
                                   const QStringList &paths) = 0;
};

// FerrowOSX's end of the channel to its file-manager extension: it tells the extension which
// mounted volumes are the service's ("target"), what the signed-in user may do in each
// ("settings", with the two flags of the group's shared defaults for when FerrowOSX is not
// running) and that it is up after a start by URL ("appLaunched"), and it receives the
// extension's commands ("selection").
//
// A "selection" file can be written by any process of the user, so its message is checked
// before anything happens: a dictionary with a known command number and a non-empty list of
// paths, or it is logged and dropped. Only messages that arrive while the service listens
// count; one stored before is never acted on. Main thread.
class FinderSyncService : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        std::shared_ptr<DistributedNotificationCenter> center; // the session's when empty
        LocalVolumeService *volumes = nullptr;                 // the shared mount table when null
        std::shared_ptr<Clock> clock;                          // the shared clock when empty
    };

    explicit FinderSyncService(QObject *parent = nullptr);
    explicit FinderSyncService(Dependencies dependencies, QObject *parent = nullptr);
    ~FinderSyncService() override;

    static FinderSyncService &shared();

    Wormhole &wormhole() { return m_wormhole; }

    // Held weakly: a delegate that is gone misses the command.
    void setDelegate(std::weak_ptr<FinderSyncServiceDelegate> delegate) { m_delegate = std::move(delegate); }

    // Sends the mounted service volumes, then starts listening for the extension's commands.
    void setupWormhole();
    void passTargetURLs(const QList<QUrl> &urls);
    // One "selection" message as it arrived; the delegate gets it later if it is sound.
    void receivedFinderEvent(const QJsonValue &event);

    // The signed-in user's settings, with `enterprise` (the current one) for the storage type
    // and permissions: the shared flags first, then the "settings" message.
    void passSettings(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise);
    // The logged-out settings, then both shared flags false.
    void resetSettings();
    // "appLaunched" 2.0 s from now.
    void notifyAppLaunchedLater();
    void updateAppState();

    // The "settings" message for the user and enterprise: that of MCSFinderSyncSettings, with
    // "storageType" left out for an enterprise without one (an empty text; the model fills in
    // "BLOCK STORAGE" for one the service did not send).
    static QJsonObject settingsMessage(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise);
    // "IsUploadEnabled": object storage, unless the enterprise's type number is 1.
    static bool isUploadEnabled(const QJsonObject &settingsMessage, const std::optional<MCSEnterprise> &enterprise);

private:
    void pass(const QString &identifier, const QJsonValue &message);
    void writeSharedFlags(bool vortaEnabled, bool uploadEnabled);

    Dependencies m_dependencies;
    Wormhole m_wormhole;
    std::weak_ptr<FinderSyncServiceDelegate> m_delegate;
    std::unique_ptr<Timer> m_appLaunchedTimer;
};

} // namespace ferrow
