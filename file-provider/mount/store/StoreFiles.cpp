/*
 * Carries out the store's file operations through Linux system calls, answering failure as false,
 * -1 or an empty optional. Paths are converted to the local file name encoding on the way in, and
 * the two bounded reads, by path or through a held folder, end in one checked routine. The single
 * object has no fields, so the threads that open the store side by side share nothing here but the
 * cached boot identifier. Lasting through a power loss depends on the caller's order: a file's
 * bytes are synced first, then the folder that names it.
 */
#include "StoreFiles.h"

#include <QFile>

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace ferrow::provider::mount {

namespace {

// Callers pass constData() of this temporary straight to a system call. It lives until that full
// expression ends, so the pointer must not be kept beyond it.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A write may take fewer bytes than offered, so the rest is offered again: with 4 of 10 taken,
// `data` moves on by 4 and `size` becomes 6. After false, part of the data may be in the file,
// which is why both callers unlink it.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Closes keeping the errno of what failed before.
void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

class SystemStoreFiles final : public StoreFiles
{
public:
    std::optional<Info> inspect(const QString &path) override
    {
        struct stat status;
        if (::lstat(encoded(path).constData(), &status) != 0)
            return std::nullopt;
        return infoOf(status);
    }

    std::optional<Info> inspectIn(int held, const QString &folder, const QString &name) override
    {
        if (held < 0)
            return inspect(folder + QLatin1Char('/') + name);
        struct stat status;
        // Without this flag a link would be reported as what it points to, unlike in inspect().
        if (::fstatat(held, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return infoOf(status);
    }

    static Info infoOf(const struct stat &status)
    {
        Info info;
        info.kind = S_ISREG(status.st_mode) ? Info::Kind::file
            : S_ISDIR(status.st_mode)       ? Info::Kind::folder
            : S_ISLNK(status.st_mode)       ? Info::Kind::link
                                            : Info::Kind::other;
        info.size = quint64(status.st_size);
        info.owner = status.st_uid;
        // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
        // 0644. trustFolder() tests the result against 0077 or 0022.
        info.mode = unsigned(status.st_mode) & 07777u;
        return info;
    }

    bool makeFolder(const QString &path) override { return ::mkdir(encoded(path).constData(), 0700) == 0; }

    std::optional<QStringList> list(const QString &folder) override
    {
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        // On success the stream owns the descriptor and closedir() closes both; only after a
        // failure is it still ours to close.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        QStringList names;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(QFile::decodeName(name));
        }
        ::closedir(dir);
        return names;
    }

    std::optional<QByteArray> read(const QString &path, qint64 limit) override
    {
        // Opening a FIFO that has no writer would block without O_NONBLOCK; readOpened() then
        // turns it away as no regular file.
        return readOpened(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), limit);
    }

    int holdFolder(const QString &path) override
    {
        // An O_PATH descriptor cannot be read from. It serves only as the starting point for
        // openat() and fstatat().
        return ::open(encoded(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    void releaseFolder(int held) override
    {
        if (held >= 0)
            ::close(held);
    }

    std::optional<QByteArray> readIn(int held, const QString &folder, const QString &name, qint64 limit) override
    {
        if (held < 0)
            return read(folder + QLatin1Char('/') + name, limit);
        return readOpened(::openat(held, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), limit);
    }

    // The bytes of the file open at `fd` (closed here), as read() answers them.
    static std::optional<QByteArray> readOpened(int fd, qint64 limit)
    {
        if (fd < 0)
            return std::nullopt;
        struct stat status;
        // The size is tested before the buffer is made, so a huge file costs no memory. A file of
        // exactly `limit` bytes passes.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit) {
            ::close(fd);
            return std::nullopt;
        }
        QByteArray bytes;
        bytes.resize(qsizetype(status.st_size));
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        // What is there past the size it had (a writer still at it) is not read.
        char more = 0;
        const bool longer = ::read(fd, &more, 1) > 0;
        ::close(fd);
        // A file that grew gives no answer at all, rather than its front part.
        if (longer)
            return std::nullopt;
        // A file cut shorter after fstat() fills less than was set aside: with 100 bytes expected
        // and 60 read, the last 40 are dropped.
        bytes.truncate(qsizetype(done));
        return bytes;
    }

    // `sync` covers the bytes only; the new name is on the disk once syncFolder() has run on its
    // folder.
    bool create(const QString &path, const QByteArray &bytes, bool sync) override
    {
        const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        if (!writeAll(fd, bytes.constData(), bytes.size()) || (sync && ::fdatasync(fd) != 0)) {
            closeKeepingErrno(fd);
            ::unlink(encoded(path).constData());
            return false;
        }
        // close() can report a write error that was held back until then, so its result counts
        // too.
        return ::close(fd) == 0;
    }

    bool copy(const QString &from, const QString &to) override
    {
        const int in = ::open(encoded(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return false;
        struct stat status;
        if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(in);
            // fstat() may have succeeded on something that is no regular file, which sets no
            // errno; the caller gets a definite one.
            errno = EINVAL;
            return false;
        }
        const int out = ::open(encoded(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            closeKeepingErrno(in);
            return false;
        }
        bool copied = true;
        for (;;) {
            // With null offsets the kernel moves both files' own positions, so the next pass, or
            // the buffer below, goes on where this one ended. A call copies at most 1 GiB: a file
            // of 2.5 GiB takes at least three, and one more that answers 0.
            const ssize_t sent = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (sent == 0)
                break;
            if (sent > 0)
                continue;
            if (errno == EINTR)
                continue;
            // These errors mean that the kernel cannot copy this way here. Others, such as a full
            // disk, end the copy.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                copied = false;
                break;
            }
            // Not between these file systems: through a buffer, from where it stopped.
            char buffer[1 << 16];
            for (;;) {
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    copied = false;
                if (got <= 0)
                    break;
                if (!writeAll(out, buffer, got)) {
                    copied = false;
                    break;
                }
            }
            break;
        }
        // Skipped when the copy already failed, since the file is then removed anyway.
        copied = copied && ::fdatasync(out) == 0;
        closeKeepingErrno(in);
        if (!copied) {
            closeKeepingErrno(out);
            ::unlink(encoded(to).constData());
            return false;
        }
        return ::close(out) == 0;
    }

    bool syncFile(const QString &path) override { return syncPath(path, false); }
    bool syncFolder(const QString &path) override { return syncPath(path, true); }

    // stop() writes its mark only after this succeeds, because the next opening takes the mark as
    // leave not to compare digests.
    bool syncAll(const QString &folder) override
    {
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::syncfs(fd) == 0;
        closeKeepingErrno(fd);
        return synced;
    }

    bool rename(const QString &from, const QString &to) override
    {
        return ::rename(encoded(from).constData(), encoded(to).constData()) == 0;
    }

    // keepAside() counts on the refusal of a taken name to go on to the next one, from "a.txt" to
    // "a (2).txt".
    bool link(const QString &from, const QString &to) override
    {
        return ::link(encoded(from).constData(), encoded(to).constData()) == 0;
    }

    bool remove(const QString &path) override { return ::unlink(encoded(path).constData()) == 0; }

    int lock(const QString &path, bool *elsewhere) override
    {
        *elsewhere = false;
        const int held = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (held < 0)
            return -1;
        // The lock belongs to this opening of the file, so a second lock() is refused even within
        // the same process. The kernel drops it when the process ends: a lock file left by a crash
        // blocks nobody.
        if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
            *elsewhere = errno == EWOULDBLOCK;
            closeKeepingErrno(held);
            return -1;
        }
        return held;
    }

    // The file itself stays. Were it removed, two processes could each lock a different file under
    // the same name.
    void unlock(int held) override { ::close(held); }

    uid_t user() const override { return ::geteuid(); }

    // Read in pieces of 1 MiB, so memory does not grow with the file.
    std::optional<QString> digest(const QString &path) override
    {
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
        struct stat status;
        // The order matters: the context is tested for null before it is initialised. If any step
        // fails, the buffer stays empty and the loop never runs.
        bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && sha1 && EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) == 1;
        std::vector<char> buffer(read ? 1 << 20 : 0);
        while (read) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Only the end of the file counts as success; after a read error no digest of a
                // part is given.
                read = got == 0;
                break;
            }
            read = EVP_DigestUpdate(sha1.get(), buffer.data(), size_t(got)) == 1;
        }
        closeKeepingErrno(fd);
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!read || EVP_DigestFinal_ex(sha1.get(), value, &length) != 1)
            return std::nullopt;
        // The 20 bytes become 40 characters, which the store's opening compares as text with the
        // entry's SHA-1. An empty file has a digest too.
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex());
    }

    QString boot() override
    {
        // Read once, by the first caller, and kept for the life of the process, an empty result
        // included. With an empty one, open() cannot count any contents as written in this boot.
        static const QString id = [] {
            QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
            return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
        }();
        return id;
    }

private:
    static bool syncPath(const QString &path, bool folder)
    {
        const int fd = ::open(encoded(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        // fdatasync() leaves out metadata that reading the bytes back does not need, such as
        // times; a folder gets the full fsync().
        const bool synced = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
        closeKeepingErrno(fd);
        return synced;
    }
};

} // namespace

StoreFiles &StoreFiles::system()
{
    // Made at the first call, which the language keeps to one thread even when several arrive
    // together.
    static SystemStoreFiles files;
    return files;
}

} // namespace ferrow::provider::mount
