#include "volumes/LocalVolumeService.h"

#include "core/Log.h"
#include "core/Paths.h"

#include "model/StringNormalization.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <dirent.h>

FERROW_LOG_TAG("LocalVolumeService");

namespace ferrow {

const QString LocalVolumeService::ModelVolumesRoot = QStringLiteral("/Volumes");

namespace {

bool isLoopbackHost(const QString &host)
{
    static const QStringList loopback{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
                                      QStringLiteral("[::1]")};
    return loopback.contains(host.toLower());
}

QStringList components(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Whether `name` is the folder of one of the user's own projects inside the cloud-home share.
bool isOwnProjectFolder(const QString &name, const MCSUser &user)
{
    const QString decomposed = convertToNFD(name);
    for (const MCSVolume &volume : user.ownVolumes()) {
        const auto folder = volume.nameWithoutPrefixByNFD();
        if (folder && !folder->isEmpty() && (name == *folder || decomposed == *folder))
            return true;
    }
    return false;
}

bool isCloudHomeShare(const QString &share, const MCSUser &user)
{
    const auto home = user.cloudHome();
    return home && !home->isEmpty() && (share == *home || share == convertToNFD(*home));
}

} // namespace

LocalVolumeService::LocalVolumeService(QString volumesPath)
    : m_volumesPath(std::move(volumesPath))
{
}

LocalVolumeService &LocalVolumeService::shared()
{
    static LocalVolumeService *service = new LocalVolumeService(); // kept for the whole run
    return *service;
}

QString LocalVolumeService::volumesPath() const
{
    return m_volumesPath.isEmpty() ? Paths::volumesDirectory() : m_volumesPath;
}

bool LocalVolumeService::isModelPath(const QString &path)
{
    return path.startsWith(ModelVolumesRoot + QLatin1Char('/'));
}

QStringList LocalVolumeService::entryNames() const
{
    // readdir only: listing through QDir would stat every entry, and a stat of a mount's
    // folder asks the remote server.
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(volumesPath()).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

std::optional<MountedVolume> LocalVolumeService::volumeForEntry(const QString &entryName) const
{
    if (!m_afpSettings)
        return std::nullopt;
    const auto descriptor = GvfsMountDescriptor::fromFuseName(entryName);
    if (!descriptor || descriptor->type != QLatin1String("afp-volume"))
        return std::nullopt;
    MountedVolume volume;
    volume.host = descriptor->items.value(QStringLiteral("host"));
    volume.user = descriptor->items.value(QStringLiteral("user"));
    volume.share = descriptor->items.value(QStringLiteral("volume"));
    if (!isLoopbackHost(volume.host) || volume.share.isEmpty())
        return std::nullopt;
    if (descriptor->items.contains(QStringLiteral("port"))) {
        bool ok = false;
        const int port = descriptor->items.value(QStringLiteral("port")).toInt(&ok);
        if (!ok || (port != m_afpSettings->securePort() && !m_relayPorts.contains(port)))
            return std::nullopt;
        volume.port = port;
    }
    volume.entryName = entryName;
    volume.path = volumesPath() + QLatin1Char('/') + entryName;
    return volume;
}

bool LocalVolumeService::isServiceVolume(const QString &entryName) const
{
    return volumeForEntry(entryName).has_value();
}

std::vector<MountedVolume> LocalVolumeService::connectedVolumes() const
{
    std::vector<MountedVolume> volumes;
    if (!m_afpSettings) {
        TLOG_WARN(QStringLiteral("no relay settings yet; no service volume is known"));
        return volumes;
    }
    const QStringList names = entryNames();
    LOG_DEBUG(QStringLiteral("[LocalVolumeService][connectedVolumePaths] volumes: ") + names.join(QStringLiteral(", ")));
    for (const QString &name : names) {
        if (auto volume = volumeForEntry(name))
            volumes.push_back(std::move(*volume));
    }
    return volumes;
}

QStringList LocalVolumeService::connectedVolumePaths() const
{
    QStringList paths;
    for (const MountedVolume &volume : connectedVolumes())
        paths.append(volume.path);
    return paths;
}

QList<QUrl> LocalVolumeService::connectedVolumeURLs() const
{
    QList<QUrl> urls;
    for (const QString &path : connectedVolumePaths())
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

std::optional<QString> LocalVolumeService::connectedVolumePath() const
{
    const QStringList paths = connectedVolumePaths();
    return paths.isEmpty() ? std::nullopt : std::optional(paths.front());
}

bool LocalVolumeService::hasConnectedVolume() const
{
    if (!m_afpSettings)
        return false;
    const QStringList names = entryNames();
    return std::any_of(names.cbegin(), names.cend(), [this](const QString &name) { return isServiceVolume(name); });
}

std::optional<QUrl> LocalVolumeService::remountURL(const QString &localPath) const
{
    const QString root = volumesPath() + QLatin1Char('/');
    if (!localPath.startsWith(root))
        return std::nullopt;
    const auto volume = volumeForEntry(localPath.mid(root.size()).section(QLatin1Char('/'), 0, 0));
    if (!volume)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("afp"));
    url.setUserName(volume->user);
    url.setHost(volume->host);
    url.setPort(volume->port.value_or(m_afpSettings->securePort()));
    url.setPath(QLatin1Char('/') + volume->share);
    return url;
}

std::optional<MountedVolume> LocalVolumeService::volumeWithShare(const QString &share) const
{
    for (MountedVolume &volume : connectedVolumes()) {
        if (volume.share == share)
            return volume;
    }
    return std::nullopt;
}

std::optional<QString> LocalVolumeService::localPath(const QString &path, const std::optional<MCSUser> &user) const
{
    const QString modelPath = QDir::cleanPath(path);
    if (!isModelPath(modelPath))
        return std::nullopt;
    const QStringList parts = components(modelPath.mid(ModelVolumesRoot.size()));
    if (parts.isEmpty())
        return std::nullopt;
    const QString rest = parts.mid(1).isEmpty() ? QString() : QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/'));
    const std::vector<MountedVolume> volumes = connectedVolumes();
    // Shares are mounted under kana-decomposed names; the model may hold either form.
    for (const MountedVolume &volume : volumes) {
        if (volume.share == parts.front() || volume.share == convertToNFD(parts.front()))
            return volume.path + rest;
    }
    if (user && isOwnProjectFolder(parts.front(), *user)) {
        for (const MountedVolume &volume : volumes) {
            if (isCloudHomeShare(volume.share, *user))
                return volume.path + QLatin1Char('/') + parts.front() + rest;
        }
    }
    return std::nullopt;
}

std::optional<QString> LocalVolumeService::modelPath(const QString &path, const std::optional<MCSUser> &user) const
{
    const QString localPath = QDir::cleanPath(path);
    const QString root = volumesPath() + QLatin1Char('/');
    if (!localPath.startsWith(root))
        return std::nullopt;
    const QStringList parts = components(localPath.mid(root.size()));
    if (parts.isEmpty())
        return std::nullopt;
    const auto volume = volumeForEntry(parts.front());
    if (!volume)
        return std::nullopt;
    const QStringList rest = parts.mid(1);
    if (user && !rest.isEmpty() && isCloudHomeShare(volume->share, *user) && isOwnProjectFolder(rest.front(), *user))
        return ModelVolumesRoot + QLatin1Char('/') + rest.join(QLatin1Char('/'));
    QString model = ModelVolumesRoot + QLatin1Char('/') + volume->share;
    if (!rest.isEmpty())
        model += QLatin1Char('/') + rest.join(QLatin1Char('/'));
    return model;
}

} // namespace ferrow
