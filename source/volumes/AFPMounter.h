#pragma once

#include "volumes/LocalVolumeService.h"

#include "core/GvfsMounter.h"
#include "core/Result.h"

#include "model/MCSUser.h"
#include "model/MCSVolume.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class MCSStoneExecutor;
class UrlOpener;

// Why a project could not be mounted before the desktop was asked to.
enum class MountError {
    failedToLaunchStone,   // the relay is not running after a start
    failedToPrepareAFPURL, // a part of the location cannot be used
    invalidCloudHome,      // an own project, but the user has no cloud home
    notAuthorized,         // no stored credentials or nobody signed in
};
// The case's name for logs: "failedToLaunchStone", … Never shown: AFPMounter::failureDescription
// gives the words.
QString mountErrorName(MountError error);

enum class UnmountError {
    fileIsBusy, // a file on the volume is in use
    unknown,
};

// Where a project is mounted from: the share of the service's AFP server and, for an own
// project, its folder in that share. Names are kana-decomposed, as the AFP server keeps them.
struct AFPMountTarget
{
    QString login;
    QStringList segments; // the share, then the project's folder for an own project
    int securePort = 0;

    const QString &share() const { return segments.front(); }
    std::optional<QString> folderInShare() const;
    // "afp://<login>@127.0.0.1:<port>/<share>[/<folder>]": the login escaped as user
    // information, each segment as one path segment. It never carries the password.
    QString urlText() const;
    // The mount descriptor gvfs is asked for. Its host is the relay's own address, never a name
    // that the AFP client could resolve to another loopback address (::1 first), where another
    // local user may listen at the same port.
    GvfsMountDescriptor mountSpec() const;
};

// Mounts projects as AFP volumes through the local relay and unmounts every mounted service
// volume. A mount is asked of the desktop and returns at once; its outcome arrives later as
// volumeMounted() (after which the project's folder is opened in the file manager) or
// mountFailed() with the desktop's reason. Main thread only.
class AFPMounter : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        MCSStoneExecutor *relay = nullptr;      // the shared executor when null
        std::shared_ptr<GvfsMounter> gvfs;      // the session bus's gvfs when empty
        LocalVolumeService *volumes = nullptr;  // the shared mount table when null
        std::shared_ptr<UrlOpener> opener;      // the shared opener when empty
        // The stored login and password; UserSecretInfo when empty.
        std::function<std::optional<std::pair<QString, QString>>()> credentials;
        // The signed-in user; MCSUsersManager's when empty.
        std::function<std::optional<MCSUser>()> signedInUser;
        // The user whose processes alone may listen at the relay's port on this machine; this
        // user when none (tests name another, so that their own listeners count as a stranger's).
        std::optional<uint> loopbackOwner;
        std::chrono::milliseconds mountTimeout{60000};
        std::chrono::milliseconds unmountTimeout{30000};
    };

    explicit AFPMounter(QObject *parent = nullptr);
    explicit AFPMounter(Dependencies dependencies, QObject *parent = nullptr);
    ~AFPMounter() override;

    static AFPMounter &shared();

    // Usage analytics ("Attempt to connect volume"); nothing is sent without one.
    using EventTracker = std::function<void(const QString &name, const QVariantMap &properties)>;
    void setEventTracker(EventTracker tracker) { m_tracker = std::move(tracker); }
    // Shows the unmount alerts (message, informative text); they are only logged without one.
    using AlertSink = std::function<void(const QString &message, const QString &informative)>;
    void setAlertSink(AlertSink sink) { m_alerts = std::move(sink); }

    // Starts the relay when it does not run and asks the desktop to mount the project through
    // it: at `securePort`, or at the relay's own free port when another user holds that
    // (MCSStoneExecutor::substitutePort). An error means nothing was asked: failedToLaunchStone
    // also when a socket of another user listens at the mount's port on any loopback or
    // wildcard address, which would then receive the login.
    std::optional<MountError> mountVolume(const MCSVolume &volume, int securePort);
    Result<AFPMountTarget, MountError> constructAFPURL(const MCSVolume &volume, int securePort) const;
    // Starts the relay when it does not run. A running relay at whose port a socket of another
    // user has appeared starts again on a port of its own while it carries no volume, and is
    // refused (failedToLaunchStone) while it does.
    std::optional<MountError> launchStone();
    // What a mount error means for the user, in words: for a relay that did not start, why it
    // did not (its port taken by another program or by another user's, its program missing).
    QString failureDescription(MountError error) const;

    // Unmounts the mounted service volumes in order and stops at the first that refuses,
    // after its alert. True when nothing was mounted or everything was unmounted.
    bool unmountVolumes();
    std::optional<UnmountError> unmountVolume(const QString &path);

    // Mounts started and not yet answered.
    int pendingMounts() const { return m_pending; }

Q_SIGNALS:
    // `folder` is the project's folder on the mounted volume.
    void volumeMounted(const QString &folder, const MCSVolume &volume);
    // `reason` is the desktop's own text.
    void mountFailed(const MCSVolume &volume, const QString &reason);
    // Around each unmount of a service volume's folder; the second only once it is gone.
    void volumeWillUnmount(const QString &path);
    void volumeUnmounted(const QString &path);

private:
    void finishMount(const MCSVolume &volume, const AFPMountTarget &target, const std::optional<QString> &failure);
    bool isForeignListener(int port) const;
    MCSStoneExecutor &relay() const;
    LocalVolumeService &volumes() const;
    std::optional<std::pair<QString, QString>> credentials() const;
    std::optional<MCSUser> signedInUser() const;

    Dependencies m_dependencies;
    std::shared_ptr<GvfsMounter> m_gvfs;
    EventTracker m_tracker;
    AlertSink m_alerts;
    int m_pending = 0;
    // The port at which a socket of another user stopped the last mount.
    std::optional<int> m_refusedPort;
};

} // namespace ferrow
