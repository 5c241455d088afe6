#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Typed resource values of local file URLs. Each answers none (false for the truth values) when
// the URL is not a local file or the file cannot be examined.

std::optional<QDateTime> resourceContentModificationDate(const QUrl &url);
std::optional<QDateTime> resourceCreationDate(const QUrl &url);
// The last change of the file's attributes (its inode change time).
std::optional<QDateTime> resourceAttributeModificationDate(const QUrl &url);
std::optional<QUrl> resourceParentDirectoryURL(const QUrl &url);
std::optional<QString> resourceName(const QUrl &url);
std::optional<QString> resourcePath(const QUrl &url);
std::optional<qint64> resourceFileSize(const QUrl &url);
// The space the file takes on disk (allocated blocks), as the "displayable" size.
std::optional<qint64> resourceDisplayableFileSize(const QUrl &url);
// The desktop's file tags (the "user.xdg.tags" extended attribute, comma separated).
std::optional<QStringList> resourceTagNames(const QUrl &url);
bool resourceIsDirectory(const QUrl &url);
// Linux has no bundle directories that present as one file.
bool resourceIsPackage(const QUrl &url);
bool resourceIsRegularFile(const QUrl &url);
// Symbolic links are this platform's aliases.
bool resourceIsAliasFileKey(const QUrl &url);
// The URL with which a mounted network volume can be mounted again. The mount layer knows its
// own mounts; the file system does not record it here, so this answers none.
std::optional<QUrl> resourceVolumeURLForRemounting(const QUrl &url);

// Whether the URL names an existing directory.
bool isFolder(const QUrl &url);
