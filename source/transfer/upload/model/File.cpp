#include "File.h"

#include "support/utility/FileManager.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

FERROW_LOG_TAG("File");

namespace ferrow {

namespace {

struct Attributes
{
    quint64 size = 0;
    QDateTime date;
};

std::optional<Attributes> attributesOf(const QString &path, std::optional<Error> *error)
{
    // Read with stat(2) rather than QFileInfo, whose date goes through the local time zone and
    // back (a look at the zone's file each time): the file is checked before each part and before
    // completing. The date keeps the milliseconds QFileInfo gives, so the two compare equal.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        if (error) {
            *error = Error(FileManager::ErrorDomain, FileManager::FileReadNoSuchFile,
                           {{Error::LocalizedDescriptionKey,
                             QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened because there is no such file.")
                                 .arg(QFileInfo(path).fileName())}});
        }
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
