#pragma once

#include "support/AFPClientSettings.h"

#include "core/GvfsMounter.h"

#include "model/MCSUser.h"
#include "model/MCSVolume.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace ferrow {

// One mounted service volume: a share of the service's AFP server, mounted through the relay.
struct MountedVolume
{
    QString path;      // the mount's folder: <gvfs FUSE root>/<entryName>
    QString entryName; // "afp-volume:host=localhost,user=demo,volume=Home%20Folder"
    QString host;
    std::optional<int> port; // gvfs does not always keep it
    QString user;
    QString share; // the AFP volume: a cloud home or another user's project, as mounted
};

// The mount table of service volumes, and the one place that turns the paths the model uses
// ("/Volumes/<volume>/…", the form the service's items describe) into the folders gvfs
// mounts and back.
//
// The desktop mounts network volumes below its FUSE root ($XDG_RUNTIME_DIR/gvfs), one folder
// per mount, named after the mount's descriptor. A folder counts as a service volume when
// it is an AFP volume ("afp-volume") on a loopback host, and, when gvfs recorded a port, on the
// relay's port (the settings' one, or one the relay took in its place). Only the folder names
// are read: nothing inside a remote mount is touched to list them.
//
// An own project is a folder in the user's cloud-home share, so "/Volumes/<project>/…" lies
// in the mount of the cloud home; the home folder and other users' projects are shares of
// their own. Main thread.
class LocalVolumeService
{
public:
    static const QString ModelVolumesRoot; // "/Volumes"

    // `volumesPath` empty: the desktop's FUSE root (Paths::volumesDirectory()), read on each use.
    explicit LocalVolumeService(QString volumesPath = QString());

    static LocalVolumeService &shared();

    QString volumesPath() const;

    // The relay settings of the current environment; without them no volume counts as a
    // service volume.
    void setAfpSettings(const std::optional<AFPClientSettings> &settings) { m_afpSettings = settings; }
    const std::optional<AFPClientSettings> &afpSettings() const { return m_afpSettings; }
    // A port the relay listens on in place of the settings' one (another user holds that):
    // volumes mounted through it count as service volumes too, for the rest of the run.
    void acceptRelayPort(int port) { m_relayPorts.insert(port); }

    // Whether a folder of the FUSE root with this name is a mounted service volume.
    bool isServiceVolume(const QString &entryName) const;
    // The names of every mount's folder in the FUSE root, service volume or not, in name
    // order: what the desktop has mounted.
    QStringList mountFolderNames() const { return entryNames(); }

    // The mounted service volumes, in name order; empty when none is mounted or the FUSE root
    // cannot be read.
    std::vector<MountedVolume> connectedVolumes() const;
    QStringList connectedVolumePaths() const;
    QList<QUrl> connectedVolumeURLs() const;
    std::optional<QString> connectedVolumePath() const;
    bool hasConnectedVolume() const;
    // "afp://<user>@<host>[:<port>]/<share>" of the service volume that holds `localPath`.
    std::optional<QUrl> remountURL(const QString &localPath) const;

    // The mounted service volume with this share, if any.
    std::optional<MountedVolume> volumeWithShare(const QString &share) const;
    // The folder a model path stands for, when its volume is mounted. `user` tells own
    // projects (folders of the cloud-home share) from the rest.
    std::optional<QString> localPath(const QString &modelPath, const std::optional<MCSUser> &user) const;
    // The model path of a folder or file inside a mounted service volume; none elsewhere.
    std::optional<QString> modelPath(const QString &localPath, const std::optional<MCSUser> &user) const;

    // "/Volumes/…" (a model path) rather than a real folder.
    static bool isModelPath(const QString &path);

private:
    std::optional<MountedVolume> volumeForEntry(const QString &entryName) const;
    QStringList entryNames() const;

    QString m_volumesPath;
    std::optional<AFPClientSettings> m_afpSettings;
    QSet<int> m_relayPorts;
};

} // namespace ferrow
