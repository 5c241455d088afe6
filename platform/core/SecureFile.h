#pragma once

#include "Error.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace ferrow {

// Files that hold secrets (keys, device data, migration records): written atomically and
// readable by the owner only. A reader never sees a half-written file, and the bytes are
// never on disk under a more open mode.
class SecureFile
{
public:
    static const QString ErrorDomain; // "ferrow.SecureFileErrorDomain"

    // Replaces `path` with `bytes`, mode 0600. The parent folder is made (0700) when missing.
    static std::optional<Error> write(const QString &path, const QByteArray &bytes);
    static std::optional<QByteArray> read(const QString &path, Error *error = nullptr);
    // Opens `file` for writing in place (logs, partial downloads) as the user's only: `mode`
    // holds WriteOnly or Append and may add Truncate or Unbuffered. A missing file is made 0600
    // and its missing folders 0700; a file that is there is narrowed to 0600 before anything is
    // written. False, with the file closed, on any failure.
    static bool open(QFile &file, QIODevice::OpenMode mode);
    // Writes all `length` bytes of `data` to `descriptor`, however many writes that takes: 0, or
    // the errno value of the write that failed (ENOSPC once a full disk took what fit).
    static int writeAll(int descriptor, const char *data, qint64 length);
};

} // namespace ferrow
