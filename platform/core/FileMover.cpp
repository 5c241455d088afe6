#include "FileMover.h"

#include "Paths.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrow {

const QString FileMover::ErrorDomain = QStringLiteral("NSCocoaErrorDomain");

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

Error fileError(int errnoValue, const QString &name)
{
    int code = FileMover::WriteUnknown;
    QString text;
    switch (errnoValue) {
    case EEXIST:
    case ENOTEMPTY:
        code = FileMover::WriteFileExists;
        text = QStringLiteral("\u201c%1\u201d couldn\u2019t be saved because an item with the same name already exists.").arg(name);
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        code = FileMover::WriteNoPermission;
        text = QStringLiteral("You don\u2019t have permission to save the file \u201c%1\u201d.").arg(name);
        break;
    case ENOSPC:
    case EDQUOT:
        code = FileMover::WriteOutOfSpace;
        text = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved because there isn\u2019t enough space.").arg(name);
        break;
    case ENOENT:
    case ENOTDIR:
        code = FileMover::NoSuchFile;
        text = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved because the folder doesn\u2019t exist.").arg(name);
        break;
    case ENAMETOOLONG:
        code = FileMover::WriteInvalidFileName;
        text = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved because its name is too long.").arg(name);
        break;
    default:
        text = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved.").arg(name);
        break;
    }
    return Error(FileMover::ErrorDomain, code,
                 {{Error::LocalizedDescriptionKey, text},
                  {Error::LocalizedFailureReasonKey, QString::fromLocal8Bit(std::strerror(errnoValue))},
                  {QStringLiteral("NSPOSIXErrorCode"), errnoValue}});
}

// The mode new files get: 0666 less the process's umask (read without changing it).
mode_t newFileMode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

// Gives `fromName` the name `toName` unless that name is taken; 0 or an errno value. File
// systems without an exclusive rename get a hard link and an unlink, which never replaces
// either; only one without hard links too is left with a look before the rename.
int placeWithoutReplacing(int fromDir, const char *fromName, int toDir, const char *toName)
{
    if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (::linkat(fromDir, fromName, toDir, toName, 0) == 0) {
        ::unlinkat(fromDir, fromName, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    struct stat existing;
    if (::fstatat(toDir, toName, &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDir, fromName, toDir, toName) == 0 ? 0 : errno;
}

int copyContents(int in, int out)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied == 0)
            return 0;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    // Older kernels copy only within one file system: plain reads and writes then.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer + done, size_t(n - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += written;
        }
    }
}

// Copies `source` into a hidden file of the folder, then gives it its name: the name appears
// only with the whole content behind it.
int copyInto(const QByteArray &source, int dir, const QByteArray &name, mode_t mode)
{
    Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return errno;
    QByteArray temporary;
    Descriptor out;
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        temporary = ".ferrow-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        out.reset(::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out && errno != EEXIST)
            return errno;
    }
    if (!out)
        return EEXIST;
    int result = copyContents(in.get(), out.get());
    if (result == 0 && ::fsync(out.get()) != 0)
        result = errno;
    if (::close(out.release()) != 0 && result == 0)
        result = errno;
    if (result == 0)
        result = placeWithoutReplacing(dir, temporary.constData(), dir, name.constData());
    if (result != 0)
        ::unlinkat(dir, temporary.constData(), 0);
    return result;
}

} // namespace

std::optional<Error> FileMover::moveWithoutReplacing(const QString &source, const QString &directory, const QString &name)
{
    Descriptor dir(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return fileError(errno, name);
    return moveWithoutReplacing(source, dir.get(), name);
}

std::optional<Error> FileMover::moveWithoutReplacing(const QString &source, int directoryFd, const QString &name)
{
    if (!Paths::isPlainFileName(name)) {
        return Error(ErrorDomain, WriteInvalidFileName,
                     {{Error::LocalizedDescriptionKey, QStringLiteral("\u201c%1\u201d is not a valid file name.").arg(name)}});
    }
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray leaf = QFile::encodeName(name);
    const mode_t mode = newFileMode();
    // The source lies in a private folder, so its mode can be set before it is visible.
    ::chmod(sourcePath.constData(), mode);
    int result = placeWithoutReplacing(AT_FDCWD, sourcePath.constData(), directoryFd, leaf.constData());
    if (result == EXDEV) {
        result = copyInto(sourcePath, directoryFd, leaf, mode);
        if (result == 0)
            ::unlink(sourcePath.constData());
    }
    if (result != 0)
        return fileError(result, name);
    return std::nullopt;
}

namespace {

std::optional<Error> invalidName(const QString &name)
{
    if (Paths::isPlainFileName(name))
        return std::nullopt;
    return Error(FileMover::ErrorDomain, FileMover::WriteInvalidFileName,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("\u201c%1\u201d is not a valid file name.").arg(name)}});
}

} // namespace

std::optional<Error> FileMover::renameWithoutReplacing(int directoryFd, const QString &from, const QString &to)
{
    if (auto error = invalidName(from))
        return error;
    if (auto error = invalidName(to))
        return error;
    const int result = placeWithoutReplacing(directoryFd, QFile::encodeName(from).constData(), directoryFd,
                                             QFile::encodeName(to).constData());
    if (result != 0)
        return fileError(result, to);
    return std::nullopt;
}

bool FileMover::exists(int directoryFd, const QString &name)
{
    if (!Paths::isPlainFileName(name))
        return false;
    struct stat existing;
    return ::fstatat(directoryFd, QFile::encodeName(name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<Error> FileMover::removeFile(int directoryFd, const QString &name)
{
    if (auto error = invalidName(name))
        return error;
    if (::unlinkat(directoryFd, QFile::encodeName(name).constData(), 0) != 0)
        return fileError(errno, name);
    return std::nullopt;
}

} // namespace ferrow
