#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

#include <optional>

namespace ferrow::provider {

// What tells one state of a file from another: an edit changes its size or its times, even one
// that keeps the size.
struct FileState
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static std::optional<FileState> of(const QString &path)
    {
        struct stat info{};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        return FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }

    friend bool operator==(const FileState &a, const FileState &b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec
               && a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec
               && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

} // namespace ferrow::provider
