/*
 * Turns byte counts into coarse size texts and copies a file or folder over whatever stands at its
 * destination. The copy first refuses overlapping paths, then removes the old item, checks the
 * parent folder and walks the source recursively. The first error ends the walk and is handed up
 * unchanged, with nothing rolled back.
 */
#include "FileManager.h"

#include "core/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

FERROW_LOG_TAG("FileManager");

namespace ferrow::FileManager {

namespace {

constexpr qint64 Step = 100LL * 1024 * 1024;

Error fileError(int code, const QString &description, const QString &path)
{
    return Error(ErrorDomain, code,
                 {{Error::LocalizedDescriptionKey, description}, {QStringLiteral("NSFilePath"), path}});
}

// A link to a folder is removed as a link; following it would empty the folder it points to.
bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

std::optional<Error> copyTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    // exists() follows links and is false for a dangling one, so isSymLink() keeps such a link
    // copyable.
    if (!info.exists() && !info.isSymLink())
        return fileError(FileReadNoSuchFile, QStringLiteral("The file \u201c%1\u201d doesn\u2019t exist.").arg(info.fileName()), from);
    // Links are recreated, not followed, so a link back up the tree cannot make the recursion
    // endless.
    if (info.isSymLink()) {
        if (!QFile::link(info.symLinkTarget(), to))
            return fileError(FileWriteUnknown, QStringLiteral("Could not copy \u201c%1\u201d.").arg(info.fileName()), to);
        return std::nullopt;
    }
    if (!info.isDir()) {
        QFile file(from);
        if (!file.copy(to))
            return fileError(FileWriteUnknown,
                             QStringLiteral("Could not copy \u201c%1\u201d: %2").arg(info.fileName(), file.errorString()), to);
        return std::nullopt;
    }
    // mkdir() fails on an existing folder and creates one level only: the destination must be
    // cleared and its parent present beforehand.
    if (!QDir().mkdir(to))
        return fileError(FileWriteUnknown, QStringLiteral("Could not create the folder \u201c%1\u201d.").arg(QFileInfo(to).fileName()), to);
    const QDir dir(from);
    // Hidden and System bring in dot files and dangling links, which would otherwise be missing
    // from the copy without an error.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (auto error = copyTree(entry.filePath(), to + QLatin1Char('/') + entry.fileName()))
            return error;
    }
    return std::nullopt;
}

} // namespace

QString sizeOf(qint64 bytes)
{
    // Integer arithmetic: a double would round wrongly at the half-way points of large sizes.
    qint64 hundreds = 0;
    // 150 MiB gives 1 whole step and a rest of exactly half a step, hence 2 and "200 MB". A
    // negative count stays at 0 and reads "< 100 MB".
    if (bytes >= 0)
        hundreds = bytes / Step + ((bytes % Step) >= Step / 2 ? 1 : 0);
    const QString text = hundreds < 1 ? QStringLiteral("< 100 MB") : QStringLiteral("%1 MB").arg(hundreds * 100);
    TLOG_DEBUG(QStringLiteral("size: ") + text);
    return text;
}

std::optional<QString> sizeOfFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return sizeOf(info.size());
}

std::optional<Error> copyItemReplacing(const QUrl &source, const QUrl &destination)
{
    const QString from = source.toLocalFile();
    const QString to = destination.toLocalFile();
    const QFileInfo target(to);
    // Replacing an item by itself (or a folder by a copy of its own contents) would remove the
    // source before copying it: refuse before anything is touched.
    const QString fromPath = QFileInfo(from).canonicalFilePath();
    // A link is left out of the comparison: its canonical path is that of its target, yet only the
    // link itself would be removed.
    const QString toPath = target.isSymLink() ? QString() : target.canonicalFilePath();
    const QString toParent = QFileInfo(to).absoluteDir().canonicalPath();
    // The added slash keeps siblings apart: with source /a/b, a destination in /a/b/c is refused,
    // one in /a/bc is not.
    if (!fromPath.isEmpty()
        && (toPath == fromPath || toParent == fromPath || toParent.startsWith(fromPath + QLatin1Char('/')))) {
        return fileError(FileWriteUnknown,
                         QStringLiteral("\u201c%1\u201d cannot replace itself or an item inside it.").arg(target.fileName()), to);
    }
    if (target.exists() || target.isSymLink()) {
        if (!removeItem(to))
            return fileError(FileWriteUnknown, QStringLiteral("Could not remove \u201c%1\u201d.").arg(target.fileName()), to);
    }
    if (!QFileInfo(to).absoluteDir().exists())
        return fileError(FileNoSuchFile, QStringLiteral("The folder of \u201c%1\u201d doesn\u2019t exist.").arg(target.fileName()), to);
    return copyTree(from, to);
}

} // namespace ferrow::FileManager
