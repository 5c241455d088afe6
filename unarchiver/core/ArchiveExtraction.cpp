#include "ArchiveExtraction.h"

#include "PosixOperations.h"
#include "TarReader.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <ftw.h>
#include <sys/stat.h>

const QString ArchiveExtraction::ext = QStringLiteral(".ferrowz");

namespace {

struct ProgressContext
{
    const std::atomic<bool> *cancelled;
    const std::function<void(double)> *progress;
    double filesize;
};

int reportProgress(TarReaderState *state, void *context)
{
    const auto *c = static_cast<const ProgressContext *>(context);
    if (*c->progress)
        (*c->progress)(double(state->consumed) / c->filesize);
    return c->cancelled->load() ? 1 : 0;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    std::remove(path);
    return 0;
}

} // namespace

QString ArchiveExtraction::destinationPath(const QString &archivePath)
{
    if (!archivePath.endsWith(ext))
        return {};
    // The archive's name without its last piece, its pieces between points joined by one point
    // (empty pieces dropped: "a..ferrowz" gives "a", never "a."); the folders above keep their
    // names as they are, and a hidden archive gives a hidden folder.
    const qsizetype slash = archivePath.lastIndexOf(QLatin1Char('/'));
    const QString name = archivePath.mid(slash + 1);
    QStringList pieces = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    pieces.removeLast();
    if (pieces.isEmpty())
        return {}; // nothing but the suffix: no name for the folder
    const QString hidden = name.startsWith(QLatin1Char('.')) ? QStringLiteral(".") : QString();
    return archivePath.left(slash + 1) + hidden + pieces.join(QLatin1Char('.'));
}

ArchiveExtraction::Result ArchiveExtraction::run(const QString &archivePath, const std::atomic<bool> &cancelled,
                                                 const std::function<void(double)> &progress)
{
    const QString destination = destinationPath(archivePath);
    if (destination.isEmpty())
        return {Outcome::Failed, TarResultTarFileOpenFailed};
    const QByteArray destinationBytes = QFile::encodeName(destination);
    const QByteArray archiveBytes = QFile::encodeName(archivePath);

    // One mkdir both tests for an existing item and creates the folder, so nothing can slip in
    // between the two. Other failures are left to the first entry, which then cannot be written.
    if (::mkdir(destinationBytes.constData(), 0755) != 0 && errno == EEXIST)
        return {Outcome::DestinationExists, 0};

    struct stat status;
    double filesize = 1;
    if (::stat(archiveBytes.constData(), &status) == 0 && status.st_size > 0)
        filesize = double(status.st_size);

    int code = 0;
    {
        const std::string root = destinationBytes.toStdString();
        PosixOperations::Confinement confinement(root);
        TarReaderState *state =
            tarReaderOpen(archiveBytes.constData(), root.c_str(), &PosixOperations::operationSet(), &code);
        if (state) {
            ProgressContext context{&cancelled, &progress, filesize};
            while ((code = tarReaderNextEntry(state, reportProgress, &context)) == TarResultOk) {}
            tarReaderClose(state);
        }
        if (code != TarResultCancelled)
            confinement.finish();
    }

    switch (code) {
    case TarResultEndOfArchive:
        return {Outcome::Extracted, code};
    case TarResultCancelled:
        removeTree(destination);
        return {Outcome::Cancelled, code};
    default:
        return {Outcome::Failed, code};
    }
}

void ArchiveExtraction::removeTree(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    ::nftw(bytes.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
