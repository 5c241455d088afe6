// Attributes set through the FUSE mount: times a program sets on a closed or open file (and the
// time the service stores), rsync -a twice without an upload, modes (chmod +x runs a script),
// what the mount's record keeps across a remount and what it ignores, and names too long for an
// entry. Through a real mount on the local service; skipped where the machine cannot mount.

#include "MountFixture.h"

#include "extension/FerrowItem.h"
#include "mount/kernel/FuseMount.h"
#include "mount/store/MountRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ferrow;
using provider::FuseMount;
using namespace std::chrono_literals;

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

int errnoOf(int result)
{
    return result < 0 ? errno : 0;
}

// A time no upload has: 2020-01-02 03:04:05.123456789 UTC.
constexpr timespec SetTime{1577934245, 123456789};

struct Ran
{
    int status = -1;
    QByteArray output;
    QString errors;
};

} // namespace

class MountAttributesTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        startMount(std::make_unique<FuseMount>(m_host), QStringLiteral("mount-attributes"));
        if (IsSkipped())
            return;
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        ASSERT_FALSE(own.isEmpty());
        m_own = QLatin1Char('/') + own;
    }

    // Unmounts and mounts the domain again, as a new run of the program would.
    void remount()
    {
        m_mount->unmount();
        mountDomain();
    }

    QString at(const QString &relative) const { return m_folder + m_own + relative; }

    Ran run(const QString &program, const QStringList &arguments)
    {
        return onThread([program, arguments] {
            QProcess process;
            process.start(program, arguments);
            Ran ran;
            if (process.waitForFinished(ferrow::test::scaledMs(110'000)) && process.exitStatus() == QProcess::NormalExit)
                ran.status = process.exitCode();
            ran.output = process.readAllStandardOutput();
            ran.errors = QString::fromLocal8Bit(process.readAllStandardError());
            return ran;
        });
    }

    // Writes a file through the mount; 0 or the errno of the first call that failed.
    int put(const QString &relative, const QByteArray &bytes)
    {
        const QByteArray path = encoded(at(relative));
        return onThread([path, bytes] {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return errno;
            const int wrote = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() ? 0 : errno;
            const int closed = errnoOf(::close(fd));
            return wrote != 0 ? wrote : closed;
        });
    }

    struct stat statOf(const QString &relative, int *error = nullptr)
    {
        const QByteArray path = encoded(at(relative));
        return onThread([path, error] {
            struct stat st;
            std::memset(&st, 0, sizeof st);
            const int result = errnoOf(::stat(path.constData(), &st));
            if (error)
                *error = result;
            return st;
        });
    }

    // A folder made by the web pages (the change feed tells the mount); its identifier.
    QString webFolder(const QString &parent, const QString &name)
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}};
        const QJsonObject body{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), name},
                               {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}};
        const auto answer = client.Post("/folders", headers, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        return answer && answer->status / 100 == 2
                   ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("id")).toString()
                   : QString();
    }

    int uploadsStarted() { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/.*s3/multipartupload")); }

    QString recordPath()
    {
        const auto temporary = m_host->manager()->temporaryDirectory();
        return temporary ? QFileInfo(*temporary).path() + QLatin1Char('/') + provider::mount::MountRecord::FileName : QString();
    }

    QString m_own;
};

// touch -d and tar -x's way (utimensat by path on a closed file) keep the time set on a file
// already stored, also across a remount; the service's contents stay as they were. cp -p sets
// it on the open file.
TEST_F(MountAttributesTest, ATimeSetOnAClosedFileStaysAcrossARemount)
{
    QTemporaryDir sources;
    QFile source(sources.filePath(QStringLiteral("source.txt")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("from a disk\n");
    source.close();
    const timespec sourceTimes[2] = {SetTime, SetTime};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded(source.fileName()).constData(), sourceTimes, 0), 0);
    Ran ran = run(QStringLiteral("tar"), {QStringLiteral("-C"), sources.path(), QStringLiteral("-cf"), sources.filePath(QStringLiteral("a.tar")),
                                          QStringLiteral("source.txt")});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    ran = run(QStringLiteral("tar"), {QStringLiteral("-C"), at(QString()), QStringLiteral("-xf"), sources.filePath(QStringLiteral("a.tar"))});
    EXPECT_EQ(ran.status, 0) << ran.errors.toStdString();
    ran = run(QStringLiteral("cp"), {QStringLiteral("-p"), source.fileName(), at(QStringLiteral("/copied.txt"))});
    EXPECT_EQ(ran.status, 0) << ran.errors.toStdString();

    ASSERT_EQ(put(QStringLiteral("/by-path.txt"), "by path\n"), 0);
    ASSERT_EQ(put(QStringLiteral("/by-touch.txt"), "by touch\n"), 0);
    settleUploads();
    const int uploads = uploadsStarted();

    const QByteArray byPath = encoded(at(QStringLiteral("/by-path.txt")));
    const timespec times[2] = {SetTime, SetTime};
    ASSERT_EQ(onThread([&] { return errnoOf(::utimensat(AT_FDCWD, byPath.constData(), times, 0)); }), 0);
    const Ran touched = run(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2021-03-04 05:06:07.5 UTC"), at(QStringLiteral("/by-touch.txt"))});
    ASSERT_EQ(touched.status, 0) << touched.errors.toStdString();

    for (const bool remounted : {false, true}) {
        SCOPED_TRACE(remounted ? "after a remount" : "mounted");
        if (remounted)
            remount();
        struct stat st = statOf(QStringLiteral("/by-path.txt"));
        EXPECT_EQ(st.st_mtim.tv_sec, SetTime.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, SetTime.tv_nsec);
        st = statOf(QStringLiteral("/by-touch.txt"));
        EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
        EXPECT_EQ(statOf(QStringLiteral("/source.txt")).st_mtime, SetTime.tv_sec);
        EXPECT_EQ(statOf(QStringLiteral("/copied.txt")).st_mtime, SetTime.tv_sec);
    }
    EXPECT_EQ(uploadsStarted(), uploads);
}

// A time set on the open file goes with its upload: the mount shows the time the service
// stored (not when it stored it), also after a remount.
TEST_F(MountAttributesTest, ATimeSetWhileOpenIsTheOneTheServiceStores)
{
    const QByteArray path = encoded(at(QStringLiteral("/open.txt")));
    ASSERT_EQ(onThread([&] {
                  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                  if (fd < 0)
                      return errno;
                  const timespec times[2] = {SetTime, SetTime};
                  const int wrote = ::write(fd, "open\n", 5) == 5 ? 0 : errno;
                  const int set = errnoOf(::futimens(fd, times));
                  const int closed = errnoOf(::close(fd));
                  return wrote ? wrote : set ? set : closed;
              }),
              0);
    // Nothing of the mount's own holds it: the record is gone.
    m_mount->unmount();
    QFile::remove(recordPath());
    mountDomain();
    const struct stat st = statOf(QStringLiteral("/open.txt"));
    EXPECT_EQ(st.st_mtim.tv_sec, SetTime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123000000); // the service keeps milliseconds
}

// A time kept for the stored contents gives way to the next contents, and a record torn or
// not the mount's is ignored.
TEST_F(MountAttributesTest, AKeptTimeHoldsForTheContentsItWasSetOn)
{
    ASSERT_EQ(put(QStringLiteral("/kept.txt"), "first\n"), 0);
    ASSERT_EQ(put(QStringLiteral("/other.txt"), "other\n"), 0);
    const timespec times[2] = {SetTime, SetTime};
    for (const char *name : {"/kept.txt", "/other.txt"}) {
        const QByteArray path = encoded(at(QString::fromLatin1(name)));
        ASSERT_EQ(onThread([&] { return errnoOf(::utimensat(AT_FDCWD, path.constData(), times, 0)); }), 0);
    }
    ASSERT_EQ(put(QStringLiteral("/kept.txt"), "second, longer\n"), 0);
    EXPECT_GT(statOf(QStringLiteral("/kept.txt")).st_mtime, SetTime.tv_sec + 3600);
    EXPECT_EQ(statOf(QStringLiteral("/other.txt")).st_mtime, SetTime.tv_sec);

    // A record ending in lines cut short or not its own: what can be read holds, the rest is
    // ignored.
    m_mount->unmount();
    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray whole = record.readAll();
    record.close();
    ASSERT_TRUE(whole.count('\n') >= 2);
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
    record.write(whole + whole.mid(whole.indexOf('\n') + 1, 9) + "\nnot\ta\tline\tat\tall\n\x01\x02");
    record.close();
    mountDomain();
    EXPECT_GT(statOf(QStringLiteral("/kept.txt")).st_mtime, SetTime.tv_sec + 3600);
    EXPECT_EQ(statOf(QStringLiteral("/other.txt")).st_mtime, SetTime.tv_sec);
    // Another program's file in its place: nothing of it is read.
    m_mount->unmount();
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
    record.write(QByteArray(4096, '\xff'));
    record.close();
    mountDomain();
    int error = 0;
    EXPECT_GT(statOf(QStringLiteral("/other.txt"), &error).st_mtime, SetTime.tv_sec + 3600);
    EXPECT_EQ(error, 0);
}

// rsync -a of a tree it brought before sends nothing: sizes and times match, so each file is
// left alone; also after a remount.
TEST_F(MountAttributesTest, ASecondRsyncOfAnUnchangedTreeUploadsNothing)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) << "rsync is not installed: scripts/setup installs it";
    QTemporaryDir sources;
    const QString from = sources.filePath(QStringLiteral("tree"));
    for (int n = 0; n < 24; ++n) {
        const QString relative = QStringLiteral("d%1/f%2.txt").arg(n % 3).arg(n);
        QDir().mkpath(QFileInfo(from + QLatin1Char('/') + relative).path());
        QFile file(from + QLatin1Char('/') + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(n).repeated(n + 1));
        file.close();
        const timespec times[2] = {{SetTime.tv_sec + n * 61, 0}, {SetTime.tv_sec + n * 61, long(n) * 1000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded(file.fileName()).constData(), times, 0), 0);
    }
    const QString to = at(QStringLiteral("/synced"));
    const QStringList arguments{QStringLiteral("-a"), from + QLatin1Char('/'), to};
    Ran ran = run(QStringLiteral("rsync"), arguments);
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    settleUploads();
    const int uploads = uploadsStarted();
    ASSERT_GE(uploads, 24);

    for (const bool remounted : {false, true}) {
        SCOPED_TRACE(remounted ? "after a remount" : "mounted");
        if (remounted)
            remount();
        ran = run(QStringLiteral("rsync"), arguments);
        ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
        EXPECT_EQ(uploadsStarted(), uploads);
        EXPECT_EQ(statOf(QStringLiteral("/synced/d2/f23.txt")).st_mtime, SetTime.tv_sec + 23 * 61);
    }
}

// chmod +x is kept, so a script written in the mount runs from it, and the mode stays across
// a remount; what cannot be kept is refused.
TEST_F(MountAttributesTest, ModesAreKeptOrRefused)
{
    ASSERT_EQ(put(QStringLiteral("/script.sh"), "#!/bin/sh\necho ran\n"), 0);
    Ran ran = run(QStringLiteral("chmod"), {QStringLiteral("+x"), at(QStringLiteral("/script.sh"))});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    ran = run(at(QStringLiteral("/script.sh")), {});
    EXPECT_EQ(ran.status, 0) << ran.errors.toStdString();
    EXPECT_EQ(ran.output, QByteArray("ran\n"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t executable = 0600 | (0111 & ~mask);

    // A program copied in keeps the execute bits it was created with.
    ran = run(QStringLiteral("cp"), {at(QStringLiteral("/script.sh")), at(QStringLiteral("/copy.sh"))});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    ran = run(at(QStringLiteral("/copy.sh")), {});
    EXPECT_EQ(ran.output, QByteArray("ran\n"));

    ASSERT_EQ(onThread([this] { return errnoOf(::mkdir(encoded(at(QStringLiteral("/shared"))).constData(), 0755)); }), 0);
    ASSERT_EQ(put(QStringLiteral("/shared/notes.txt"), "notes\n"), 0);
    struct Case
    {
        const char *path;
        mode_t mode;
        int error;
    };
    const Case cases[] = {
        {"/shared", 0750, 0},
        {"/shared/notes.txt", 0640, 0},
        {"/shared/notes.txt", 04755, EPERM},
        {"/shared", 01777, EPERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QByteArray path = encoded(at(QString::fromLatin1(c.path)));
        EXPECT_EQ(onThread([&] { return errnoOf(::chmod(path.constData(), c.mode)); }), c.error);
    }
    remount();
    EXPECT_EQ(statOf(QStringLiteral("/script.sh")).st_mode & 07777, executable);
    EXPECT_EQ(statOf(QStringLiteral("/copy.sh")).st_mode & 07777, executable);
    EXPECT_EQ(statOf(QStringLiteral("/shared")).st_mode & 07777, 0750u);
    EXPECT_EQ(statOf(QStringLiteral("/shared/notes.txt")).st_mode & 07777, 0640u);
    ran = run(at(QStringLiteral("/script.sh")), {});
    EXPECT_EQ(ran.output, QByteArray("ran\n"));
}

// A file of a project the user only views takes no write bits.
TEST_F(MountAttributesTest, AViewedItemTakesNoWriteBits)
{
    const QString viewed = rootFolderName(*m_host, QStringLiteral("400"));
    ASSERT_FALSE(viewed.isEmpty());
    const QString folder = m_folder + QLatin1Char('/') + viewed;
    const QByteArray path = encoded(folder);
    EXPECT_EQ(onThread([&] { return errnoOf(::chmod(path.constData(), 0700)); }), EPERM);
    EXPECT_EQ(onThread([&] { return errnoOf(::chmod(path.constData(), 0555)); }), 0);
}

// A name longer than an entry takes (255 bytes) is ENAMETOOLONG wherever it comes in; one of
// 255 bytes is a name like any other.
TEST_F(MountAttributesTest, ANameTooLongForAnEntryIsENAMETOOLONG)
{
    ASSERT_EQ(put(QStringLiteral("/short.txt"), "short\n"), 0);
    const QString longest = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    ASSERT_EQ(longest.toUtf8().size(), 255);
    EXPECT_EQ(put(QLatin1Char('/') + longest, "longest\n"), 0);
    EXPECT_EQ(statOf(QLatin1Char('/') + longest).st_size, 8);

    for (const QString &name : {QString(256, QLatin1Char('a')), QString(128, QChar(0xE9))}) {
        SCOPED_TRACE(name.size());
        const QByteArray path = encoded(at(QLatin1Char('/') + name));
        const QByteArray shortPath = encoded(at(QStringLiteral("/short.txt")));
        int error = 0;
        statOf(QLatin1Char('/') + name, &error);
        EXPECT_EQ(error, ENAMETOOLONG);
        EXPECT_EQ(onThread([&] {
                      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                      return fd < 0 ? errno : (::close(fd), 0);
                  }),
                  ENAMETOOLONG);
        EXPECT_EQ(onThread([&] { return errnoOf(::mkdir(path.constData(), 0755)); }), ENAMETOOLONG);
        EXPECT_EQ(onThread([&] { return errnoOf(::rename(shortPath.constData(), path.constData())); }), ENAMETOOLONG);
        EXPECT_EQ(onThread([&] { return errnoOf(::unlink(path.constData())); }), ENAMETOOLONG);
    }
    EXPECT_EQ(statOf(QStringLiteral("/short.txt")).st_size, 6);

    // Another client's item of such a name is reached as any other, and can be removed.
    const QString named = QString(100, QChar(0x3042)); // 300 bytes
    ASSERT_FALSE(webFolder(QStringLiteral("0"), named).isEmpty());
    const auto before = m_mount->anchor();
    m_clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->anchor() != before; }));
    int error = 0;
    EXPECT_TRUE(S_ISDIR(statOf(QLatin1Char('/') + named, &error).st_mode));
    EXPECT_EQ(error, 0);
    const QByteArray path = encoded(at(QLatin1Char('/') + named));
    EXPECT_EQ(onThread([&] { return errnoOf(::rmdir(path.constData())); }), 0);
}

namespace {

// A stored file as the service lists it, at a version of its contents.
fileprovider::ItemPtr storedFile(int n, qint64 version)
{
    common::Entry entry;
    entry.identifier = fileprovider::ItemIdentifier(QString::number(1000 + n));
    entry.parentIdentifier = fileprovider::ItemIdentifier(QStringLiteral("1"));
    entry.filename = QStringLiteral("f%1").arg(n);
    entry.kind = common::EntryKind::file;
    entry.size = 10;
    entry.contentVersion = version;
    return provider::FerrowItem::make(entry);
}

} // namespace

// The record stays small: beyond its bound the items set longest ago are forgotten; the rest
// comes back from its file, each time for the version it was set on only.
TEST(MountRecordTest, KeepsTheItemsSetLastEachTimeForItsVersion)
{
    using provider::mount::MountRecord;
    QTemporaryDir folder;
    const QString path = folder.filePath(MountRecord::FileName);
    const int last = MountRecord::MaxItems + 99;
    {
        MountRecord record;
        record.open(path);
        for (int n = 0; n <= last; ++n)
            record.setMode(0, storedFile(n, 1), 0700);
        record.setModified(0, storedFile(last, 3), SetTime);
        record.close();
    }
    EXPECT_LT(QFileInfo(path).size(), qint64(MountRecord::MaxItems) * 64);
    MountRecord record;
    record.open(path);
    EXPECT_FALSE(record.of(0, storedFile(0, 1)).mode);
    EXPECT_EQ(record.of(0, storedFile(last - 1, 1)).mode, mode_t(0700));
    const auto kept = record.of(0, storedFile(last, 3));
    ASSERT_TRUE(kept.modified);
    EXPECT_EQ(kept.modified->tv_sec, SetTime.tv_sec);
    EXPECT_EQ(kept.modified->tv_nsec, SetTime.tv_nsec);
    EXPECT_EQ(kept.mode, mode_t(0700));
    EXPECT_FALSE(record.of(0, storedFile(last, 4)).modified);
    EXPECT_EQ(record.modifiedOf(storedFile(last, 4)), std::nullopt);
}
