// Editors' saves by renaming the original away, through the FUSE mount: vim with its defaults
// (backupcopy=auto, writebackup) and Emacs with its defaults rename `f` to `f~`, write a new `f`,
// and vim removes `f~`. The item keeps its identifier and gets the new contents as its next
// version; the backup holds the old contents, and becomes an item of its own only when it stays.
// The system calls are those strace shows of vim 9.0, and Emacs's as its source makes them (its
// lock is a symbolic link, which the mount refuses; it then writes a file and renames it).
// Skipped where the machine cannot mount.

#include "MountFixture.h"

#include "mount/kernel/EditorSaves.h"
#include "mount/kernel/FuseMount.h"
#include "testing/RecordingUserNotifications.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <future>

using namespace ferrow;
using namespace std::chrono_literals;
using test::encoded;
using test::errnoOf;

namespace {

// The file written anew as editors write it: opened with `flags`, emptied, written, synced and
// closed; 0 or the errno of the call that failed.
int writeAnew(const QByteArray &path, int flags, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0)
        return errno;
    if (::ftruncate(fd, 0) != 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // vim gives the new file the original's mode; what the mount makes of it is not its concern.
    (void)::fchmod(fd, S_IFREG | 0600);
    return errnoOf(::close(fd));
}

} // namespace

class MountSavesTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        auto mount = std::make_unique<provider::FuseMount>(m_host);
        mount->setUserNotifications(m_notices);
        startMount(std::move(mount), QStringLiteral("mount-saves"));
        if (IsSkipped())
            return;
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        ASSERT_FALSE(own.isEmpty());
        m_own = m_folder + QLatin1Char('/') + own;
    }

    QByteArray path(const QString &name) const { return encoded(m_own + QLatin1Char('/') + name); }

    QByteArray readThrough(const QString &name)
    {
        return onThread([this, name] {
            QFile file(QFile::decodeName(path(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        });
    }
    QString identifierThrough(const QString &name)
    {
        return onThread([this, name] {
            char buffer[64];
            const ssize_t length = ::getxattr(path(name).constData(), "user.ferrow.id", buffer, sizeof buffer);
            return length < 0 ? QString() : QString::fromLatin1(buffer, int(length));
        });
    }
    int existsThrough(const QString &name)
    {
        return onThread([this, name] { return errnoOf(::access(path(name).constData(), F_OK)); });
    }

    // The user's own folder on the service: name → id.
    QMap<QString, QString> serviceChildren()
    {
        QMap<QString, QString> children;
        for (const QJsonValue &entry : serviceGet(QStringLiteral("/folders/0/children?offset=0&limit=1000")).value(QStringLiteral("entries")).toArray())
            children.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("id")].toString());
        return children;
    }
    int serviceVersion(const QString &id) { return serviceGet(QStringLiteral("/items/") + id).value(QStringLiteral("version")).toInt(); }
    // Items sent to the trash so far.
    int trashed() { return m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/(files|folders)/[^/]+")); }

    // The polls a while after a save: whatever the mount does with a backup by then is done.
    void pollUntil(const std::function<bool()> &done)
    {
        EXPECT_TRUE(test::waitUntil([&] {
            m_clock->advance(30s);
            return done();
        }, 60s));
    }

    QString m_own; // the user's own folder in the mount
    std::shared_ptr<test::RecordingUserNotifications> m_notices = std::make_shared<test::RecordingUserNotifications>();
};

// vim: rename(f, f~), a new f written and closed, f~ removed. The item stays f with its
// identifier and takes the new contents as its next version; f~ reads the old ones while it is
// there, and nothing goes to the trash.
TEST_F(MountSavesTest, AVimSaveKeepsTheItemAndTrashesNothing)
{
    const QByteArray old = serviceContents(QStringLiteral("101"));
    const int version = serviceVersion(QStringLiteral("101"));
    const int trashedBefore = trashed();
    ASSERT_EQ(readThrough(QStringLiteral("Welcome.txt")), old);
    const QByteArray saved("saved by vim\n");

    const int renamed = onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); });
    ASSERT_EQ(renamed, 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT, saved); }), 0);
    EXPECT_EQ(readThrough(QStringLiteral("Welcome.txt~")), old);
    EXPECT_EQ(identifierThrough(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    ASSERT_EQ(onThread([&] { return errnoOf(::unlink(path(QStringLiteral("Welcome.txt~")).constData())); }), 0);

    EXPECT_EQ(serviceChildren().value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(serviceContents(QStringLiteral("101")), saved);
    EXPECT_EQ(serviceVersion(QStringLiteral("101")), version + 1);
    EXPECT_EQ(readThrough(QStringLiteral("Welcome.txt")), saved);
    EXPECT_EQ(existsThrough(QStringLiteral("Welcome.txt~")), ENOENT);
    // Later polls store no backup either.
    int polls = 0;
    pollUntil([&] { return ++polls == 3; });
    EXPECT_FALSE(serviceChildren().contains(QStringLiteral("Welcome.txt~")));
    EXPECT_EQ(trashed(), trashedBefore);
}

// Emacs: its lock's symbolic link is refused, so it writes the lock as a file under a name of
// its own and renames it there; then rename(f, f~) (without replacing first, and over the backup
// an earlier save left when that fails), a new f written (O_TRUNC) and closed, the lock removed.
// f~ stays: it reads the old contents and is listed, and is stored as an item of its own a poll
// after the save (the earlier backup goes to the trash), while the item keeps f, its identifier
// and the new contents as its next version.
TEST_F(MountSavesTest, EmacsSavesKeepTheItemAndStoreTheBackupApart)
{
    QString earlierBackup;
    for (const char *saved : {"saved by Emacs\n", "saved by Emacs again\n"}) {
        SCOPED_TRACE(saved);
        const QByteArray old = serviceContents(QStringLiteral("101"));
        const int version = serviceVersion(QStringLiteral("101"));
        const int trashedBefore = trashed();

        const int linked = onThread([&] { return errnoOf(::symlink("user@host.1234:1700000000", path(QStringLiteral(".#Welcome.txt")).constData())); });
        EXPECT_EQ(linked, EPERM);
        const int locked = onThread([&] {
            const QByteArray nonce = path(QStringLiteral(".#-emacsAb12Cd"));
            const int fd = ::open(nonce.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno;
            const QByteArray info("user@host.1234:1700000000");
            if (::write(fd, info.constData(), size_t(info.size())) != info.size())
                return errno;
            (void)::fchmod(fd, 0644);
            if (::close(fd) != 0)
                return errno;
            return errnoOf(::renameat2(AT_FDCWD, nonce.constData(), AT_FDCWD, path(QStringLiteral(".#Welcome.txt")).constData(), RENAME_NOREPLACE));
        });
        EXPECT_EQ(locked, 0);
        const int renamed = onThread([&] {
            const QByteArray from = path(QStringLiteral("Welcome.txt"));
            const QByteArray to = path(QStringLiteral("Welcome.txt~"));
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
                return 0;
            return errno == EEXIST ? errnoOf(::rename(from.constData(), to.constData())) : errno;
        });
        ASSERT_EQ(renamed, 0);
        ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT | O_TRUNC, saved); }), 0);
        EXPECT_EQ(onThread([&] { return errnoOf(::unlink(path(QStringLiteral(".#Welcome.txt")).constData())); }), 0);

        EXPECT_EQ(identifierThrough(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
        EXPECT_EQ(serviceChildren().value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
        EXPECT_EQ(serviceContents(QStringLiteral("101")), QByteArray(saved));
        EXPECT_EQ(serviceVersion(QStringLiteral("101")), version + 1);
        EXPECT_EQ(readThrough(QStringLiteral("Welcome.txt~")), old);
        // Listed as it is found, before it is stored.
        EXPECT_TRUE(onThread([this] { return QDir(m_own).entryList(QDir::Files); }).contains(QStringLiteral("Welcome.txt~")));

        // Stored, and the mount's file is that item.
        pollUntil([&] {
            const QString stored = serviceChildren().value(QStringLiteral("Welcome.txt~"));
            return !stored.isEmpty() && stored != earlierBackup && identifierThrough(QStringLiteral("Welcome.txt~")) == stored;
        });
        const QString backup = serviceChildren().value(QStringLiteral("Welcome.txt~"));
        EXPECT_NE(backup, QStringLiteral("101"));
        EXPECT_EQ(serviceContents(backup), old);
        EXPECT_EQ(readThrough(QStringLiteral("Welcome.txt~")), old);
        EXPECT_EQ(serviceChildren().value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
        // The lock, and the earlier backup.
        EXPECT_EQ(trashed(), trashedBefore + (earlierBackup.isEmpty() ? 1 : 2));
        earlierBackup = backup;
    }
}

// A backup still there when the mount stops is stored with the files being written, not lost.
TEST_F(MountSavesTest, ABackupStillThereWhenTheMountStopsIsStored)
{
    const QByteArray old = serviceContents(QStringLiteral("101"));
    const auto uploads = [this] { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/101/s3/multipartupload")); };
    const int before = uploads();
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT | O_TRUNC, "saved\n"); }), 0);
    // The new contents go up once the kernel releases the file, a moment after close()
    // returned; a stop before that keeps them for the next start instead.
    ASSERT_TRUE(test::waitUntil([&] { return uploads() > before; }, Guard));
    m_mount->unmount();

    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(serviceContents(QStringLiteral("101")), QByteArray("saved\n"));
    ASSERT_TRUE(children.contains(QStringLiteral("Welcome.txt~")));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("Welcome.txt~"))), old);
}

// A backup is the mount's own file until it is stored. Another client storing a file of its name
// makes the name theirs, in the mount as on the service: the backup goes under a free name, from
// which it is stored with a notice, and a rename of the name (or its removal) acts on their file,
// as what the listing shows, instead of failing.
TEST_F(MountSavesTest, ABackupWhoseNameAnotherClientTakesGoesUnderAFreeName)
{
    const QByteArray old = serviceContents(QStringLiteral("101"));
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT | O_TRUNC, "saved\n"); }), 0);
    ASSERT_EQ(readThrough(QStringLiteral("Welcome.txt~")), old);
    const QByteArray theirs("another client's file\n");
    const QString other = upload(common::MultiPartUploadParameter::newFile(QStringLiteral("0"), QStringLiteral("Welcome.txt~")), theirs);
    ASSERT_FALSE(other.isEmpty());
    // The mount learns of it from a listing.
    const QStringList listed = onThread([this] { return QDir(m_own).entryList(QDir::Files); });
    EXPECT_TRUE(listed.contains(QStringLiteral("Welcome.txt~"))) << listed.join(QLatin1Char(',')).toStdString();

    EXPECT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt~")).constData(), path(QStringLiteral("theirs.txt")).constData())); }), 0);
    EXPECT_EQ(serviceChildren().value(QStringLiteral("theirs.txt")), other);
    EXPECT_EQ(readThrough(QStringLiteral("theirs.txt")), theirs);
    pollUntil([&] { return !serviceChildren().value(QStringLiteral("Welcome (2).txt~")).isEmpty(); });
    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("Welcome (2).txt~"))), old);
    EXPECT_EQ(readThrough(QStringLiteral("Welcome (2).txt~")), old);
    EXPECT_EQ(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_FALSE(children.contains(QStringLiteral("Welcome.txt~")));
    EXPECT_TRUE(test::waitUntil([&] {
        const auto delivered = m_notices->delivered();
        return std::any_of(delivered.cbegin(), delivered.cend(),
                           [](const UserNotification &notice) { return notice.title == QStringLiteral("Uploaded “Welcome.txt~” as “Welcome (2).txt~”"); });
    }));
}

// The name given up is kept with the contents waiting for their upload: after a restart of the
// mount, the upload's notice still says which name the file had.
TEST_F(MountSavesTest, ABackupThatGaveUpItsNameSaysSoAfterARestart)
{
    const QByteArray old = serviceContents(QStringLiteral("101"));
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT | O_TRUNC, "saved\n"); }), 0);
    ASSERT_FALSE(upload(common::MultiPartUploadParameter::newFile(QStringLiteral("0"), QStringLiteral("Welcome.txt~")), "theirs\n").isEmpty());
    // The backup's creation waits.
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload")).heldUntil(release.get_future().share()));
    // The rename finds the name another client's now.
    EXPECT_TRUE(onThread([this] { return QDir(m_own).entryList(QDir::Files); }).contains(QStringLiteral("Welcome.txt~")));
    EXPECT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt~")).constData(), path(QStringLiteral("theirs.txt")).constData())); }), 0);
    pollUntil([&] { return m_service.faults().appliedCount(held) > 0; });

    m_mount->unmount();
    release.set_value();
    m_service.faults().remove(held);
    mountDomain();
    pollUntil([&] { return !serviceChildren().value(QStringLiteral("Welcome (2).txt~")).isEmpty(); });
    EXPECT_EQ(serviceContents(serviceChildren().value(QStringLiteral("Welcome (2).txt~"))), old);
    EXPECT_TRUE(test::waitUntil([&] {
        const auto delivered = m_notices->delivered();
        return std::any_of(delivered.cbegin(), delivered.cend(),
                           [](const UserNotification &notice) { return notice.title == QStringLiteral("Uploaded “Welcome.txt~” as “Welcome (2).txt~”"); });
    }));
}

// Where the item cannot be taken back (its old contents cannot be fetched, or the service does
// not rename it back), the new file is a new item and the renamed one keeps the backup name:
// the save succeeds and nothing is lost.
TEST_F(MountSavesTest, AnItemThatCannotBeTakenBackLeavesANewItem)
{
    const struct Case
    {
        const char *name;
        const char *method;
        const char *path; // after "/files/<id>"
    } cases[] = {
        {"the old contents cannot be fetched", "GET", "/token"},
        {"the item is not renamed back", "PATCH", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("notes-%1.txt").arg(++n);
        const QString backupName = name + QLatin1Char('~');
        ASSERT_EQ(onThread([&] { return writeAnew(path(name), O_WRONLY | O_CREAT | O_EXCL, "old\n"); }), 0);
        const QString id = serviceChildren().value(name);
        ASSERT_FALSE(id.isEmpty());
        // Made a while ago, not a program's temporary file.
        m_clock->advance(provider::mount::EditorSaves::TemporaryFor + 1s);
        ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(name).constData(), path(backupName).constData())); }), 0);
        const int fault = m_service.faults().add(dev::Fault::on(QLatin1String(c.method), QStringLiteral("/files/") + id + QLatin1String(c.path)).respondWith(403));
        EXPECT_EQ(onThread([&] { return writeAnew(path(name), O_WRONLY | O_CREAT, "new\n"); }), 0);
        EXPECT_GE(m_service.faults().appliedCount(fault), 1);
        m_service.faults().remove(fault);

        const QMap<QString, QString> children = serviceChildren();
        EXPECT_EQ(children.value(backupName), id);
        EXPECT_NE(children.value(name), id);
        EXPECT_EQ(serviceContents(id), QByteArray("old\n"));
        EXPECT_EQ(serviceContents(children.value(name)), QByteArray("new\n"));
        EXPECT_EQ(identifierThrough(backupName), id);
        EXPECT_EQ(readThrough(backupName), QByteArray("old\n"));
        EXPECT_EQ(readThrough(name), QByteArray("new\n"));
    }
}

// Only soon after: a file made under the name later than EditorSaves::TakeBackWithin after the
// rename is a file of its own, and the renamed item keeps its new name.
TEST_F(MountSavesTest, ANewFileUnderTheNameLaterIsANewItem)
{
    const QByteArray old = serviceContents(QStringLiteral("101"));
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.old")).constData())); }), 0);
    m_clock->advance(provider::mount::EditorSaves::TakeBackWithin + 1s);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT, "a new file\n"); }), 0);

    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(children.value(QStringLiteral("Welcome.old")), QStringLiteral("101"));
    EXPECT_NE(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_FALSE(children.value(QStringLiteral("Welcome.txt")).isEmpty());
    EXPECT_EQ(serviceContents(QStringLiteral("101")), old);
    EXPECT_EQ(identifierThrough(QStringLiteral("Welcome.old")), QStringLiteral("101"));
}

// A file renamed away that another client gives new contents before a new file takes the name
// it left stays theirs: the new file is an item of its own, and their contents stay current.
TEST_F(MountSavesTest, AnItemAnotherClientChangedSinceItWentAwayIsNotTakenBack)
{
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); }), 0);
    const QByteArray theirs("stored by another client\n");
    ASSERT_FALSE(upload(common::MultiPartUploadParameter::newContents(QStringLiteral("101")), theirs).isEmpty());
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT, "saved\n"); }), 0);

    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(children.value(QStringLiteral("Welcome.txt~")), QStringLiteral("101"));
    EXPECT_NE(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_FALSE(children.value(QStringLiteral("Welcome.txt")).isEmpty());
    EXPECT_EQ(serviceContents(QStringLiteral("101")), theirs);
}

// A file copied into the mount and edited with vim within a minute: vim reads the file, then
// saves it by the rename. The file was closed and opened again, so it is the user's file, not a
// program's lock or partial file renamed into place: the save keeps its item.
TEST_F(MountSavesTest, AFileCopiedInAndSavedByVimWithinAMinuteKeepsItsItem)
{
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("copied.txt")), O_WRONLY | O_CREAT | O_EXCL, "copied\n"); }), 0);
    const QString id = serviceChildren().value(QStringLiteral("copied.txt"));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(readThrough(QStringLiteral("copied.txt")), QByteArray("copied\n"));
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("copied.txt")).constData(), path(QStringLiteral("copied.txt~")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("copied.txt")), O_WRONLY | O_CREAT, "edited\n"); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::unlink(path(QStringLiteral("copied.txt~")).constData())); }), 0);

    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(children.value(QStringLiteral("copied.txt")), id);
    EXPECT_FALSE(children.contains(QStringLiteral("copied.txt~")));
    EXPECT_EQ(serviceContents(id), QByteArray("edited\n"));
    EXPECT_EQ(identifierThrough(QStringLiteral("copied.txt")), id);
}

// A program's temporary file renamed into place and made again under its name (git's locks
// with O_EXCL, a script's "tmp" without) is a new file each time: the name it left is not taken
// back, and the file put in place keeps its item.
TEST_F(MountSavesTest, ATemporaryFileRenamedIntoPlaceIsNotTakenBack)
{
    for (const int exclusive : {O_EXCL, 0}) {
        SCOPED_TRACE(exclusive ? "O_EXCL" : "without O_EXCL");
        const QString target = exclusive ? QStringLiteral("config") : QStringLiteral("result.txt");
        const QString temporary = target + QStringLiteral(".tmp");
        QString placed;
        for (const char *contents : {"first\n", "second\n"}) {
            ASSERT_EQ(onThread([&] { return writeAnew(path(temporary), O_WRONLY | O_CREAT | exclusive, contents); }), 0);
            ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(temporary).constData(), path(target).constData())); }), 0);
            if (placed.isEmpty())
                placed = serviceChildren().value(target);
        }
        const QMap<QString, QString> children = serviceChildren();
        EXPECT_EQ(children.value(target), placed);
        EXPECT_FALSE(children.contains(temporary));
        EXPECT_EQ(serviceContents(placed), QByteArray("second\n"));
        EXPECT_EQ(readThrough(target), QByteArray("second\n"));
    }
}

// A stored file renamed away, its name taken at once by a new file with O_EXCL, and that one
// saved as an editor saves it: the file saved is not the one renamed away first, which stays
// under the name it went to, with its item and contents.
TEST_F(MountSavesTest, AFileRenamedAwayIsNotTakenBackOnceAnotherTookItsName)
{
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("moved.txt")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT | O_EXCL, "another\n"); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT, "saved\n"); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::unlink(path(QStringLiteral("Welcome.txt~")).constData())); }), 0);

    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(children.value(QStringLiteral("moved.txt")), QStringLiteral("101"));
    EXPECT_EQ(identifierThrough(QStringLiteral("moved.txt")), QStringLiteral("101"));
    EXPECT_NE(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(readThrough(QStringLiteral("Welcome.txt")), QByteArray("saved\n"));
}

// A file committed by a rename over a stored one (a save's temporary file) stands for the stored
// item: an editor's save of it moments later keeps that item, as it would any other's.
TEST_F(MountSavesTest, AFileRenamedIntoPlaceIsTheItemItReplacedForTheNextSave)
{
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.tmp")), O_WRONLY | O_CREAT | O_EXCL, "placed\n"); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.tmp")).constData(), path(QStringLiteral("Welcome.txt")).constData())); }), 0);
    // (A new file stored already goes to the trash once its contents are the item's.)
    settleUploads();
    const int trashedBefore = trashed();
    ASSERT_EQ(onThread([&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Welcome.txt~")).constData())); }), 0);
    ASSERT_EQ(onThread([&] { return writeAnew(path(QStringLiteral("Welcome.txt")), O_WRONLY | O_CREAT, "saved\n"); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::unlink(path(QStringLiteral("Welcome.txt~")).constData())); }), 0);

    settleUploads();
    EXPECT_EQ(serviceChildren().value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(identifierThrough(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(serviceContents(QStringLiteral("101")), QByteArray("saved\n"));
    EXPECT_EQ(trashed(), trashedBefore);
}

// vim itself, with the defaults a user without a vimrc gets (defaults.vim: backupcopy=auto,
// writebackup), its home private. 'backupskip' is emptied only because the test's mount may lie
// below /tmp, which vim's default skips; a mount in the home is not skipped.
TEST_F(MountSavesTest, VimWithItsDefaultsKeepsTheItem)
{
    const QString vim = QStandardPaths::findExecutable(QStringLiteral("vim"));
    if (vim.isEmpty())
        FERROW_SKIP_OR_FAIL_WITHOUT("vim is not installed (scripts/setup installs it)");
    const QByteArray old = serviceContents(QStringLiteral("101"));
    const int version = serviceVersion(QStringLiteral("101"));
    const QString home = test::scratchDir(QStringLiteral("vim-home"));
    const auto [status, errors] = onThread([&] {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_own);
        process.start(vim, {QStringLiteral("-u"), QStringLiteral("DEFAULTS"), QStringLiteral("-es"), QStringLiteral("-c"), QStringLiteral("set backupskip="),
                            QStringLiteral("-c"), QStringLiteral("$put ='edited in vim'"), QStringLiteral("-c"), QStringLiteral("wq"), QStringLiteral("Welcome.txt")});
        const bool ended = process.waitForFinished(ferrow::test::scaledMs(60'000)) && process.exitStatus() == QProcess::NormalExit;
        return std::make_pair(ended ? process.exitCode() : -1, QString::fromLocal8Bit(process.readAllStandardError()));
    });
    ASSERT_EQ(status, 0) << errors.toStdString();

    const QByteArray saved = serviceContents(QStringLiteral("101"));
    EXPECT_TRUE(saved.startsWith(old.trimmed()) && saved.endsWith("\nedited in vim\n")) << saved.toStdString();
    const QMap<QString, QString> children = serviceChildren();
    EXPECT_EQ(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(serviceVersion(QStringLiteral("101")), version + 1);
    EXPECT_EQ(identifierThrough(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(readThrough(QStringLiteral("Welcome.txt")), saved);
    for (const QString &name : children.keys())
        EXPECT_FALSE(name.startsWith(QStringLiteral("Welcome.txt~"))) << name.toStdString();
}

// Short-lived files removed before their last close never go up and leave nothing in the trash,
// and their descriptors go on working as on a disk: SQLite's temporary files (removed at once,
// then written, read and truncated), an empty lock, a journal removed before its close. A stored
// file removed while open for writing goes to the trash once, and its later bytes nowhere.
// Files closed before they are removed (vim's 4913 and swap files, Emacs's lock) are stored at
// their close, which answers only once they are.
TEST_F(MountSavesTest, FilesRemovedBeforeTheirCloseNeverGoUp)
{
    const QByteArray bytes(64 * 1024, 'j');
    const auto uploads = [this] { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/.*s3/multipartupload")); };
    const struct Case
    {
        const char *name;
        bool stored; // made and closed first, so that the service has it
        bool removedAtOnce; // removed before anything is written
        bool used; // written, read back and truncated after its removal
    } cases[] = {
        {"a scratch file removed at once", false, true, true},
        {"an empty lock", false, true, false},
        {"a journal removed before its close", false, false, true},
        {"a stored file removed while written", true, false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("short-lived-%1").arg(++n);
        const QByteArray file = path(name);
        if (c.stored) {
            ASSERT_EQ(onThread([&] { return writeAnew(file, O_WRONLY | O_CREAT | O_EXCL, "stored\n"); }), 0);
            settleUploads(); // on the service before it is written again
        }
        const int uploadsBefore = uploads();
        const int trashedBefore = trashed();
        const int failed = onThread([&] {
            const int fd = ::open(file.constData(), O_RDWR | (c.stored ? 0 : O_CREAT | O_EXCL), 0600);
            if (fd < 0)
                return errno;
            const auto fail = [fd](int error) {
                ::close(fd);
                return error;
            };
            if (c.removedAtOnce && ::unlink(file.constData()) != 0)
                return fail(errno);
            if (c.used) {
                if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size() || ::fsync(fd) != 0)
                    return fail(errno);
                if (!c.removedAtOnce && ::unlink(file.constData()) != 0)
                    return fail(errno);
                QByteArray back(bytes.size(), '\0');
                if (::pwrite(fd, "tail", 4, bytes.size()) != 4 || ::pread(fd, back.data(), size_t(back.size()), 0) != back.size())
                    return fail(errno);
                if (back != bytes)
                    return fail(EBADMSG);
                struct stat st;
                if (::ftruncate(fd, 1000) != 0 || ::fstat(fd, &st) != 0)
                    return fail(errno);
                if (st.st_size != 1000)
                    return fail(ERANGE);
            }
            return errnoOf(::close(fd));
        });
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(existsThrough(name), ENOENT);
        EXPECT_FALSE(serviceChildren().contains(name));
        EXPECT_EQ(uploads(), uploadsBefore);
        EXPECT_EQ(trashed(), trashedBefore + (c.stored ? 1 : 0));
    }
}
