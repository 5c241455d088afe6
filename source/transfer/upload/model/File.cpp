#include "File.h"

#include "support/utility/FileManager.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

FERROW_LOG_TAG("File");

namespace ferrow {

namespace {

struct Attributes
{
    quint64 size = 0;
    QDateTime date;
};

// Why the item at `path` cannot be uploaded as a file: what stat(2) said (`error` its errno, 0
// when it succeeded) or what stands there instead of a file.
Error unreadable(const QString &path, int error, mode_t mode)
{
    const QString name = Paths::lastComponent(path);
    const auto described = [&](int code, const QString &reason) {
        return Error(FileManager::ErrorDomain, code,
                     {{Error::LocalizedDescriptionKey,
                       QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened because %2.").arg(name, reason)}});
    };
    if (error == 0) {
        return described(FileManager::FileReadUnknown, S_ISDIR(mode) ? QStringLiteral("it is a folder")
                                                                     : QStringLiteral("it is not a regular file"));
    }
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return described(FileManager::FileReadNoSuchFile, QStringLiteral("there is no such file"));
    case EACCES:
    case EPERM:
        return described(FileManager::FileReadNoPermission, QStringLiteral("you don\u2019t have permission to view it"));
    default:
        return described(FileManager::FileReadUnknown, QString::fromLocal8Bit(std::strerror(error)));
    }
}

std::optional<Attributes> attributesOf(const QString &path, std::optional<Error> *error)
{
    // Read with stat(2) rather than QFileInfo, whose date goes through the local time zone and
    // back (a look at the zone's file each time): the file is checked before each part and before
    // completing. The date keeps the milliseconds QFileInfo gives, so the two compare equal.
    struct stat status;
    const QByteArray encoded = QFile::encodeName(path);
    const bool read = ::stat(encoded.constData(), &status) == 0;
    const int statError = read ? 0 : errno;
    if (!read || !S_ISREG(status.st_mode)) {
        if (error)
            *error = unreadable(path, statError, read ? status.st_mode : 0);
        return std::nullopt;
    }
    const qint64 msecs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return Attributes{quint64(status.st_size), QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)};
}

} // namespace

File::File(QString path, quint64 size, QDateTime date)
    : m_path(std::move(path))
    , m_size(size)
    , m_date(std::move(date))
{
}

std::shared_ptr<File> File::create(const QString &path, std::optional<Error> *error)
{
    const auto attributes = attributesOf(path, error);
    if (!attributes)
        return nullptr;
    return std::shared_ptr<File>(new File(path, attributes->size, attributes->date));
}

QString File::name() const
{
    return QFileInfo(m_path).fileName();
}

bool File::isModified() const
{
    LOG_DEBUG(QString());
    std::optional<Error> error;
    const auto now = attributesOf(m_path, &error);
    if (!now) {
        TLOG_ERROR((error ? error->localizedDescription() : QString()));
        return true;
    }
    // The date alone misses a change that keeps it (a copy that preserves times, a file cut
    // short within the same second): the size is compared too.
    return now->date != m_date || now->size != m_size;
}

std::optional<std::pair<quint64, quint64>> File::partCount(quint64 partSize, quint64 maximumParts) const
{
    if (m_size == 0)
        return std::pair<quint64, quint64>{0, 0};
    if (m_size < partSize)
        return std::pair<quint64, quint64>{0, m_size};
    const quint64 whole = m_size / partSize;
    const quint64 rest = m_size % partSize;
    if (whole + (rest ? 1 : 0) > maximumParts)
        return std::nullopt;
    return std::pair<quint64, quint64>{whole, rest};
}

} // namespace ferrow
