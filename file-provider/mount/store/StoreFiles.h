#pragma once

// The file operations of the store of waiting uploads, behind one narrow interface: the store
// makes every change of its folder through it, in an order that a crash or a power loss at any
// point leaves readable (WaitingUploads.h says which), and a test records them and cuts them
// anywhere. Private to the mount library.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

namespace ferrow::provider::mount {

class StoreFiles
{
public:
    virtual ~StoreFiles() = default;

    // What lstat says of a path: it is never followed when it is a link.
    struct Info
    {
        enum class Kind { file, folder, link, other };
        Kind kind = Kind::other;
        quint64 size = 0;
        uid_t owner = 0;
        unsigned mode = 0; // the permission bits
    };
    virtual std::optional<Info> inspect(const QString &path) = 0;
    // A new folder, 0700; false when it could not be made (errno), also when the name is taken.
    virtual bool makeFolder(const QString &path) = 0;
    // The names in a folder, "." and ".." left out.
    virtual std::optional<QStringList> list(const QString &folder) = 0;
    // A regular file's bytes, at most `limit` of them: none when it is no regular file (a link is
    // not followed), cannot be read, or holds more than `limit`.
    virtual std::optional<QByteArray> read(const QString &path, qint64 limit) = 0;
    // A new file (never one that is there, never through a link), 0600, holding `bytes`; with
    // `sync`, they are on the disk when it returns.
    virtual bool create(const QString &path, const QByteArray &bytes, bool sync) = 0;
    // A new file (as create) holding a copy of the regular file `from`, on the disk when it
    // returns.
    virtual bool copy(const QString &from, const QString &to) = 0;
    // The file's bytes on the disk (fdatasync).
    virtual bool syncFile(const QString &path) = 0;
    // The folder's names on the disk (fsync of the folder).
    virtual bool syncFolder(const QString &path) = 0;
    // Everything written on the file system that holds `folder` on the disk (syncfs): every
    // file's bytes and every folder's names.
    virtual bool syncAll(const QString &folder) = 0;
    // Replaces `to` when it is there.
    virtual bool rename(const QString &from, const QString &to) = 0;
    // A second name; never replaces `to` (EEXIST), and fails across file systems (EXDEV).
    virtual bool link(const QString &from, const QString &to) = 0;
    virtual bool remove(const QString &path) = 0;
    // Takes the lock of the file `path` (made when missing) for as long as the descriptor it
    // answers stays open; -1 when it could not, with `elsewhere` true when another holds it.
    virtual int lock(const QString &path, bool *elsewhere) = 0;
    virtual void unlock(int held) = 0;
    // The user the process runs as, whose folders alone are trusted.
    virtual uid_t user() const = 0;
    // The SHA-1 of a regular file's bytes (a link is not followed), in lower-case hexadecimal;
    // none when it cannot be read.
    virtual std::optional<QString> digest(const QString &path) = 0;
    // What names the machine's present boot: bytes written since then and not synced are still
    // in the page cache, whatever became of the process; those of an earlier boot reached the
    // disk or not. Empty when unknown.
    virtual QString boot() = 0;

    // A folder held open for the many reads and looks of the files in it that the store's opening
    // makes (thousands after a tar): each name is then looked up in it alone, not along the whole
    // path. -1 when it is not held; readIn() and inspectIn() then go by the path.
    virtual int holdFolder(const QString &path)
    {
        (void)path;
        return -1;
    }
    virtual void releaseFolder(int held) { (void)held; }
    // read() and inspect() of the file `name` in `folder`, through `held` (holdFolder() of that
    // folder, or -1).
    virtual std::optional<QByteArray> readIn(int held, const QString &folder, const QString &name, qint64 limit)
    {
        (void)held;
        return read(folder + QLatin1Char('/') + name, limit);
    }
    virtual std::optional<Info> inspectIn(int held, const QString &folder, const QString &name)
    {
        (void)held;
        return inspect(folder + QLatin1Char('/') + name);
    }

    // The local disk's.
    static StoreFiles &system();
};

} // namespace ferrow::provider::mount
