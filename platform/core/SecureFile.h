#pragma once

#include "Error.h"

#include <QByteArray>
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
};

} // namespace ferrow
