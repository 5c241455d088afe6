#include "volumes/PathMapping.h"

#include "model/StringNormalization.h"

#include <QDir>
#include <QFileInfo>

namespace ferrow {

namespace {

// The components below "/Volumes/"; none for a path elsewhere. Only the leading mount root is
// taken off: a folder named "Volumes" deeper down is an ordinary folder.
std::optional<QStringList> volumeComponents(const QString &modelPath)
{
    const QString cleaned = QDir::cleanPath(modelPath);
    if (!LocalVolumeService::isModelPath(cleaned))
        return std::nullopt;
    const QStringList parts = cleaned.mid(LocalVolumeService::ModelVolumesRoot.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? std::nullopt : std::optional(parts);
}

// The ways a project's folder may be named on a mounted volume.
bool namesVolume(const QString &component, const MCSVolume &volume)
{
    const QString decomposed = convertToNFD(component);
    const auto matches = [](const QString &text, const std::optional<QString> &name) {
        return name && !name->isEmpty() && text == *name;
    };
    return matches(component, volume.name()) || matches(component, volume.nameWithoutPrefixByNFD())
        || matches(component, volume.nameByNFD()) || matches(decomposed, volume.nameWithoutPrefixByNFD())
        || matches(decomposed, volume.nameByNFD());
}

QString subPath(const QStringList &parts)
{
    return convertToNFC(parts.mid(1).join(QLatin1Char('/')));
}

} // namespace

PathMapping::PathMapping(const LocalVolumeService &volumes)
    : m_volumes(volumes)
{
}

std::optional<QString> PathMapping::remotePathForModelPath(const QString &modelPath,
                                                           const std::optional<QString> &homeRootPrefix,
                                                           const MCSUser &user)
{
    const auto parts = volumeComponents(modelPath);
    if (!parts)
        return std::nullopt;
    const QString &first = parts->front();

    if (const auto home = user.cloudHome(); home && !home->isEmpty()
        && (first == *home || convertToNFD(first) == convertToNFD(*home))) {
        if (parts->size() == 1)
            return homeRootPrefix ? *homeRootPrefix + QStringLiteral("/0") : QStringLiteral("/");
        return QLatin1Char('/') + subPath(*parts);
    }
    for (const MCSVolume &volume : user.ownVolumes()) {
        if (!namesVolume(first, volume))
            continue;
        const QString name = volume.nameWithoutPrefix().value_or(QString());
        if (parts->size() == 1)
            return QLatin1Char('/') + name;
        return QLatin1Char('/') + name + QLatin1Char('/') + subPath(*parts) + QLatin1Char('/');
    }
    for (const MCSVolume &volume : user.notOwnVolumes()) {
        const auto nameByNFD = volume.nameByNFD();
        if (!nameByNFD || nameByNFD->isEmpty() || first != *nameByNFD)
            continue;
        const QString name = volume.nameWithoutPrefix().value_or(QString());
        if (parts->size() == 1)
            return QStringLiteral("/.") + name;
        return QStringLiteral("/.") + name + QLatin1Char('/') + subPath(*parts) + QLatin1Char('/');
    }
    return std::nullopt;
}

std::optional<MCSVolume> PathMapping::volumeForModelPath(const QString &modelPath, const MCSUser &user)
{
    const auto parts = volumeComponents(modelPath);
    if (!parts)
        return std::nullopt;
    for (const MCSVolume &volume : user.volumes()) {
        if (namesVolume(parts->front(), volume))
            return volume;
    }
    return std::nullopt;
}

std::optional<QString> PathMapping::modelPath(const QString &localPath, const MCSUser &user) const
{
    if (LocalVolumeService::isModelPath(localPath))
        return QDir::cleanPath(localPath);
    return m_volumes.modelPath(localPath, user);
}

std::optional<QString> PathMapping::remotePath(const QString &localPath, const std::optional<QString> &homeRootPrefix,
                                               const MCSUser &user) const
{
    const auto model = modelPath(localPath, user);
    return model ? remotePathForModelPath(*model, homeRootPrefix, user) : std::nullopt;
}

std::optional<QString> PathMapping::remoteFolderPath(const QString &localPath, const MCSUser &user) const
{
    const auto model = modelPath(localPath, user);
    if (!model)
        return std::nullopt;
    const auto real = LocalVolumeService::isModelPath(localPath) ? m_volumes.localPath(*model, user)
                                                                 : std::optional(localPath);
    if (real && QFileInfo(*real).isDir())
        return remotePathForModelPath(*model, std::nullopt, user);
    const QFileInfo file(*model);
    const auto folder = remotePathForModelPath(file.path(), std::nullopt, user);
    if (!folder)
        return std::nullopt;
    return folder->endsWith(QLatin1Char('/')) ? *folder + file.fileName() : *folder + QLatin1Char('/') + file.fileName();
}

std::optional<MCSVolume> PathMapping::volume(const QString &localPath, const MCSUser &user) const
{
    const auto model = modelPath(localPath, user);
    return model ? volumeForModelPath(*model, user) : std::nullopt;
}

std::optional<QString> remotePath(const QString &localPath, const std::optional<QString> &homeRootPrefix,
                                  const MCSUser &user)
{
    return PathMapping().remotePath(localPath, homeRootPrefix, user);
}

std::optional<QString> remoteFolderPath(const QString &localPath, const MCSUser &user)
{
    return PathMapping().remoteFolderPath(localPath, user);
}

std::optional<MCSVolume> volume(const QString &localPath, const MCSUser &user)
{
    return PathMapping().volume(localPath, user);
}

} // namespace ferrow
