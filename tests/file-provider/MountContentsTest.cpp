// Reading files of the mount: whole files as `cat` reads them, bytes answered while the rest is
// still downloading (and put into the kernel's cache before they are read), the download's end
// when the file is closed or its reader interrupted, the failures of an open or a read, and the
// kernel's cache of an unchanged file. Skipped where the machine cannot mount.

#include "MountFixture.h"

#include "DownloadEndpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <variant>

using namespace ferrow;
using provider::FuseMount;

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4096) % 251);
    return bytes;
}

// All of a file, read as `cat` reads it; the errno of the first failure.
std::variant<QByteArray, int> readAll(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return errno;
    QByteArray all;
    char buffer[128 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        all.append(buffer, n);
    }
    ::close(fd);
    return all;
}

// What an open descriptor reads from its start to the end of the file.
QByteArray readFromStart(int fd)
{
    QByteArray all;
    char buffer[128 * 1024];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, off_t(all.size()));
        if (n <= 0)
            return n < 0 ? QByteArray("errno ") + QByteArray::number(errno) : all;
        all.append(buffer, n);
    }
}

// Where two contents first differ; -1 when they are the same.
qsizetype firstDifference(const QByteArray &a, const QByteArray &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return i;
    }
    return a.size() == b.size() ? -1 : common;
}

void ignoreSignal(int) {}

class MountContentsTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        const auto temporary = m_host->manager()->temporaryDirectory();
        ASSERT_TRUE(temporary.ok());
        m_temporary = *temporary;
        startMount(std::make_unique<FuseMount>(m_host), QStringLiteral("mount-contents"));
        if (IsSkipped())
            return;
        const QString mine = rootFolderName(*m_host, QStringLiteral("01"));
        ASSERT_FALSE(mine.isEmpty());
        m_mine = m_folder + QLatin1Char('/') + mine;
    }

    // What downloads left in the domain's temporary folder.
    QStringList leftovers() const
    {
        return QDir(m_temporary).entryList({QStringLiteral(".partial-*"), QStringLiteral("*-*-*")}, QDir::Files | QDir::Hidden);
    }

    void setRate(qint64 bytesPerSecond) { dev::DownloadEndpoints::setBytesPerSecond(m_service.state(), bytesPerSecond); }

    int downloads() { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/download/.*")); }

    // Reads the file once whole (`size` bytes), then has the kernel let its pages go: the next
    // read is sent at that size.
    void readThenDropPages(const QString &path, qsizetype size)
    {
        const auto first = onThread([path] { return readAll(path); });
        ASSERT_TRUE(std::holds_alternative<QByteArray>(first));
        ASSERT_EQ(std::get<QByteArray>(first).size(), size);
        ASSERT_EQ(onThread([path] {
                      const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
                      const int dropped = fd < 0 ? errno : ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                      if (fd >= 0)
                          ::close(fd);
                      return dropped;
                  }),
                  0);
    }

    // Reads the file whole while another client stores `newer` as the item's contents, between
    // the download's request and its answer.
    std::variant<QByteArray, int> readWhileStored(const QString &path, const QString &id, const QByteArray &newer)
    {
        std::promise<void> stored;
        const int held = m_service.faults().add(
            dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).heldUntil(stored.get_future().share()).times(1));
        auto reader = std::async(std::launch::async, [path] { return readAll(path); });
        EXPECT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }));
        EXPECT_EQ(upload(common::MultiPartUploadParameter::newContents(id), newer), id);
        stored.set_value();
        EXPECT_TRUE(test::waitUntil([&] { return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reader.get();
    }

    QString m_mine; // the signed-in user's own folder in the mount
    QString m_temporary;
};

TEST_F(MountContentsTest, CatReadsWholeFilesAndLeavesNothingBehind)
{
    const struct
    {
        const char *name;
        qsizetype size;
    } cases[] = {{"empty.bin", 0}, {"one byte.txt", 1}, {"several-mib.bin", 3 * 1024 * 1024 + 17}};
    for (const auto &c : cases)
        ASSERT_FALSE(upload(QString::fromUtf8(c.name), pattern(c.size)).isEmpty());
    for (const auto &c : cases) {
        const QString path = m_mine + QLatin1Char('/') + QString::fromUtf8(c.name);
        const auto read = onThread([path] { return readAll(path); });
        ASSERT_TRUE(std::holds_alternative<QByteArray>(read)) << c.name << ": errno " << std::get<int>(read);
        EXPECT_EQ(std::get<QByteArray>(read), pattern(c.size)) << c.name;
    }
    EXPECT_TRUE(test::waitUntil([this] { return leftovers().isEmpty(); })) << leftovers().join(' ').toStdString();
}

TEST_F(MountContentsTest, AnUnchangedFileIsReadFromTheKernelsCacheAChangedOneAnew)
{
    const QString id = upload(QStringLiteral("kept.bin"), pattern(100000));
    ASSERT_FALSE(id.isEmpty());
    const QString path = m_mine + QStringLiteral("/kept.bin");
    ASSERT_EQ(std::get<QByteArray>(onThread([path] { return readAll(path); })), pattern(100000));
    const int first = downloads();
    EXPECT_EQ(first, 1);
    ASSERT_EQ(std::get<QByteArray>(onThread([path] { return readAll(path); })), pattern(100000));
    EXPECT_EQ(downloads(), first);

    // New contents, then a rename on the web that the next poll notices.
    ASSERT_TRUE(test::waitUntil([this] { return m_mount->anchor().has_value(); }));
    ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), pattern(90000)), id);
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const auto renamed = client.Patch(("/files/" + id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}},
                                      R"({"name":"changed.bin"})", "application/json");
    ASSERT_TRUE(renamed && renamed->status == 200);
    m_clock->advance(std::chrono::seconds(30));
    const QString changed = m_mine + QStringLiteral("/changed.bin");
    ASSERT_TRUE(test::waitUntil([&] { return onThread([changed] { return ::access(QFile::encodeName(changed).constData(), R_OK); }) == 0; }));
    const auto read = onThread([changed] { return readAll(changed); });
    ASSERT_TRUE(std::holds_alternative<QByteArray>(read));
    EXPECT_EQ(std::get<QByteArray>(read), pattern(90000));
    EXPECT_EQ(downloads(), first + 1);
}

TEST_F(MountContentsTest, ReadsAreAnsweredAsTheirBytesArriveAndCloseEndsTheDownload)
{
    const QByteArray bytes = pattern(4 * 1024 * 1024);
    ASSERT_FALSE(upload(QStringLiteral("slow.bin"), bytes).isEmpty());
    setRate(256 * 1024); // the whole file would take 16 s
    const QString path = m_mine + QStringLiteral("/slow.bin");
    const int fd = onThread([path] { return ::open(QFile::encodeName(path).constData(), O_RDONLY); });
    ASSERT_GE(fd, 0) << errno;
    const QByteArray head = onThread([fd] {
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), 0);
        buffer.resize(std::max<ssize_t>(n, 0));
        return buffer;
    });
    EXPECT_EQ(head, bytes.left(64 * 1024));
    EXPECT_FALSE(leftovers().isEmpty()); // still downloading

    ::close(fd);
    EXPECT_TRUE(test::waitUntil([this] { return leftovers().isEmpty(); })) << leftovers().join(' ').toStdString();
}

TEST_F(MountContentsTest, BytesThatCameAreInTheKernelsCacheBeforeTheyAreRead)
{
    constexpr qsizetype Size = 2 * 1024 * 1024;
    constexpr qsizetype Later = 256 * 1024; // far past what the first read asks for
    const QByteArray bytes = pattern(Size);
    ASSERT_FALSE(upload(QStringLiteral("ahead.bin"), bytes).isEmpty());
    setRate(128 * 1024); // the whole file would take 16 s
    const QString path = m_mine + QStringLiteral("/ahead.bin");
    const int fd = onThread([path] { return ::open(QFile::encodeName(path).constData(), O_RDONLY); });
    ASSERT_GE(fd, 0) << errno;
    // No read-ahead: the kernel asks for the pages read and no others.
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM), 0);
    const auto readAt = [this, fd](qsizetype offset) {
        return onThread([fd, offset] {
            QByteArray buffer(4096, Qt::Uninitialized);
            const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), off_t(offset));
            buffer.resize(std::max<ssize_t>(n, 0));
            return buffer;
        });
    };
    EXPECT_EQ(readAt(0), bytes.left(4096));
    void *const mapped = onThread([fd] { return ::mmap(nullptr, Size, PROT_READ, MAP_SHARED, fd, 0); });
    ASSERT_NE(mapped, MAP_FAILED) << errno;
    const auto cached = [mapped](qsizetype offset) {
        unsigned char resident = 0;
        return ::mincore(static_cast<char *>(mapped) + offset, 4096, &resident) == 0 && (resident & 1) != 0;
    };
    EXPECT_TRUE(test::waitUntil([&] { return cached(Later); }, Guard));
    EXPECT_EQ(readAt(Later), bytes.mid(Later, 4096));

    ::munmap(mapped, Size);
    ::close(fd);
    EXPECT_TRUE(test::waitUntil([this] { return leftovers().isEmpty(); })) << leftovers().join(' ').toStdString();
}

// A handle opened to read before another handle wrote the file anew reads the new contents
// whole from its start, as a disk would give them: not the new bytes up to the last page and
// the old ones after, nor the old contents cut to the new length, nor a read that ends early.
TEST_F(MountContentsTest, AnOpenReaderReadsWhatAnotherHandleWroteWhole)
{
    constexpr qsizetype MiB = 1024 * 1024;
    const struct
    {
        const char *name;
        qsizetype before; // the size of the contents the reader opened
        qsizetype after;  // the size of those written over them
        bool readFirst;   // the reader read before the file was written
        bool shell;       // written by `cat new > file`, else by open(O_TRUNC), write and close
    } cases[] = {
        {"shorter, read before", 3 * MiB, 2 * MiB + 100, true, false},
        {"shorter, not read before", 3 * MiB, 2 * MiB + 100, false, false},
        {"longer, read before", MiB, 2 * MiB + 100, true, false},
        {"longer, not read before", MiB, 2 * MiB + 100, false, false},
        {"cat over it, read before", 3 * MiB, 2 * MiB + 100, true, true},
    };
    // All on the service before the folder is first listed in the mount.
    for (size_t index = 0; index < std::size(cases); ++index)
        ASSERT_FALSE(upload(QStringLiteral("rewritten-%1.bin").arg(index), pattern(cases[index].before)).isEmpty());
    const QString sources = test::scratchDir(QStringLiteral("rewrites"));
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("rewritten-%1.bin").arg(index++);
        const QByteArray old = pattern(c.before);
        QByteArray now = pattern(c.after);
        for (char &byte : now)
            byte = char(byte ^ 0x5a);
        const QString path = m_mine + QLatin1Char('/') + name;
        const int reader = onThread([path] { return ::open(QFile::encodeName(path).constData(), O_RDONLY); });
        ASSERT_GE(reader, 0);
        if (c.readFirst) {
            const QByteArray head = onThread([reader] {
                QByteArray buffer(4096, Qt::Uninitialized);
                return ::pread(reader, buffer.data(), size_t(buffer.size()), 0) == buffer.size() ? buffer : QByteArray();
            });
            ASSERT_EQ(head, old.left(4096));
        }

        if (c.shell) {
            const QString source = sources + QLatin1Char('/') + name;
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(now);
            file.close();
            const int status = onThread([source, path] {
                QProcess shell;
                shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$1\" > \"$2\""), QStringLiteral("sh"), source, path});
                return shell.waitForFinished(ferrow::test::scaledMs(GuardMs)) && shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
            });
            ASSERT_EQ(status, 0);
        } else {
            // Opened with O_TRUNC, written and closed, the close waiting for the upload.
            const QString written = onThread([path, &now] {
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) || file.write(now) != now.size())
                    return file.errorString();
                file.close();
                return file.error() == QFileDevice::NoError ? QString() : file.errorString();
            });
            ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        }

        const QByteArray read = onThread([reader] { return readFromStart(reader); });
        EXPECT_EQ(read.size(), now.size());
        EXPECT_EQ(firstDifference(read, now), -1);
        ::close(reader);
    }
}

TEST_F(MountContentsTest, AFileStillOpenAtTheUnmountKeepsNothingOfItsDownload)
{
    const QByteArray bytes = pattern(100000);
    ASSERT_FALSE(upload(QStringLiteral("held.bin"), bytes).isEmpty());
    const QString path = m_mine + QStringLiteral("/held.bin");
    const int fd = onThread([path] { return ::open(QFile::encodeName(path).constData(), O_RDONLY); });
    ASSERT_GE(fd, 0) << errno;
    const QByteArray all = onThread([fd, size = bytes.size()] {
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), 0);
        buffer.resize(std::max<ssize_t>(n, 0));
        return buffer;
    });
    ASSERT_EQ(all, bytes);
    // The finished download's file is gone from the folder; the handle reads it through what
    // the provider keeps open of it.
    const QString temporary = QFileInfo(m_temporary).canonicalFilePath() + QLatin1Char('/');
    const auto downloadsOpen = [&temporary] {
        int open = 0;
        for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
            open += entry.symLinkTarget().startsWith(temporary) && entry.symLinkTarget().endsWith(QLatin1String(" (deleted)")) ? 1 : 0;
        return open;
    };
    ASSERT_GT(downloadsOpen(), 0);

    // Gone with the mount, although the kernel sends no release for the handle still open.
    m_mount->unmount();
    EXPECT_EQ(downloadsOpen(), 0);
    ::close(fd);
}

TEST_F(MountContentsTest, AnInterruptedReadAnswersEintrAndTheNextStartsOver)
{
    const QByteArray bytes = pattern(2 * 1024 * 1024);
    ASSERT_FALSE(upload(QStringLiteral("interrupted.bin"), bytes).isEmpty());
    setRate(64 * 1024);
    struct sigaction action {};
    action.sa_handler = ignoreSignal; // no SA_RESTART: the read comes back
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // A direct read waits in its own request, which the kernel interrupts (read-ahead it does not).
    const QString path = m_mine + QStringLiteral("/interrupted.bin");
    const int fd = onThread([path] { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECT); });
    ASSERT_GE(fd, 0) << errno;
    std::promise<pthread_t> reader;
    auto tail = std::async(std::launch::async, [&reader, fd] {
        reader.set_value(pthread_self());
        alignas(4096) static char buffer[4096];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 2 * 1024 * 1024 - 4096); // waits for the whole file
        return n < 0 ? errno : 0;
    });
    const pthread_t thread = reader.get_future().get();
    // Signalled until its read returns: a signal before the read began is simply handled.
    EXPECT_TRUE(test::waitUntil([&] {
        ::pthread_kill(thread, SIGUSR1);
        return tail.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    }));
    EXPECT_EQ(tail.get(), EINTR);
    EXPECT_TRUE(test::waitUntil([this] { return leftovers().isEmpty(); })) << "the download was not cancelled";
    ::sigaction(SIGUSR1, &previous, nullptr);

    setRate(0);
    const auto again = onThread([fd] {
        alignas(4096) static char buffer[4096];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 2 * 1024 * 1024 - 4096);
        return n == 4096 ? QByteArray(buffer, 4096) : QByteArray::number(qint64(n)) + " errno " + QByteArray::number(errno);
    });
    EXPECT_EQ(again, bytes.right(4096));
    ::close(fd);
}

// Another client stores new contents, and the mount has not heard yet: a reader reads them
// whole, at their own size, whether they came before the open or while the contents were on
// their way (the size and hash asked for are then the old ones: the fetch starts over). So
// also where the file was read before (the kernel let its pages go, so the first read is sent
// at the old size before the fetch finds the new one), and where the other client renamed the
// file too, which the reader still opens under the name it knows. Where the download is slow
// enough for the reader to take its first bytes before the end, it takes none of a version it
// did not ask for (another length: the fetch starts over at its head), or the version is whole
// and the service's now (the same length).
TEST_F(MountContentsTest, ContentsAnotherClientStoredAreReadWholeBeforeThePollTellsOfThem)
{
    const struct
    {
        const char *name;
        qsizetype before;
        qsizetype after;
        bool whileFetched;
        bool readBefore;
        const char *renamedTo;
        qint64 rate = 0; // of the download, bytes a second; 0: as fast as it goes
    } cases[] = {
        {"grown.bin", 2000, 70000, false, false, nullptr},
        {"grown while fetched.bin", 2000, 70000, true, false, nullptr},
        {"shrunk while fetched.bin", 90000, 500, true, false, nullptr},
        {"grown after a read.bin", 2000, 70000, false, true, nullptr},
        {"grown and renamed.bin", 2000, 70000, false, false, "renamed.bin"},
        {"grown and renamed after a read.bin", 2000, 70000, false, true, "renamed after a read.bin"},
        {"grown while read after a read.bin", 2000, 1024 * 1024, true, true, nullptr, 2 * 1024 * 1024},
        {"rewritten at its length while read.bin", 600000, 600000, true, false, nullptr, 1024 * 1024},
    };
    // All there before the mount lists the folder.
    std::vector<QString> ids;
    for (const auto &c : cases) {
        ids.push_back(upload(QString::fromUtf8(c.name), pattern(c.before)));
        ASSERT_FALSE(ids.back().isEmpty());
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = ids[size_t(&c - cases)];
        const QString path = m_mine + QLatin1Char('/') + QString::fromUtf8(c.name);
        // Known to the mount and the kernel at the old size, never read.
        const qint64 known = onThread([path] {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -qint64(errno);
        });
        ASSERT_EQ(known, c.before);
        if (c.readBefore) {
            readThenDropPages(path, c.before);
            if (HasFatalFailure())
                return;
        }
        const QByteArray newer = pattern(c.after).replace(0, 5, "newer");
        std::variant<QByteArray, int> read;
        if (!c.whileFetched) {
            ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), newer), id);
            if (c.renamedTo) {
                httplib::Client client(m_service.ipv4BaseUrl().toStdString());
                const auto renamed = client.Patch(("/files/" + id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}},
                                                  QJsonDocument(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(c.renamedTo)}}).toJson().toStdString(),
                                                  "application/json");
                ASSERT_TRUE(renamed && renamed->status == 200);
            }
            read = onThread([path] { return readAll(path); });
        } else {
            setRate(c.rate);
            read = readWhileStored(path, id, newer);
            setRate(0);
        }
        ASSERT_TRUE(std::holds_alternative<QByteArray>(read)) << "errno " << std::get<int>(read);
        EXPECT_EQ(std::get<QByteArray>(read).size(), c.after);
        EXPECT_EQ(firstDifference(std::get<QByteArray>(read), newer), -1);
    }
    EXPECT_TRUE(test::waitUntil([this] { return leftovers().isEmpty(); })) << leftovers().join(' ').toStdString();
}

// The kernel keeps a larger size than both versions the service gives the read: another
// client's smaller contents, unheard of yet, and newer ones stored while they are fetched.
// The reader gets the newer ones whole, not padded with zeros to the size the kernel had.
TEST_F(MountContentsTest, AReadSentForALargerSizeEndsWithTheContentsThatCame)
{
    const QString id = upload(QStringLiteral("twice.bin"), pattern(90000));
    ASSERT_FALSE(id.isEmpty());
    const QString path = m_mine + QStringLiteral("/twice.bin");
    readThenDropPages(path, 90000);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), pattern(500).replace(0, 5, "older")), id);

    const QByteArray newer = pattern(700).replace(0, 5, "newer");
    const auto read = readWhileStored(path, id, newer);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(read)) << "errno " << std::get<int>(read);
    EXPECT_EQ(std::get<QByteArray>(read).size(), newer.size());
    EXPECT_EQ(firstDifference(std::get<QByteArray>(read), newer), -1);
}

TEST_F(MountContentsTest, APollThatHearsOfTheNewContentsDuringAReadLetsItEndAtTheirSize)
{
    const QString id = upload(QStringLiteral("polled.bin"), pattern(90000));
    ASSERT_FALSE(id.isEmpty());
    const QString path = m_mine + QStringLiteral("/polled.bin");
    ASSERT_TRUE(test::waitUntil([this] { return m_mount->anchor().has_value(); }));
    readThenDropPages(path, 90000);
    if (HasFatalFailure())
        return;

    // The read is sent at the old size. Another client's smaller contents come in while the
    // download is held, and come slowly enough for the read to be sent before they end; the
    // download starts over for them, and while that one is held the poll hears of the item's
    // change (a comment on the web, which it tells the mount of).
    std::promise<void> stored;
    std::promise<void> polled;
    const int held = m_service.faults().add(
        dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).heldUntil(stored.get_future().share()).times(1));
    auto reader = std::async(std::launch::async, [path] { return readAll(path); });
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }));
    const QByteArray newer = pattern(700).replace(0, 5, "newer");
    ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), newer), id);
    const int again = m_service.faults().add(
        dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).heldUntil(polled.get_future().share()).times(1));
    setRate(2000);
    stored.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(again) == 1; }));
    setRate(0);
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const auto commented = client.Patch(("/files/" + id + "/comment").toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}},
                                        R"({"message":"Which one is it?"})", "application/json");
    ASSERT_TRUE(commented && commented->status == 200);
    const auto before = m_mount->anchor();
    m_clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->anchor() != before; }));
    polled.set_value();

    ASSERT_TRUE(test::waitUntil([&] { return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto read = reader.get();
    ASSERT_TRUE(std::holds_alternative<QByteArray>(read)) << "errno " << std::get<int>(read);
    EXPECT_EQ(std::get<QByteArray>(read).size(), newer.size());
    EXPECT_EQ(firstDifference(std::get<QByteArray>(read), newer), -1);
}

TEST_F(MountContentsTest, FailuresEndTheOpenOrTheReadWithTheirErrno)
{
    const QByteArray bytes = pattern(3 * 1024 * 1024);
    const QString id = upload(QStringLiteral("failing.bin"), bytes);
    ASSERT_FALSE(id.isEmpty());
    const QString path = m_mine + QStringLiteral("/failing.bin");
    ASSERT_TRUE(std::holds_alternative<int>(onThread([this] { return readAll(m_mine + QStringLiteral("/none")); })));

    const struct
    {
        const char *name;
        dev::Fault fault;
        int expected; // the errno of the open or of the read
    } cases[] = {
        {"a download of the wrong size", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*"))
                                              .respondWith(200, "too short", "application/octet-stream"), EIO},
        {"a download cut off", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).dropMidBody(), EIO},
        {"a refused download", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/download/.*")).respondWith(500), EIO},
        {"the item gone", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/%1").arg(id)).respondWith(404), ENOENT},
        {"signed out", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/%1").arg(id)).respondWith(401), EACCES},
    };
    for (const auto &c : cases) {
        const int fault = m_service.faults().add(c.fault);
        const auto read = onThread([path] { return readAll(path); });
        m_service.faults().remove(fault);
        ASSERT_TRUE(std::holds_alternative<int>(read)) << c.name;
        EXPECT_EQ(std::get<int>(read), c.expected) << c.name;
        EXPECT_TRUE(test::waitUntil([this] { return leftovers().isEmpty(); })) << c.name;
    }
    const auto read = onThread([path] { return readAll(path); });
    ASSERT_TRUE(std::holds_alternative<QByteArray>(read));
    EXPECT_EQ(std::get<QByteArray>(read), bytes);
}

} // namespace
