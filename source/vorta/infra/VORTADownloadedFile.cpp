#include "vorta/infra/VORTADownloadedFile.h"

#include "core/ConfinedDirectory.h"
#include "core/FileMover.h"
#include "core/Paths.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace ferrow {

namespace {

// Far more than a folder holds in practice; only a guard against looping for ever.
constexpr int maximumNumber = 100000;

} // namespace

VORTADownloadedFile::VORTADownloadedFile(QString folder, QString receivedName, QString wantedName)
    : m_folder(std::move(folder))
    , m_receivedName(std::move(receivedName))
    , m_wantedName(std::move(wantedName))
{
}

std::optional<VORTADownloadedFile> VORTADownloadedFile::make(const QUrl &folder, const VORTAPath &path)
{
    if (!folder.isLocalFile() || folder.toLocalFile().isEmpty() || !isSafe(path))
        return std::nullopt;
    return VORTADownloadedFile(folder.toLocalFile(), receivedName(path), path.name);
}

QString VORTADownloadedFile::receivedName(const VORTAPath &path)
{
    return path.path.mid(path.path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool VORTADownloadedFile::isSafe(const VORTAPath &path)
{
    return Paths::isPlainFileName(receivedName(path)) && Paths::isPlainFileName(path.name);
}

QString VORTADownloadedFile::numberedName(const QString &name, int number)
{
    // The extension is what follows the last dot, unless that dot begins the name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral("%1 %2").arg(name, QString::number(number));
    return QStringLiteral("%1 %2%3").arg(name.left(dot), QString::number(number), name.mid(dot));
}

Result<QString, Error> VORTADownloadedFile::finish() const
{
    const ConfinedDirectory directory = ConfinedDirectory::open(m_folder, {});
    if (!directory.isOpen())
        return *directory.error();
    if (!FileMover::exists(directory.descriptor(), m_receivedName)) {
        return Error(FileMover::ErrorDomain, FileMover::NoSuchFile,
                     {{Error::LocalizedDescriptionKey, QStringLiteral("The file \u201c%1\u201d doesn\u2019t exist.").arg(m_receivedName)}});
    }
    if (m_receivedName == m_wantedName)
        return m_wantedName;
    for (int number = 1; number <= maximumNumber; ++number) {
        const QString candidate = number == 1 ? m_wantedName : numberedName(m_wantedName, number);
        const auto error = FileMover::renameWithoutReplacing(directory.descriptor(), m_receivedName, candidate);
        if (!error)
            return candidate;
        if (error->code() != FileMover::WriteFileExists)
            return *error;
    }
    return Error(FileMover::ErrorDomain, FileMover::WriteFileExists,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("No free name for \u201c%1\u201d.").arg(m_wantedName)}});
}

Result<bool, Error> VORTADownloadedFile::removeReceived() const
{
    const ConfinedDirectory directory = ConfinedDirectory::open(m_folder, {});
    if (!directory.isOpen())
        return *directory.error();
    if (!FileMover::exists(directory.descriptor(), m_receivedName))
        return false;
    if (auto error = FileMover::removeFile(directory.descriptor(), m_receivedName))
        return *error;
    return true;
}

std::optional<qint64> VORTADownloadedFile::receivedSize() const
{
    const ConfinedDirectory directory = ConfinedDirectory::open(m_folder, {});
    if (!directory.isOpen())
        return std::nullopt;
    struct stat status{};
    if (::fstatat(directory.descriptor(), QFile::encodeName(m_receivedName).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return qint64(status.st_size);
}

} // namespace ferrow
