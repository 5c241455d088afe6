#pragma once

#include "vorta/model/VORTAPath.h"
#include "core/Result.h"

#include "core/Error.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

// The local side of one received download. The gateway writes into the folder the user chose,
// under the last component of the staged path; the file then takes the name the user knows.
// Both names come from the service, so each must be one plain name, and every file operation
// works below the opened folder, never on a path put together from them.
class VORTADownloadedFile
{
public:
    // None unless the folder is a local one and both names are plain (not empty, ".", "..",
    // and without "/" or NUL).
    static std::optional<VORTADownloadedFile> make(const QUrl &folder, const VORTAPath &path);
    // The last component of the staged path ("" when it ends with "/").
    static QString receivedName(const VORTAPath &path);
    static bool isSafe(const VORTAPath &path);
    // "report.mov", 2 -> "report 2.mov"; "README", 3 -> "README 3".
    static QString numberedName(const QString &name, int number);

    const QString &folder() const { return m_folder; }
    const QString &receivedName() const { return m_receivedName; }
    const QString &wantedName() const { return m_wantedName; }

    // Gives the received file the wanted name, or its first free numbered variant, and returns
    // the name used. A received file that already bears the wanted name keeps it; a file that
    // appears under a candidate name meanwhile is never replaced.
    Result<QString, Error> finish() const;
    // Removes what was received; true when there was something to remove.
    Result<bool, Error> removeReceived() const;
    // The size of the received file; none when it is missing or no regular file (a link is
    // not followed).
    std::optional<qint64> receivedSize() const;

private:
    VORTADownloadedFile(QString folder, QString receivedName, QString wantedName);

    QString m_folder;
    QString m_receivedName;
    QString m_wantedName;
};

} // namespace ferrow
