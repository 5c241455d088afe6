#pragma once

#include "core/Error.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace ferrow {

class FolderIDsCache;

// A local file to upload, as it was when it was chosen: its size and modification date. The
// job that uploads it and, inside a folder upload, the folder job share one record.
class File
{
public:
    // Reads the size and modification date of the file at `path` (a symbolic link is taken for
    // the file it names, since that is what the upload reads); none, with the error in `error`,
    // when they cannot be read or the path is no regular file. The error says which: nothing
    // there (FileReadNoSuchFile), no permission (FileReadNoPermission), a folder or another
    // kind of item such as a FIFO (FileReadUnknown, "it is a folder", "it is not a regular
    // file"), or the system's reason for any other failure.
    static std::shared_ptr<File> create(const QString &path, std::optional<Error> *error = nullptr);

    const QString &path() const { return m_path; }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }
    // The last component of the path.
    QString name() const;
    quint64 size() const { return m_size; }
    const QDateTime &date() const { return m_date; }

    // Whether the file is no longer what was chosen: its modification date or its size
    // changed, or it cannot be read any more (which counts as changed).
    bool isModified() const;

    // How the file divides into parts of `partSize` (> 0) bytes: (whole parts, remainder).
    // Empty file (0, 0); a file smaller than a part (0, size); none when more than
    // `maximumParts` parts would be needed.
    std::optional<std::pair<quint64, quint64>> partCount(quint64 partSize, quint64 maximumParts = 10000) const;

    // Set by a folder upload once this file's job ended without an error.
    bool isUploaded() const { return m_uploaded; }
    void setUploaded(bool uploaded) { m_uploaded = uploaded; }
    // The folder upload's identifiers of the local folders, when the file belongs to one.
    std::shared_ptr<FolderIDsCache> folderIDsCache() const { return m_folderIDsCache; }
    void setFolderIDsCache(std::shared_ptr<FolderIDsCache> cache) { m_folderIDsCache = std::move(cache); }

private:
    File(QString path, quint64 size, QDateTime date);

    QString m_path;
    quint64 m_size = 0;
    QDateTime m_date;
    std::atomic<bool> m_uploaded{false};
    std::shared_ptr<FolderIDsCache> m_folderIDsCache;
};

} // namespace ferrow
