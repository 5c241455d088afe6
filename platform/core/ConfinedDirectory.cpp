#include "ConfinedDirectory.h"

#include "FileMover.h"
#include "Paths.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ferrow {

namespace {

Error folderError(int errnoValue, const QString &name)
{
    int code = FileMover::WriteUnknown;
    switch (errnoValue) {
    case EACCES:
    case EPERM:
    case EROFS:
        code = FileMover::WriteNoPermission;
        break;
    case ENOSPC:
    case EDQUOT:
        code = FileMover::WriteOutOfSpace;
        break;
    case ENOENT:
        code = FileMover::NoSuchFile;
        break;
    case ENAMETOOLONG:
    case EINVAL:
        code = FileMover::WriteInvalidFileName;
        break;
    case ELOOP:
    case ENOTDIR:
    case EEXIST:
        // A link or a file where the folder should be.
        code = FileMover::WriteFileExists;
        break;
    default:
        break;
    }
    return Error(FileMover::ErrorDomain, code,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be opened.").arg(name)},
                  {Error::LocalizedFailureReasonKey, QString::fromLocal8Bit(std::strerror(errnoValue))},
                  {QStringLiteral("NSPOSIXErrorCode"), errnoValue},
                  {QStringLiteral("NSFilePath"), name}});
}

int openBelow(int parent, const QByteArray &name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

ConfinedDirectory ConfinedDirectory::open(const QString &root, const QStringList &components, Mode mode)
{
    ConfinedDirectory result;
    int current = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) {
        result.m_error = folderError(errno, root);
        return result;
    }
    for (const QString &component : components) {
        if (!Paths::isPlainFileName(component)) {
            ::close(current);
            result.m_error = folderError(EINVAL, component);
            return result;
        }
        const QByteArray name = QFile::encodeName(component);
        int next = openBelow(current, name);
        if (next < 0 && errno == ENOENT && mode == Create) {
            // Someone may make it in between: a folder made by anyone is as good.
            if (::mkdirat(current, name.constData(), 0777) != 0 && errno != EEXIST) {
                const int failure = errno;
                ::close(current);
                result.m_error = folderError(failure, component);
                return result;
            }
            next = openBelow(current, name);
        }
        const int failure = errno;
        ::close(current);
        if (next < 0) {
            result.m_error = folderError(failure, component);
            return result;
        }
        current = next;
    }
    result.m_fd = current;
    return result;
}

ConfinedDirectory::ConfinedDirectory(ConfinedDirectory &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_error(std::move(other.m_error))
{
}

ConfinedDirectory &ConfinedDirectory::operator=(ConfinedDirectory &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_error = std::move(other.m_error);
    }
    return *this;
}

ConfinedDirectory::~ConfinedDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace ferrow
