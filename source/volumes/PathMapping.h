#pragma once

#include "volumes/LocalVolumeService.h"

#include "model/MCSUser.h"
#include "model/MCSVolume.h"

#include <QString>

#include <optional>

namespace ferrow {

// Local paths to the service's paths. A local path is a folder or file inside a mounted
// service volume (as the file manager reports it), or the model's "/Volumes/<volume>/…" form
// of one. The service path of
//   the home folder's root is "/" (with a root prefix such as "/f": "/f/0"),
//   something in the home folder is "/" and its path below the home folder,
//   an own project is "/<name without prefix>", and below it "/<name>/<sub path>/",
//   another user's project is "/.<name without prefix>", and below it "/.<name>/<sub path>/".
// Names are matched as whole path components; the components below the volume have their
// kana composed (convertToNFC). Paths outside the user's home folder and projects give none.
class PathMapping
{
public:
    explicit PathMapping(const LocalVolumeService &volumes = LocalVolumeService::shared());

    std::optional<QString> remotePath(const QString &localPath, const std::optional<QString> &homeRootPrefix,
                                      const MCSUser &user) const;
    // A folder maps as remotePath(); a file maps to its folder's service path, one "/" and its
    // own name as it is.
    std::optional<QString> remoteFolderPath(const QString &localPath, const MCSUser &user) const;
    // The user's project whose volume holds the path.
    std::optional<MCSVolume> volume(const QString &localPath, const MCSUser &user) const;

    // The model's form of a local path; none for a path in no mounted service volume.
    std::optional<QString> modelPath(const QString &localPath, const MCSUser &user) const;

    // The mapping of model paths alone.
    static std::optional<QString> remotePathForModelPath(const QString &modelPath,
                                                         const std::optional<QString> &homeRootPrefix,
                                                         const MCSUser &user);
    static std::optional<MCSVolume> volumeForModelPath(const QString &modelPath, const MCSUser &user);

private:
    const LocalVolumeService &m_volumes;
};

// The same over the shared mount table.
std::optional<QString> remotePath(const QString &localPath, const std::optional<QString> &homeRootPrefix,
                                  const MCSUser &user);
std::optional<QString> remoteFolderPath(const QString &localPath, const MCSUser &user);
std::optional<MCSVolume> volume(const QString &localPath, const MCSUser &user);

} // namespace ferrow
