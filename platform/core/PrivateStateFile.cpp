/*
 * Reads, replaces and removes one small file under a lock on its folder, so that a crash leaves
 * the old content or the new. An operation first opens a Folder, which checks and locks the
 * directory and hands out its descriptor; the file calls are made relative to that descriptor, so
 * they stay in the checked folder even if its path is changed meanwhile. replaceIn() and
 * removeIn() rely on their caller holding the lock, which goes when the Folder is destroyed.
 * Changes to the file go through FileOperations, while reading and the folder checks call the
 * system directly.
 */
#include "PrivateStateFile.h"

#include "Paths.h"
#include "SecureFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrow {

const QString PrivateStateFile::ErrorDomain = QStringLiteral("ferrow.PrivateStateFileErrorDomain");

namespace {

// Turns the "-1 and errno" convention into returned values, so that replaceIn() can clean up with
// further calls without losing the first failure. It has no state, which lets system() share one
// instance.
class SystemFileOperations : public FileOperations
{
public:
    int create(int folder, const QString &name) override
    {
        // O_EXCL makes a name that is already there, a link included, fail with EEXIST;
        // replaceIn() depends on that code to notice a leftover. The mode is given at creation, so
        // the file is never open to others, even briefly.
        const int descriptor = ::openat(folder, name.toLocal8Bit().constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        return descriptor >= 0 ? descriptor : -errno;
    }
    int write(int descriptor, const QByteArray &bytes) override
    {
        return SecureFile::writeAll(descriptor, bytes.constData(), bytes.size());
    }
    int sync(int descriptor) override { return ::fsync(descriptor) == 0 ? 0 : errno; }
    int close(int descriptor) override { return ::close(descriptor) == 0 ? 0 : errno; }
    int rename(int folder, const QString &from, const QString &to) override
    {
        return ::renameat(folder, from.toLocal8Bit().constData(), folder, to.toLocal8Bit().constData()) == 0 ? 0 : errno;
    }
    int remove(int folder, const QString &name) override
    {
        return ::unlinkat(folder, name.toLocal8Bit().constData(), 0) == 0 ? 0 : errno;
    }
};

Error stateError(const QString &path, const QString &what, int code)
{
    // The three texts are filled in by one arg() call, so a "%2" inside a path is left as it is.
    return Error(PrivateStateFile::ErrorDomain, code,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("%1: %2 (%3)").arg(path, what, QString::fromLocal8Bit(std::strerror(code)))}});
}

} // namespace

std::shared_ptr<FileOperations> FileOperations::system()
{
    static const auto operations = std::make_shared<SystemFileOperations>();
    return operations;
}

// The open folder, checked to be the user's own, held locked while this lives.
class PrivateStateFile::Folder
{
public:
    // `read` creates nothing and shares the lock with other readers; `write` makes missing folders
    // and holds the lock alone.
    enum class Use { read, write };

    // On failure m_fd is -1 and m_error is set, so callers test descriptor() before anything else.
    // The order matters: the folder is opened, then checked, then locked, and all later work uses
    // that same descriptor.
    Folder(const QString &path, Use use)
    {
        const QFileInfo info(path);
        const QString parent = info.absolutePath();
        const QByteArray name = info.fileName().toLocal8Bit();
        // ensureDirectory() answers only true or false, so EACCES is supplied as the code.
        if (use == Use::write && !Paths::ensureDirectory(parent)) {
            m_error = stateError(parent, QStringLiteral("the folder cannot be made"), EACCES);
            return;
        }
        // The parent is the one the user named (a state home that is a link is theirs to make).
        const int above = ::open(parent.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (above < 0) {
            m_missing = errno == ENOENT;
            m_error = stateError(parent, QStringLiteral("the folder cannot be opened"), errno);
            return;
        }
        // EEXIST is the usual case after the first write. What the existing entry really is gets
        // settled by the openat() and fstat() below.
        if (use == Use::write && ::mkdirat(above, name.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            m_error = stateError(path, QStringLiteral("the folder cannot be made"), errno);
            ::close(above);
            return;
        }
        m_fd = ::openat(above, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept because the close() that follows may overwrite errno.
        const int openError = errno;
        ::close(above);
        if (m_fd < 0) {
            m_missing = openError == ENOENT;
            m_error = stateError(path, QStringLiteral("the folder cannot be opened (a link or no folder?)"), openError);
            return;
        }
        // Asked of the open descriptor rather than the path, so the folder that is checked is the
        // one that is used.
        struct stat status = {};
        if (::fstat(m_fd, &status) != 0 || status.st_uid != ::geteuid()) {
            m_error = stateError(path, QStringLiteral("the folder is not this user's own"), EPERM);
            release();
            return;
        }
        // The user's own folder, open to others: nobody else's files are trusted in it anyway
        // (see read()); it is narrowed before anything is written.
        if ((status.st_mode & 07777) != S_IRWXU && ::fchmod(m_fd, S_IRWXU) != 0) {
            m_error = stateError(path, QStringLiteral("the folder cannot be made private"), errno);
            release();
            return;
        }
        // Waits until other holders let go. An flock belongs to the open descriptor, so two
        // Folders in one process exclude each other just as two programs do.
        if (::flock(m_fd, use == Use::write ? LOCK_EX : LOCK_SH) != 0) {
            m_error = stateError(path, QStringLiteral("the folder cannot be locked"), errno);
            release();
        }
    }
    ~Folder() { release(); }
    // A copy would close the same descriptor a second time.
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    int descriptor() const { return m_fd; }
    const std::optional<Error> &error() const { return m_error; }
    bool isMissing() const { return m_missing; }

private:
    void release()
    {
        // Runs from the constructor's failure paths and again from the destructor; resetting m_fd
        // makes the second run do nothing.
        if (m_fd >= 0)
            ::close(m_fd); // also lets go of the lock
        m_fd = -1;
    }

    int m_fd = -1;
    // Set only when the parent or the folder does not exist, which read() treats as "no file"
    // rather than as a failure.
    bool m_missing = false;
    std::optional<Error> m_error;
};

PrivateStateFile::PrivateStateFile(QString folder, QString name, std::shared_ptr<FileOperations> operations)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_operations(std::move(operations))
{
}

QString PrivateStateFile::path() const
{
    return m_folder + QLatin1Char('/') + m_name;
}

namespace {

// The file's bytes when it is the user's own regular file, none when there is none.
std::optional<QByteArray> readIn(int folder, const QString &name, const QString &path, std::optional<Error> *error)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; the regular-file check
    // below then refuses it.
    const int descriptor = ::openat(folder, name.toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        // A missing file leaves `error` untouched. change() uses that to tell "no file yet", which
        // may be edited, from "unreadable", which may not.
        if (errno != ENOENT && error)
            *error = stateError(path, QStringLiteral("the file cannot be opened"), errno);
        return std::nullopt;
    }
    struct stat status = {};
    // Any group or other permission refuses the file: 0640 & 077 is 040, while 0600 gives 0.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 077) != 0) {
        ::close(descriptor);
        if (error)
            *error = stateError(path, QStringLiteral("not a file of this user's only"), EPERM);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        // Reads until 0 marks the end, since one call may return less than asked for; a call
        // interrupted by a signal is repeated.
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int readError = errno;
            ::close(descriptor);
            if (error)
                *error = stateError(path, QStringLiteral("the file cannot be read"), readError);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(descriptor);
    return bytes;
}

} // namespace

std::optional<QByteArray> PrivateStateFile::read(std::optional<Error> *error) const
{
    // `error` is written only on failure and never cleared, so pass an empty optional.
    Folder folder(m_folder, Folder::Use::read);
    if (folder.descriptor() < 0) {
        if (!folder.isMissing() && error)
            *error = folder.error();
        return std::nullopt;
    }
    return readIn(folder.descriptor(), m_name, path(), error);
}

std::optional<Error> PrivateStateFile::replace(const QByteArray &bytes)
{
    Folder folder(m_folder, Folder::Use::write);
    if (folder.descriptor() < 0)
        return folder.error();
    return replaceIn(folder, bytes);
}

std::optional<Error> PrivateStateFile::remove()
{
    // Opening for writing takes the exclusive lock, and also makes the folder when it is missing.
    Folder folder(m_folder, Folder::Use::write);
    if (folder.descriptor() < 0)
        return folder.isMissing() ? std::nullopt : folder.error();
    return removeIn(folder);
}

std::optional<Error> PrivateStateFile::change(
    const std::function<std::optional<QByteArray>(const std::optional<QByteArray> &)> &edit)
{
    Folder folder(m_folder, Folder::Use::write);
    if (folder.descriptor() < 0)
        return folder.error();
    std::optional<Error> error;
    const std::optional<QByteArray> now = readIn(folder.descriptor(), m_name, path(), &error);
    if (error)
        return error;
    // `edit` runs with the folder locked. It must not use this file through another call, because
    // that would open a second Folder and wait for the lock held here. An empty byte array is
    // still content and writes an empty file; only nullopt removes.
    const std::optional<QByteArray> next = edit(now);
    if (next)
        return replaceIn(folder, *next);
    return now ? removeIn(folder) : std::nullopt;
}

std::optional<Error> PrivateStateFile::replaceIn(Folder &folder, const QByteArray &bytes)
{
    const int at = folder.descriptor();
    // Under the folder's lock nobody else writes: a new file that is there was left by a write
    // that never reached its rename, and never was the file.
    const QString temporary = m_name + QStringLiteral(".new");
    int descriptor = m_operations->create(at, temporary);
    if (descriptor == -EEXIST) {
        if (const int failed = m_operations->remove(at, temporary))
            return stateError(path(), QStringLiteral("a file left by an unfinished write cannot be removed"), failed);
        descriptor = m_operations->create(at, temporary);
    }
    if (descriptor < 0)
        return stateError(path(), QStringLiteral("the new file cannot be made"), -descriptor);
    int failed = m_operations->write(descriptor, bytes);
    if (!failed)
        failed = m_operations->sync(descriptor);
    // Closed even after a failed write or sync, so the descriptor does not leak. The first failure
    // is the one reported, and a failing close counts too because it can be where a write error
    // surfaces.
    const int closed = m_operations->close(descriptor);
    if (!failed)
        failed = closed;
    if (failed) {
        // The real file has not been touched yet, so dropping the new one leaves the old content
        // in force.
        m_operations->remove(at, temporary);
        return stateError(path(), QStringLiteral("the new file cannot be written"), failed);
    }
    // The data is on disk before the name points at it, and the name is on disk before we answer.
    if ((failed = m_operations->rename(at, temporary, m_name))) {
        m_operations->remove(at, temporary);
        return stateError(path(), QStringLiteral("the file cannot be replaced"), failed);
    }
    // The rename has already happened: an error from here means the new content is in place but
    // may not survive a power loss, not that the old content is back.
    if ((failed = m_operations->sync(at)))
        return stateError(path(), QStringLiteral("the folder cannot be synced"), failed);
    return std::nullopt;
}

std::optional<Error> PrivateStateFile::removeIn(Folder &folder)
{
    const int at = folder.descriptor();
    const int failed = m_operations->remove(at, m_name);
    // Nothing was there, so the folder's names did not change and need no sync.
    if (failed == ENOENT)
        return std::nullopt;
    if (failed)
        return stateError(path(), QStringLiteral("the file cannot be removed"), failed);
    if (const int unsynced = m_operations->sync(at))
        return stateError(path(), QStringLiteral("the folder cannot be synced"), unsynced);
    return std::nullopt;
}

} // namespace ferrow
