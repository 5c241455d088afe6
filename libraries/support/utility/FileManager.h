#pragma once

#include "core/Error.h"

#include <QString>
#include <QUrl>

#include <optional>

// File-size buckets and a copy that replaces its destination.
namespace ferrow::FileManager {

// The size rounded to the nearest hundred mebibytes (halves away from zero), as "<N> MB", or
// "< 100 MB" below 50 MiB. Usage events carry sizes only in this coarse form.
QString sizeOf(qint64 bytes);

// sizeOf() of the item at `path`; none when there is nothing there to read.
std::optional<QString> sizeOfFile(const QString &path);

// Copies the file or folder `source` to `destination`, first removing whatever is at the
// destination. Answers the error of the removal or of the copy, none on success. A failed
// removal copies nothing; a destination that is the source or lies inside it is refused
// before anything is removed.
std::optional<Error> copyItemReplacing(const QUrl &source, const QUrl &destination);

// Error domain of copyItemReplacing(); the codes follow the usual file-error numbers.
inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
enum FileErrorCode : int {
    FileNoSuchFile = 4,
    FileReadUnknown = 256,
    FileReadNoPermission = 257,
    FileReadNoSuchFile = 260,
    FileWriteUnknown = 512,
};

} // namespace ferrow::FileManager
