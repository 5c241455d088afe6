/*
 * Answers questions about local file URLs from the file system, asking afresh on each call and
 * caching nothing. entryStatus is the gate: it turns away URLs that are not local and entries
 * lstat cannot examine. Size and type come straight from its result, while dates, names and paths
 * go through existingInfo to a QFileInfo. Failures come back as an empty optional or false,
 * without telling the reason.
 */
#include "model/URLResourceAddition.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Facts about the file itself, not a symbolic link's target, as the resource values describe
// the URL's own entry.
std::optional<struct stat> entryStatus(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    struct stat status {};
    // lstat does not follow a final symbolic link, so a link counts as a link in the type checks
    // below, whatever it points to.
    if (::lstat(path.constData(), &status) != 0)
        return std::nullopt;
    return status;
}

std::optional<QFileInfo> existingInfo(const QUrl &url)
{
    // Existence is decided by lstat because QFileInfo::exists() follows links and would report a
    // link with a missing target as absent.
    if (!entryStatus(url))
        return std::nullopt;
    QFileInfo info(url.toLocalFile());
    return info;
}

std::optional<QDateTime> validDate(const QDateTime &date)
{
    // Qt returns an invalid date when a time is not available, such as a creation time the file
    // system does not record; callers get none instead.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

std::optional<QDateTime> resourceContentModificationDate(const QUrl &url)
{
    const auto info = existingInfo(url);
    return info ? validDate(info->lastModified()) : std::nullopt;
}

std::optional<QDateTime> resourceCreationDate(const QUrl &url)
{
    const auto info = existingInfo(url);
    return info ? validDate(info->birthTime()) : std::nullopt;
}

std::optional<QDateTime> resourceAttributeModificationDate(const QUrl &url)
{
    const auto info = existingInfo(url);
    return info ? validDate(info->metadataChangeTime()) : std::nullopt;
}

std::optional<QUrl> resourceParentDirectoryURL(const QUrl &url)
{
    const auto info = existingInfo(url);
    if (!info)
        return std::nullopt;
    // The parent is worked out from the path text, without resolving symbolic links in it.
    return QUrl::fromLocalFile(info->absoluteDir().absolutePath());
}

std::optional<QString> resourceName(const QUrl &url)
{
    const auto info = existingInfo(url);
    if (!info)
        return std::nullopt;
    // QFileInfo gives an empty file name for the root directory, which is shown as "/".
    return info->fileName().isEmpty() ? QStringLiteral("/") : info->fileName();
}

std::optional<QString> resourcePath(const QUrl &url)
{
    const auto info = existingInfo(url);
    if (!info)
        return std::nullopt;
    return info->absoluteFilePath();
}

std::optional<qint64> resourceFileSize(const QUrl &url)
{
    const auto status = entryStatus(url);
    // Directories, links and other special entries have no size here, although lstat fills st_size
    // for them too.
    if (!status || !S_ISREG(status->st_mode))
        return std::nullopt;
    return qint64(status->st_size);
}

std::optional<qint64> resourceDisplayableFileSize(const QUrl &url)
{
    const auto status = entryStatus(url);
    if (!status || !S_ISREG(status->st_mode))
        return std::nullopt;
    // Linux counts st_blocks in units of 512 bytes, whatever the file system's block size. A
    // 1-byte file occupying 8 such units gives 4096, where resourceFileSize gives 1.
    return qint64(status->st_blocks) * 512;
}

std::optional<QStringList> resourceTagNames(const QUrl &url)
{
    if (!entryStatus(url))
        return std::nullopt;
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    char buffer[4096];
    const ssize_t length = ::lgetxattr(path.constData(), "user.xdg.tags", buffer, sizeof buffer);
    // A missing attribute, an empty one and one larger than the buffer, for which the call fails,
    // all give none.
    if (length <= 0)
        return std::nullopt;
    // The attribute has no terminating null, so the length is passed along. "red,,blue" gives two
    // tags, and a value of commas alone gives an empty list, not none.
    return QString::fromUtf8(buffer, length).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool resourceIsDirectory(const QUrl &url)
{
    const auto status = entryStatus(url);
    return status && S_ISDIR(status->st_mode);
}

bool resourceIsPackage(const QUrl &)
{
    return false;
}

bool resourceIsRegularFile(const QUrl &url)
{
    const auto status = entryStatus(url);
    return status && S_ISREG(status->st_mode);
}

bool resourceIsAliasFileKey(const QUrl &url)
{
    const auto status = entryStatus(url);
    return status && S_ISLNK(status->st_mode);
}

std::optional<QUrl> resourceVolumeURLForRemounting(const QUrl &)
{
    return std::nullopt;
}

bool isFolder(const QUrl &url)
{
    // A symbolic link to a directory is no folder here, because the check looks at the link
    // itself.
    return resourceIsDirectory(url);
}
