// The mount through a long outage of the service: what it listed and holds stays readable, new
// files go into the store, what it cannot know fails at once, and all works again once the
// service answers (skipped where the machine cannot mount).

#include "MountFixture.h"

#include "mount/desktop/MountStrings.h"
#include "mount/upload/UploadNotices.h"

#include "common/WebConnection.h"

#include "testing/RecordingUserNotifications.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QScopeGuard>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace ferrow;
using provider::FuseMount;
using test::encoded;
using test::errnoOf;

namespace {

// The whole file, or the errno of the step that failed.
struct Read
{
    int error = 0;
    QByteArray bytes;
};

Read readFile(const QByteArray &path)
{
    Read read;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return {errno, {}};
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            read.error = errno;
            break;
        }
        if (got == 0)
            break;
        read.bytes.append(buffer, got);
    }
    ::close(fd);
    return read;
}

// A file's pages held in memory for as long as they stay mapped: the file mapped whole and the
// mapping locked (its handle closed). The mount answers a file read whole from the kernel's pages
// while the service is out; without the lock, a machine's proactive reclaim (DAMON's pageout, for
// one) may page them out within seconds of the read, and the read that finds them gone needs the
// service.
struct LockedPages
{
    void *at = MAP_FAILED;
    size_t size = 0;
    int error = 0;
};

LockedPages lockPages(const QByteArray &path, size_t size)
{
    LockedPages pages;
    pages.size = size;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return {MAP_FAILED, size, errno};
    pages.at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (pages.at == MAP_FAILED)
        pages.error = errno;
    else if (::mlock(pages.at, size) != 0)
        pages.error = errno;
    ::close(fd);
    return pages;
}

void unlockPages(LockedPages &pages)
{
    if (pages.at != MAP_FAILED)
        ::munmap(pages.at, pages.size);
    pages.at = MAP_FAILED;
}

int writeFile(const QByteArray &path, int flags, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), flags, 0644);
    if (fd < 0)
        return errno;
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    const int writeError = written < 0 ? errno : 0;
    const int closed = ::close(fd) < 0 ? errno : 0;
    return writeError ? writeError : closed;
}

// The names of a folder (without "." and ".."), or the errno of opendir or readdir.
struct Names
{
    int error = 0;
    std::set<QString> names;
};

Names namesIn(const QByteArray &path)
{
    Names listed;
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return {errno, {}};
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            listed.names.insert(name);
        errno = 0;
    }
    listed.error = errno;
    ::closedir(dir);
    return listed;
}

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        bytes[index] = char(seed + index % 61);
    return bytes;
}

} // namespace

// Every request the service gets is held unanswered until resume() (or the end of the scope):
// a service that takes what it is sent and says nothing.
class SilentService
{
public:
    explicit SilentService(dev::FaultInjector &faults)
        : m_faults(faults)
        , m_fault(faults.add(dev::Fault::on(QString(), QStringLiteral(".*")).heldUntil(m_resumed.get_future().share())))
    {
    }
    ~SilentService() { resume(); }
    SilentService(const SilentService &) = delete;
    SilentService &operator=(const SilentService &) = delete;

    void resume()
    {
        if (!std::exchange(m_silent, false))
            return;
        m_faults.remove(m_fault);
        m_resumed.set_value();
    }

private:
    dev::FaultInjector &m_faults;
    std::promise<void> m_resumed;
    const int m_fault;
    bool m_silent = true;
};

class MountOutageTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        m_folder = test::scratchDir(QStringLiteral("mount-outage"));
        m_mount = std::make_unique<FuseMount>(m_host);
        m_mount->setUserNotifications(m_notices);
        configure(*m_mount);
        // The kernel keeps names and attributes a second, so that it asks the mount again soon.
        m_mount->setPollInterval(std::chrono::seconds(1), m_clock);
        QString why;
        if (!m_mount->mount(m_folder, &why))
            FERROW_SKIP_OR_FAIL_WITHOUT("cannot mount here: " + why.toStdString());
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        const QString viewed = rootFolderName(*m_host, QStringLiteral("400"));
        ASSERT_FALSE(own.isEmpty());
        ASSERT_FALSE(viewed.isEmpty());
        m_own = QLatin1Char('/') + own;
        m_viewed = QLatin1Char('/') + viewed;
    }

    QByteArray at(const QString &relative) const { return encoded(m_folder + relative); }

    // A new folder with two files stored through the mount, `file` and "kept.txt", listed; then
    // the service goes (every connection dropped: the fault is m_out, the caller's to remove),
    // and the mount knows it is out. Gives the identifier of `file`.
    QString storedThenOut(const QString &folder, const QString &file)
    {
        m_out = 0;
        EXPECT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder).constData(), 0700)); }), 0);
        EXPECT_EQ(onThread([&] { return writeFile(at(file), O_CREAT | O_WRONLY | O_EXCL, "stored"); }), 0);
        EXPECT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/kept.txt")), O_CREAT | O_WRONLY | O_EXCL, "kept"); }), 0);
        waitForUploads();
        m_clock->advance(std::chrono::seconds(2));
        // (Counts and errnos cross the thread: a type of this file's own may not.)
        EXPECT_EQ(onThread([&] { return int(namesIn(at(folder)).names.size()); }), 2);
        const QString id = idOf(file);
        EXPECT_FALSE(id.isEmpty());
        m_out = m_service.faults().add(dev::Fault::on(QString(), QStringLiteral(".*")).dropConnection());
        EXPECT_EQ(onThread([&] { return namesIn(at(m_viewed)).error; }), EIO);
        EXPECT_TRUE(m_mount->isOffline());
        return id;
    }
    int m_out = 0;

    // The item identifier the mount shows for a path; empty for none.
    QString idOf(const QString &relative)
    {
        return onThread([&] {
            char value[256];
            const ssize_t size = ::getxattr(at(relative).constData(), "user.ferrow.id", value, sizeof value);
            return size > 0 ? QString::fromUtf8(value, size) : QString();
        });
    }

    // The notices told so far with the title `title`.
    int told(const QString &title) const
    {
        int count = 0;
        for (const UserNotification &notice : m_notices->delivered())
            count += notice.title == title && notice.tag == provider::UploadNotices::WaitingTag;
        return count;
    }

    // `call` on a thread of its own, and its answer once it gave one within `Answered`: far
    // longer than the mount takes to answer from what it knows, or to find the service silent,
    // and far shorter than a request's tries against a service that answers nothing. A call
    // that gives none fails the case, and is left to end once the service answers again.
    template <class Fn>
    auto answered(Fn call, std::source_location where = std::source_location::current()) -> decltype(call())
    {
        using Answer = decltype(call());
        if (!m_unanswered.empty()) {
            ADD_FAILURE_AT(where.file_name(), int(where.line())) << "not asked: the mount still owes an earlier answer";
            return Answer();
        }
        auto answer = std::make_shared<Answer>();
        std::future<void> done = std::async(std::launch::async, [call, answer] { *answer = call(); });
        if (!test::waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Answered, where)) {
            ADD_FAILURE_AT(where.file_name(), int(where.line())) << "the mount gave no answer";
            m_unanswered.push_back(std::move(done));
            return Answer();
        }
        return *answer;
    }

    static constexpr std::chrono::seconds Answered{30};

    std::shared_ptr<test::RecordingUserNotifications> m_notices = std::make_shared<test::RecordingUserNotifications>();
    QString m_own;
    QString m_viewed;
    // Calls still waiting for the mount when the case gave up on them (answered()).
    std::vector<std::future<void>> m_unanswered;
};

// Through an outage of many requests, each way the service can be out: every folder the mount
// listed stays listable and every name in it known, a file read whole before reads from what the
// kernel keeps, a new file goes into the store and reads back, a rewrite of a stored file is
// taken; none of that asks the service anything, and what the mount cannot know (a folder never
// listed, contents not held) fails without the tries again a request makes. The notice says the
// folder works offline, and once the service is back, everything works again with nothing
// restarted, and what waited goes up.
TEST_F(MountOutageTest, WhatTheMountListedAndHoldsStaysReadableThroughAnOutage)
{
    const struct Case
    {
        const char *name;
        dev::Fault out; // what every request meets while the service is out
    } cases[] = {
        {"no answer", dev::Fault::on(QString(), QStringLiteral(".*")).dropConnection()},
        {"unavailable", dev::Fault::on(QString(), QStringLiteral(".*")).respondWith(503)},
    };
    const QString offlineTitle = provider::mountText(QStringLiteral("MountNoticeOfflineTitle"));
    const QString reachedTitle = provider::mountText(QStringLiteral("MountNoticeReachedTitle"));
    // Reads of the service other than its feed (the poll's, and the mount's look whether the
    // service is back): listings, items, contents.
    const auto reads = [this] {
        QStringList paths;
        for (const auto &request : m_service.log().findAll(QStringLiteral("GET"), QStringLiteral(".*"))) {
            if (!request.path.startsWith(QLatin1String("/events")))
                paths.append(request.path);
        }
        return paths;
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString folder = m_own + QStringLiteral("/outage-%1").arg(round);
        const QByteArray read = pattern(200 * 1024, 'a');
        const QByteArray unread = pattern(3000, 'k');
        // Before: a folder made and filled through the mount, listed, and one file read whole.
        ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder).constData(), 0700)); }), 0);
        ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/read.bin")), O_CREAT | O_WRONLY | O_EXCL, read); }), 0);
        ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/unread.txt")), O_CREAT | O_WRONLY | O_EXCL, unread); }), 0);
        ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/rewritten.txt")), O_CREAT | O_WRONLY | O_EXCL, "old"); }), 0);
        waitForUploads();
        ASSERT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); })); // the uploads' ends too
        // The poll hears of the uploads (as the user's own changes), and the folder is listed
        // afresh from the service; one file is read whole.
        m_clock->advance(std::chrono::seconds(2));
        const std::set<QString> before{QStringLiteral("read.bin"), QStringLiteral("unread.txt"), QStringLiteral("rewritten.txt")};
        EXPECT_EQ(onThread([&] { return namesIn(at(folder)); }).names, before);
        const Read first = onThread([&] { return readFile(at(folder + QStringLiteral("/read.bin"))); });
        ASSERT_EQ(first.error, 0);
        ASSERT_TRUE(first.bytes == read);
        LockedPages kept = onThread([&] { return lockPages(at(folder + QStringLiteral("/read.bin")), size_t(read.size())); });
        ASSERT_EQ(kept.error, 0) << "the pages of read.bin could not be kept";
        const auto unlock = qScopeGuard([&] { onThread([&] { unlockPages(kept); return 0; }); });

        // The service goes: the next listing meets it (after its tries) and answers as listed.
        const int offlineBefore = told(offlineTitle);
        const qsizetype readsOnline = reads().size();
        const int out = m_service.faults().add(c.out);
        auto back = qScopeGuard([&] { m_service.faults().remove(out); });
        m_clock->advance(std::chrono::seconds(2));
        EXPECT_EQ(onThread([&] { return namesIn(at(folder)); }).names, before);
        ASSERT_TRUE(test::waitUntil([&] { return told(offlineTitle) > offlineBefore; })) << "no notice says the folder works offline";

        const QStringList readsBefore = reads();
        for (int turn = 0; turn < 3; ++turn) {
            SCOPED_TRACE(turn);
            m_clock->advance(std::chrono::seconds(2)); // the poll comes and fails
            EXPECT_EQ(onThread([&] { return namesIn(at(folder)); }).names, before);
            const Read again = onThread([&] { return readFile(at(folder + QStringLiteral("/read.bin"))); });
            EXPECT_EQ(again.error, 0);
            EXPECT_TRUE(again.bytes == read);
            struct stat st;
            EXPECT_EQ(onThread([&] { return errnoOf(::stat(at(folder + QStringLiteral("/unread.txt")).constData(), &st)); }), 0);
            EXPECT_EQ(st.st_size, unread.size());
            EXPECT_EQ(onThread([&] { return errnoOf(::stat(at(folder + QStringLiteral("/none")).constData(), &st)); }), ENOENT);
            // What the mount does not hold or never listed.
            EXPECT_EQ(onThread([&] { return readFile(at(folder + QStringLiteral("/unread.txt"))).error; }), EIO);
            EXPECT_EQ(onThread([&] { return namesIn(at(m_viewed)).error; }), EIO);
        }
        onThread([&] { unlockPages(kept); return 0; });
        // Only the last tries of a request sent before the mount knew the service was out may
        // still come; what it knows is asked of nobody.
        const QStringList asked = reads().mid(readsBefore.size());
        const QStringList askedBefore = readsBefore.mid(readsOnline);
        EXPECT_LE(asked.size(), common::WebConnection::Retries) << "the service was asked for what the mount knows: "
                                                                << asked.join(QStringLiteral(", ")).toStdString();
        for (const QString &path : asked)
            EXPECT_TRUE(askedBefore.contains(path)) << "asked for " << path.toStdString();

        // A change only the service can make (a new folder, a stored file's rename over another)
        // answers EIO at once, none of it sent.
        const auto changesSent = [this] {
            return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/folders")) + m_service.log().count(QStringLiteral("DELETE"), QStringLiteral(".*"))
                   + m_service.log().count(QStringLiteral("PATCH"), QStringLiteral(".*")) + m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/(files|folders)/.*"));
        };
        const int sent = changesSent();
        EXPECT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder + QStringLiteral("/sub")).constData(), 0700)); }), EIO);
        EXPECT_EQ(onThread([&] {
            return errnoOf(::rename(at(folder + QStringLiteral("/unread.txt")).constData(), at(folder + QStringLiteral("/read.bin")).constData()));
        }), EIO);
        EXPECT_EQ(changesSent(), sent);

        // A new file goes into the store and is the mount's at once; a stored one is rewritten.
        // Neither waits for the service, nor does a rename of the new one.
        const QByteArray made = pattern(5000, 'n');
        EXPECT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/new.txt")), O_CREAT | O_WRONLY | O_EXCL, made); }), 0);
        EXPECT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/rewritten.txt")), O_WRONLY | O_TRUNC, "new"); }), 0);
        // Renamed before its upload: what goes up changes, without the service.
        EXPECT_EQ(onThread([&] {
            return errnoOf(::rename(at(folder + QStringLiteral("/new.txt")).constData(), at(folder + QStringLiteral("/made.txt")).constData()));
        }), 0);
        m_clock->advance(std::chrono::seconds(2));
        std::set<QString> after = before;
        after.insert(QStringLiteral("made.txt"));
        EXPECT_EQ(onThread([&] { return namesIn(at(folder)); }).names, after);
        EXPECT_EQ(onThread([&] { return readFile(at(folder + QStringLiteral("/made.txt"))); }).bytes, made);
        EXPECT_EQ(onThread([&] { return readFile(at(folder + QStringLiteral("/rewritten.txt"))); }).bytes, QByteArray("new"));
        EXPECT_EQ(m_mount->pendingUploads().files, 2u);

        // The service is back: the mount finds so by itself, and what waited goes up. (The folder
        // never listed stays so, for the next round.)
        const int reachedBefore = told(reachedTitle);
        back.dismiss();
        m_service.faults().remove(out);
        EXPECT_TRUE(test::waitUntil([&] { return onThread([&] { return readFile(at(folder + QStringLiteral("/unread.txt"))); }).bytes == unread; }));
        EXPECT_TRUE(test::waitUntil([&] { return told(reachedTitle) > reachedBefore; })) << "no notice says the service is back";
        waitForUploads();
        for (const auto &[name, bytes] : {std::pair{QStringLiteral("made.txt"), made}, std::pair{QStringLiteral("rewritten.txt"), QByteArray("new")}}) {
            const QString id = idOf(folder + QLatin1Char('/') + name);
            ASSERT_FALSE(id.isEmpty()) << name.toStdString();
            EXPECT_EQ(serviceGet(QStringLiteral("/files/%1/hash").arg(id)).value(QStringLiteral("hash")).toString(),
                      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()))
                << name.toStdString();
        }
    }
}

// A service that takes every request and answers nothing (a stopped process, a network that
// drops what it sends back) holds each try of a request for the whole transfer time-out. The
// mount does not wait for that: what it listed, holds and stores answers within moments, what it
// cannot know fails once the service counts as out (a few seconds), with the notice that the
// folder works offline; and once the service answers again the mount is back by itself, and
// what waited goes up.
TEST_F(MountOutageTest, ASilentServiceIsOutWithinSecondsAndWhatTheMountKnowsStillAnswers)
{
    const QString offlineTitle = provider::mountText(QStringLiteral("MountNoticeOfflineTitle"));
    const QString reachedTitle = provider::mountText(QStringLiteral("MountNoticeReachedTitle"));
    const QString folder = m_own + QStringLiteral("/silent");
    const QByteArray read = pattern(200 * 1024, 'a');
    const QByteArray unread = pattern(3000, 'k');
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder).constData(), 0700)); }), 0);
    ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/read.bin")), O_CREAT | O_WRONLY | O_EXCL, read); }), 0);
    ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/unread.txt")), O_CREAT | O_WRONLY | O_EXCL, unread); }), 0);
    ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/dropped.bin")), O_CREAT | O_WRONLY | O_EXCL, read); }), 0);
    waitForUploads();
    // The uploads' ends are over too: what the kernel reads now is what it keeps.
    ASSERT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); }));
    m_clock->advance(std::chrono::seconds(2));
    const std::set<QString> before{QStringLiteral("dropped.bin"), QStringLiteral("read.bin"), QStringLiteral("unread.txt")};
    ASSERT_EQ(onThread([&] { return namesIn(at(folder)); }).names, before);
    ASSERT_TRUE(onThread([&] { return readFile(at(folder + QStringLiteral("/read.bin"))); }).bytes == read);
    ASSERT_TRUE(onThread([&] { return readFile(at(folder + QStringLiteral("/dropped.bin"))); }).bytes == read);
    LockedPages kept = onThread([&] { return lockPages(at(folder + QStringLiteral("/read.bin")), size_t(read.size())); });
    ASSERT_EQ(kept.error, 0) << "the pages of read.bin could not be kept";
    const auto unlock = qScopeGuard([&] { onThread([&] { unlockPages(kept); return 0; }); });

    // The service stops answering: every request is taken and held, the mount's own look whether
    // it answers too. The listings the mount keeps are past their time, and the poll is held.
    const int offlineBefore = told(offlineTitle);
    SilentService silent(m_service.faults());
    m_clock->advance(std::chrono::seconds(2));

    // What the mount knows answers.
    EXPECT_EQ(answered([&] { return namesIn(at(folder)); }).names, before);
    struct stat st;
    EXPECT_EQ(answered([&] { return errnoOf(::stat(at(folder + QStringLiteral("/unread.txt")).constData(), &st)); }), 0);
    EXPECT_EQ(st.st_size, unread.size());
    EXPECT_EQ(answered([&] { return errnoOf(::stat(at(folder + QStringLiteral("/none")).constData(), &st)); }), ENOENT);
    EXPECT_TRUE(answered([&] { return readFile(at(folder + QStringLiteral("/read.bin"))); }).bytes == read);
    // Pages the kernel let go (as under memory pressure) are contents the mount no longer holds:
    // the file still opens as kept, and its read, which needs the service, fails once the service
    // counts as out instead of waiting for the download's tries.
    EXPECT_EQ(answered([&] {
        const int fd = ::open(at(folder + QStringLiteral("/dropped.bin")).constData(), O_RDONLY);
        if (fd < 0)
            return errno;
        const int advised = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        char byte = 0;
        const int error = advised != 0 ? advised : ::pread(fd, &byte, 1, 0) < 0 ? errno : 0;
        ::close(fd);
        return error;
    }), EIO);
    // A new file goes into the store and reads back.
    const QByteArray made = pattern(5000, 'n');
    EXPECT_EQ(answered([&] { return writeFile(at(folder + QStringLiteral("/made.txt")), O_CREAT | O_WRONLY | O_EXCL, made); }), 0);
    EXPECT_EQ(answered([&] { return readFile(at(folder + QStringLiteral("/made.txt"))); }).bytes, made);

    // The service counts as out, and what the mount does not know fails.
    EXPECT_TRUE(test::waitUntil([&] { return told(offlineTitle) > offlineBefore; }, Answered)) << "no notice says the folder works offline";
    EXPECT_TRUE(m_mount->isOffline());
    EXPECT_EQ(answered([&] { return readFile(at(folder + QStringLiteral("/unread.txt"))).error; }), EIO);
    EXPECT_EQ(answered([&] { return namesIn(at(m_viewed)).error; }), EIO);
    EXPECT_EQ(answered([&] { return namesIn(at(folder)); }).names,
              (std::set<QString>{QStringLiteral("dropped.bin"), QStringLiteral("made.txt"), QStringLiteral("read.bin"), QStringLiteral("unread.txt")}));

    // The service answers again: the mount finds so by itself, what it did not know reads, and
    // what waited goes up.
    const int reachedBefore = told(reachedTitle);
    silent.resume();
    EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isOffline() && told(reachedTitle) > reachedBefore; })) << "the mount is not back online";
    EXPECT_TRUE(test::waitUntil([&] { return onThread([&] { return readFile(at(folder + QStringLiteral("/unread.txt"))); }).bytes == unread; }));
    waitForUploads();
    const QString id = idOf(folder + QStringLiteral("/made.txt"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceGet(QStringLiteral("/files/%1/hash").arg(id)).value(QStringLiteral("hash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(made, QCryptographicHash::Sha1).toHex()));
}

// A change only the service can make, sent before the mount knew the service was out, is not
// waited for through its tries (minutes, in which the program cannot even be killed): a new
// folder and a removal answer EIO once the service counts as out. Once it answers again, the
// mount shows what the service made of them (a request sent is made then; on a busy machine the
// mount may have known the service was out before the change came, and sent nothing, or kept the
// removal of a file it knows, answered 0, to be made once the service answers).
TEST_F(MountOutageTest, AChangeASilentServiceTookFailsWithinSecondsAndItsOutcomeIsShownLater)
{
    const QString folder = m_own + QStringLiteral("/held");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder).constData(), 0700)); }), 0);
    ASSERT_EQ(onThread([&] { return writeFile(at(folder + QStringLiteral("/removed.txt")), O_CREAT | O_WRONLY | O_EXCL, "removed"); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder + QStringLiteral("/emptied")).constData(), 0700)); }), 0);
    waitForUploads();
    const struct Case
    {
        const char *name;
        std::function<int(const QByteArray &)> change;
        QString entry;
        bool there;    // the entry is there before
        bool keepable; // a removal the mount keeps once it knows the service out
    } cases[] = {
        {"a new folder", [](const QByteArray &path) { return errnoOf(::mkdir(path.constData(), 0700)); }, QStringLiteral("made"), false, false},
        {"a folder's removal", [](const QByteArray &path) { return errnoOf(::rmdir(path.constData())); }, QStringLiteral("emptied"), true, false},
        {"a file's removal", [](const QByteArray &path) { return errnoOf(::unlink(path.constData())); }, QStringLiteral("removed.txt"), true, true},
    };
    const QString folderId = idOf(folder);
    ASSERT_FALSE(folderId.isEmpty());
    const auto onService = [&](const QString &name) {
        const QJsonObject page = serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folderId));
        for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray()) {
            if (entry[QStringLiteral("name")].toString() == name)
                return true;
        }
        return false;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QLatin1Char('/') + c.entry;
        m_clock->advance(std::chrono::seconds(2));
        ASSERT_EQ(onThread([&] { return namesIn(at(folder)); }).names.count(c.entry), c.there ? 1u : 0u);
        SilentService silent(m_service.faults());

        const int answer = answered([&] { return c.change(at(path)); });
        EXPECT_TRUE(answer == EIO || (answer == 0 && c.keepable)) << "answered " << answer;
        EXPECT_TRUE(m_mount->isOffline());

        silent.resume();
        // The poll finds the service back.
        EXPECT_TRUE(test::waitUntil([&] {
            m_clock->advance(std::chrono::seconds(2));
            return !m_mount->isOffline();
        })) << "the mount is not back online";
        // What the service made of the change is known once the mount is over with it: the
        // request it sent goes on now, and may be followed by others (a folder's removal lists
        // the folder first).
        EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); })) << "the mount is not over with the change";
        if (answer == 0) {
            EXPECT_TRUE(test::waitUntil([&] { return !onService(c.entry); })) << "a removal answered 0 is not made";
        }
        const bool there = onService(c.entry);
        EXPECT_TRUE(test::waitUntil([&] {
            m_clock->advance(std::chrono::seconds(2));
            return onThread([&] { return namesIn(at(folder)); }).names.count(c.entry) == (there ? 1u : 0u);
        })) << "the mount does not show what the service made of the change";
        EXPECT_EQ(idOf(path).isEmpty(), !there);
    }
}

// A folder's removal answered EIO while the service was silent is not made once it answers
// again: the user was told the folder stays, and a file written into it meanwhile (into the
// store, the service out) stays with it and goes up.
TEST_F(MountOutageTest, AFolderWhoseRemovalFailedKeepsWhatIsWrittenIntoItAfter)
{
    const QString folder = m_own + QStringLiteral("/kept");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder).constData(), 0700)); }), 0);
    // Listed afresh, and the folder listed too, so that the mount takes a new file into it while
    // the service is out; the clock stands from here on, so nothing but the rmdir asks the
    // service until it counts as out.
    m_clock->advance(std::chrono::seconds(2));
    ASSERT_EQ(onThread([&] { return namesIn(at(m_own)); }).names.count(QStringLiteral("kept")), 1u);
    const Names listed = onThread([&] { return namesIn(at(folder)); });
    ASSERT_EQ(listed.error, 0);
    ASSERT_TRUE(listed.names.empty());

    SilentService silent(m_service.faults());
    EXPECT_EQ(answered([&] { return errnoOf(::rmdir(at(folder).constData())); }), EIO);
    EXPECT_TRUE(m_mount->isOffline());
    const QByteArray written = pattern(4000, 'w');
    const QString file = folder + QStringLiteral("/written.txt");
    EXPECT_EQ(answered([&] { return writeFile(at(file), O_CREAT | O_WRONLY | O_EXCL, written); }), 0);

    silent.resume();
    EXPECT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(2));
        return !m_mount->isOffline();
    })) << "the mount is not back online";
    EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); })) << "the mount is not over with the rmdir";
    waitForUploads();
    EXPECT_EQ(m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/(folders|files)/.*")), 0);
    bool kept = false;
    for (const QJsonValue &entry : serviceGet(QStringLiteral("/folders/01/children?offset=0&limit=1000")).value(QStringLiteral("entries")).toArray())
        kept = kept || entry[QStringLiteral("name")].toString() == QStringLiteral("kept");
    EXPECT_TRUE(kept) << "the folder is gone from the service";
    const QString id = idOf(file);
    ASSERT_FALSE(id.isEmpty()) << "the file written after the failed rmdir is gone";
    EXPECT_EQ(serviceGet(QStringLiteral("/files/%1/hash").arg(id)).value(QStringLiteral("hash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(written, QCryptographicHash::Sha1).toHex()));
}

// While the mount is offline, an unlink of a stored file and an rmdir of a stored empty folder,
// in a folder it listed, answer 0 at once, and the item is gone from the mount: a new file may take
// its name. The service makes the removal once it answers again, before that new file goes up,
// which then has the name. A file another client changed meanwhile, or one the service refuses to
// remove, is not removed: it is shown again, and the user is told.
TEST_F(MountOutageTest, ARemovalWhileOfflineIsShownAtOnceAndMadeOnceTheServiceAnswers)
{
    const QString folder = m_own + QStringLiteral("/removed-offline");
    const struct Case
    {
        const char *name;
        QString entry;
        bool folder;
        bool changedElsewhere; // another client stores new contents before the removal
        bool takenAgain;       // a new file takes the name once it is removed
        bool refused;          // the service refuses the removal (403)
    } cases[] = {
        {"a stored file", QStringLiteral("removed.txt"), false, false, false, false},
        {"a stored file whose name a new file takes", QStringLiteral("replaced.txt"), false, false, true, false},
        {"a stored empty folder", QStringLiteral("emptied"), true, false, false, false},
        {"a file another client changed meanwhile", QStringLiteral("changed.txt"), false, true, false, false},
        {"a file the service refuses to remove", QStringLiteral("refused.txt"), false, false, false, true},
    };
    const QString notRemovedTitle = provider::mountText(QStringLiteral("RemovalNoticeNotMadeTitle"));
    const auto toldNotRemoved = [&](const QString &name) {
        int count = 0;
        for (const UserNotification &notice : m_notices->delivered())
            count += notice.title == notRemovedTitle.arg(name);
        return count;
    };
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(folder).constData(), 0700)); }), 0);
    for (const Case &c : cases) {
        const QByteArray path = at(folder + QLatin1Char('/') + c.entry);
        if (c.folder)
            ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(path.constData(), 0700)); }), 0) << c.name;
        else
            ASSERT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_EXCL, "stored"); }), 0) << c.name;
    }
    waitForUploads();
    // Listed: the folder, and the empty one's own listing.
    m_clock->advance(std::chrono::seconds(2));
    ASSERT_EQ(onThread([&] { return namesIn(at(folder)); }).names.size(), std::size(cases));
    std::map<QString, QString> ids;
    for (const Case &c : cases) {
        ids[c.entry] = idOf(folder + QLatin1Char('/') + c.entry);
        ASSERT_FALSE(ids[c.entry].isEmpty()) << c.name;
        if (c.folder) {
            ASSERT_TRUE(onThread([&] { return namesIn(at(folder + QLatin1Char('/') + c.entry)); }).names.empty()) << c.name;
        }
        if (c.changedElsewhere) {
            ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(ids[c.entry]), "changed elsewhere"), ids[c.entry]) << c.name;
        }
    }

    // The service says nothing: the mount finds it out with a folder it never listed.
    SilentService silent(m_service.faults());
    EXPECT_EQ(answered([&] { return namesIn(at(m_viewed)).error; }), EIO);
    ASSERT_TRUE(m_mount->isOffline());
    std::set<QString> shown;
    for (const Case &c : cases)
        shown.insert(c.entry);
    const QByteArray taking = pattern(3000, 't');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = at(folder + QLatin1Char('/') + c.entry);
        EXPECT_EQ(answered([&] { return errnoOf(c.folder ? ::rmdir(path.constData()) : ::unlink(path.constData())); }), 0);
        struct stat st;
        EXPECT_EQ(answered([&] { return errnoOf(::stat(path.constData(), &st)); }), ENOENT);
        shown.erase(c.entry);
        EXPECT_EQ(answered([&] { return namesIn(at(folder)); }).names, shown);
        if (c.takenAgain) {
            EXPECT_EQ(answered([&] { return writeFile(path, O_CREAT | O_WRONLY | O_EXCL, taking); }), 0);
            shown.insert(c.entry);
        }
    }
    EXPECT_TRUE(m_mount->isOffline());

    // The service answers again: the removals are made, then the new file goes up under the name,
    // however long a removal takes. (The first fault that matches applies.)
    std::vector<int> faults;
    for (const Case &c : cases) {
        if (c.refused)
            faults.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("DELETE"), QStringLiteral("/files/%1").arg(ids[c.entry])).respondWith(403)));
    }
    faults.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("DELETE"), QStringLiteral(".*")).after(std::chrono::seconds(2))));
    const auto fast = qScopeGuard([&] {
        for (const int fault : faults)
            m_service.faults().remove(fault);
    });
    silent.resume();
    EXPECT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(2));
        return !m_mount->isOffline();
    })) << "the mount is not back online";
    waitForUploads();
    EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); }));
    const auto onService = [&] {
        std::map<QString, QString> children; // id by name
        for (const QJsonValue &entry : serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(idOf(folder))).value(QStringLiteral("entries")).toArray())
            children[entry[QStringLiteral("name")].toString()] = entry[QStringLiteral("id")].toString();
        return children;
    };
    EXPECT_TRUE(test::waitUntil([&] { return toldNotRemoved(QStringLiteral("changed.txt")) == 1 && toldNotRemoved(QStringLiteral("refused.txt")) == 1; }))
        << "the user is not told";
    const std::map<QString, QString> left = onService();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = left.find(c.entry);
        if (c.changedElsewhere || c.refused) {
            ASSERT_NE(found, left.end()) << "removed over another client's change";
            EXPECT_EQ(found->second, ids[c.entry]);
            EXPECT_TRUE(test::waitUntil([&] {
                m_clock->advance(std::chrono::seconds(2));
                return onThread([&] { return readFile(at(folder + QLatin1Char('/') + c.entry)); }).bytes
                    == (c.changedElsewhere ? QByteArray("changed elsewhere") : QByteArray("stored"));
            })) << "not shown again";
        } else if (c.takenAgain) {
            ASSERT_NE(found, left.end()) << "the new file is not there";
            EXPECT_NE(found->second, ids[c.entry]) << "the removed item is still there";
            EXPECT_EQ(serviceGet(QStringLiteral("/files/%1/hash").arg(found->second)).value(QStringLiteral("hash")).toString(),
                      QString::fromLatin1(QCryptographicHash::hash(taking, QCryptographicHash::Sha1).toHex()));
            EXPECT_EQ(idOf(folder + QLatin1Char('/') + c.entry), found->second);
        } else {
            EXPECT_EQ(found, left.end()) << "not removed on the service";
        }
        EXPECT_EQ(toldNotRemoved(c.entry), c.changedElsewhere || c.refused ? 1 : 0);
    }
    // Nothing went beside another item.
    const std::set<QString> after{QStringLiteral("replaced.txt"), QStringLiteral("changed.txt"), QStringLiteral("refused.txt")};
    EXPECT_EQ(left.size(), after.size());
    EXPECT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(2));
        return onThread([&] { return namesIn(at(folder)); }).names == after;
    }));
}

// A removal made offline that the mount could not make before it stopped is made by its next
// start, which never shows the item meanwhile.
TEST_F(MountOutageTest, ARemovalLeftWaitingIsMadeByTheNextStart)
{
    const QString folder = m_own + QStringLiteral("/removed-before-restart");
    const QString file = folder + QStringLiteral("/removed.txt");
    const QString id = storedThenOut(folder, file);
    const int out = m_out;
    auto back = qScopeGuard([&] { m_service.faults().remove(out); });
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(m_mount->isOffline());
    EXPECT_EQ(onThread([&] { return errnoOf(::unlink(at(file).constData())); }), 0);
    m_mount->unmount();
    back.dismiss();
    m_service.faults().remove(out);
    EXPECT_EQ(serviceGet(QStringLiteral("/files/%1").arg(id)).value(QStringLiteral("id")).toString(), id) << "removed before the start";

    mountDomain();
    EXPECT_EQ(onThread([&] { return namesIn(at(folder)); }).names, std::set<QString>{QStringLiteral("kept.txt")});
    const QString folderId = idOf(folder);
    EXPECT_TRUE(test::waitUntil([&] {
        for (const QJsonValue &entry : serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folderId)).value(QStringLiteral("entries")).toArray()) {
            if (entry[QStringLiteral("id")].toString() == id)
                return false;
        }
        return true;
    })) << "not removed on the service";
    EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); }));
}

// While the mount is offline, a rename or move of a stored file or folder between folders it
// listed, to a free name, answers 0 at once and shows the item where it went (the old name free
// for a new file). The service makes it once it answers again, before the uploads into those
// folders: a file another client changed meanwhile is moved all the same, one whose new name
// another client took goes under a free one, and one another client removed, or the service
// refuses to move, is not moved: it is shown where the service has it, and the user is told.
TEST_F(MountOutageTest, AMoveWhileOfflineIsShownAtOnceAndMadeOnceTheServiceAnswers)
{
    const QString base = m_own + QStringLiteral("/moved-offline");
    const QString other = QStringLiteral("other");
    enum class Elsewhere { none, changed, removed, tookName, refused, removedAfter /* by the mount, after the move */ };
    const struct Case
    {
        const char *name;
        QString entry; // in the base folder
        QString to;    // below the base folder
        bool folder;
        bool takenAgain; // a new file takes the old name once it is moved
        Elsewhere elsewhere;
    } cases[] = {
        {"a stored file renamed", QStringLiteral("renamed.txt"), QStringLiteral("renamed-to.txt"), false, false, Elsewhere::none},
        {"a stored file moved", QStringLiteral("moved.txt"), other + QStringLiteral("/moved.txt"), false, false, Elsewhere::none},
        {"a stored file moved and renamed", QStringLiteral("both.txt"), other + QStringLiteral("/both-to.txt"), false, false, Elsewhere::none},
        {"a stored file moved and renamed into a folder that holds its old name", QStringLiteral("placed.txt"), other + QStringLiteral("/placed-to.txt"),
         false, false, Elsewhere::none},
        {"a stored folder renamed", QStringLiteral("folder"), QStringLiteral("folder-to"), true, false, Elsewhere::none},
        {"a stored folder moved", QStringLiteral("sub"), other + QStringLiteral("/sub"), true, false, Elsewhere::none},
        {"a stored file whose old name a new file takes", QStringLiteral("taken.txt"), QStringLiteral("taken-to.txt"), false, true, Elsewhere::none},
        {"a file another client changed meanwhile", QStringLiteral("changed.txt"), QStringLiteral("changed-to.txt"), false, false, Elsewhere::changed},
        {"a file another client removed meanwhile", QStringLiteral("gone.txt"), QStringLiteral("gone-to.txt"), false, false, Elsewhere::removed},
        {"a file whose new name another client took", QStringLiteral("clash.txt"), QStringLiteral("clash-to.txt"), false, false, Elsewhere::tookName},
        {"a file the service refuses to move", QStringLiteral("refused.txt"), QStringLiteral("refused-to.txt"), false, false, Elsewhere::refused},
        {"a stored file renamed, then removed", QStringLiteral("dropped.txt"), QStringLiteral("dropped-to.txt"), false, false, Elsewhere::removedAfter},
    };
    const auto toldOf = [&](const QString &title) {
        int count = 0;
        for (const UserNotification &notice : m_notices->delivered())
            count += notice.title == title;
        return count;
    };
    const QString notMoved = provider::mountText(QStringLiteral("MoveNoticeNotMadeTitle"));
    const QString movedAs = provider::mountText(QStringLiteral("MoveNoticeFreeNameTitle"));
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(base).constData(), 0700)); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(base + QLatin1Char('/') + other).constData(), 0700)); }), 0);
    for (const Case &c : cases) {
        const QString path = base + QLatin1Char('/') + c.entry;
        if (c.folder) {
            ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(at(path).constData(), 0700)); }), 0) << c.name;
            ASSERT_EQ(onThread([&] { return writeFile(at(path + QStringLiteral("/inside.txt")), O_CREAT | O_WRONLY | O_EXCL, "inside"); }), 0);
        } else {
            ASSERT_EQ(onThread([&] { return writeFile(at(path), O_CREAT | O_WRONLY | O_EXCL, "stored"); }), 0) << c.name;
        }
    }
    // Another item of that name in the folder a file goes to.
    const QString placed = QStringLiteral("placed.txt");
    ASSERT_EQ(onThread([&] { return writeFile(at(base + QLatin1Char('/') + other + QLatin1Char('/') + placed), O_CREAT | O_WRONLY | O_EXCL, "placed"); }), 0);
    waitForUploads();
    // Listed: both folders. The clock stands from here on, so the mount hears nothing of what
    // another client does.
    m_clock->advance(std::chrono::seconds(2));
    ASSERT_EQ(onThread([&] { return namesIn(at(base)); }).names.size(), std::size(cases) + 1);
    ASSERT_EQ(onThread([&] { return namesIn(at(base + QLatin1Char('/') + other)); }).names, std::set<QString>{placed});
    const QString baseId = idOf(base);
    const QString otherId = idOf(base + QLatin1Char('/') + other);
    std::map<QString, QString> ids;
    httplib::Client api(m_service.ipv4BaseUrl().toStdString());
    const httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}};
    for (const Case &c : cases) {
        ids[c.entry] = idOf(base + QLatin1Char('/') + c.entry);
        ASSERT_FALSE(ids[c.entry].isEmpty()) << c.name;
        if (c.elsewhere == Elsewhere::changed) {
            ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(ids[c.entry]), "changed elsewhere"), ids[c.entry]) << c.name;
        }
        if (c.elsewhere == Elsewhere::removed) {
            const auto removed = api.Delete(QStringLiteral("/files/%1").arg(ids[c.entry]).toStdString(), headers);
            ASSERT_TRUE(removed && removed->status / 100 == 2) << c.name;
        }
        if (c.elsewhere == Elsewhere::tookName) {
            ASSERT_FALSE(upload(common::MultiPartUploadParameter::newFile(baseId, c.to), "theirs").isEmpty()) << c.name;
        }
    }

    SilentService silent(m_service.faults());
    EXPECT_EQ(answered([&] { return namesIn(at(m_viewed)).error; }), EIO);
    ASSERT_TRUE(m_mount->isOffline());
    const QByteArray taking = pattern(3000, 'm');
    std::set<QString> inBase;
    for (const Case &c : cases)
        inBase.insert(c.entry);
    inBase.insert(other);
    std::set<QString> inOther{placed};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray from = at(base + QLatin1Char('/') + c.entry);
        const QByteArray to = at(base + QLatin1Char('/') + c.to);
        EXPECT_EQ(answered([&] { return errnoOf(::rename(from.constData(), to.constData())); }), 0);
        struct stat st;
        EXPECT_EQ(answered([&] { return errnoOf(::stat(from.constData(), &st)); }), ENOENT);
        EXPECT_EQ(answered([&] { return errnoOf(::stat(to.constData(), &st)); }), 0);
        EXPECT_EQ(bool(S_ISDIR(st.st_mode)), c.folder);
        inBase.erase(c.entry);
        if (c.to.startsWith(other + QLatin1Char('/')))
            inOther.insert(c.to.mid(other.size() + 1));
        else
            inBase.insert(c.to);
        if (c.takenAgain) {
            EXPECT_EQ(answered([&] { return writeFile(from, O_CREAT | O_WRONLY | O_EXCL, taking); }), 0);
            inBase.insert(c.entry);
        }
        if (c.elsewhere == Elsewhere::removedAfter) {
            EXPECT_EQ(answered([&] { return errnoOf(::unlink(to.constData())); }), 0);
            inBase.erase(c.to);
        }
        EXPECT_EQ(answered([&] { return namesIn(at(base)); }).names, inBase);
        EXPECT_EQ(answered([&] { return namesIn(at(base + QLatin1Char('/') + other)); }).names, inOther);
    }
    EXPECT_TRUE(m_mount->isOffline());

    // The service answers again; each move takes a while. (The first fault that matches applies.)
    std::vector<int> faults;
    for (const Case &c : cases) {
        if (c.elsewhere == Elsewhere::refused)
            faults.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/%1").arg(ids[c.entry])).respondWith(403)));
    }
    faults.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral(".*")).after(std::chrono::milliseconds(500))));
    const auto fast = qScopeGuard([&] {
        for (const int fault : faults)
            m_service.faults().remove(fault);
    });
    silent.resume();
    EXPECT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(2));
        return !m_mount->isOffline();
    })) << "the mount is not back online";
    waitForUploads();
    EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); }));
    EXPECT_TRUE(test::waitUntil([&] {
        return toldOf(notMoved.arg(QStringLiteral("gone.txt"))) == 1 && toldOf(notMoved.arg(QStringLiteral("refused.txt"))) == 1
            && toldOf(movedAs.arg(QStringLiteral("clash-to.txt"), QStringLiteral("clash-to (2).txt"))) == 1;
    })) << "the user is not told";
    const auto children = [&](const QString &folderId) {
        std::map<QString, QString> named; // id by name
        for (const QJsonValue &entry : serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folderId)).value(QStringLiteral("entries")).toArray())
            named[entry[QStringLiteral("name")].toString()] = entry[QStringLiteral("id")].toString();
        return named;
    };
    const std::map<QString, QString> leftInBase = children(baseId);
    const std::map<QString, QString> leftInOther = children(otherId);
    std::set<QString> shownInBase{other};
    std::set<QString> shownInOther{placed};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool intoOther = c.to.startsWith(other + QLatin1Char('/'));
        const QString toName = intoOther ? c.to.mid(other.size() + 1) : c.to;
        const std::map<QString, QString> &to = intoOther ? leftInOther : leftInBase;
        std::set<QString> &shownTo = intoOther ? shownInOther : shownInBase;
        switch (c.elsewhere) {
        case Elsewhere::none:
        case Elsewhere::changed:
            EXPECT_EQ(to.count(toName) ? to.at(toName) : QString(), ids[c.entry]) << "not moved on the service";
            shownTo.insert(toName);
            break;
        case Elsewhere::removed:
        case Elsewhere::removedAfter:
            EXPECT_EQ(leftInBase.count(c.entry) + leftInBase.count(c.to), 0u);
            EXPECT_EQ(toldOf(notMoved.arg(c.entry)), c.elsewhere == Elsewhere::removed ? 1 : 0);
            break;
        case Elsewhere::tookName:
            EXPECT_EQ(leftInBase.count(QStringLiteral("clash-to (2).txt")) ? leftInBase.at(QStringLiteral("clash-to (2).txt")) : QString(), ids[c.entry]);
            EXPECT_NE(leftInBase.count(c.to) ? leftInBase.at(c.to) : ids[c.entry], ids[c.entry]) << "the other client's file is not there";
            shownInBase.insert(QStringLiteral("clash-to (2).txt"));
            shownInBase.insert(c.to);
            break;
        case Elsewhere::refused:
            EXPECT_EQ(leftInBase.count(c.entry) ? leftInBase.at(c.entry) : QString(), ids[c.entry]) << "moved though refused";
            shownInBase.insert(c.entry);
            break;
        }
        if (c.takenAgain) {
            ASSERT_EQ(leftInBase.count(c.entry), 1u) << "the new file is not there";
            EXPECT_NE(leftInBase.at(c.entry), ids[c.entry]);
            EXPECT_EQ(serviceContents(leftInBase.at(c.entry)), taking);
            shownInBase.insert(c.entry);
        }
        if (c.folder) {
            EXPECT_EQ(children(ids[c.entry]).count(QStringLiteral("inside.txt")), 1u) << "the folder lost what it holds";
        }
    }
    EXPECT_EQ(serviceContents(ids[QStringLiteral("changed.txt")]), QByteArray("changed elsewhere"));
    EXPECT_EQ(leftInBase.size(), shownInBase.size()) << "something went beside another item";
    EXPECT_EQ(leftInOther.size(), shownInOther.size());
    // The mount shows what the service has.
    EXPECT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(2));
        return onThread([&] { return namesIn(at(base)); }).names == shownInBase
            && onThread([&] { return namesIn(at(base + QLatin1Char('/') + other)); }).names == shownInOther;
    }));
    EXPECT_EQ(onThread([&] { return readFile(at(base + QStringLiteral("/refused.txt"))); }).bytes, QByteArray("stored"));
}

// A move made offline that the mount could not make before it stopped is made by its next
// start, which never shows the item where it was meanwhile.
TEST_F(MountOutageTest, AMoveLeftWaitingIsMadeByTheNextStart)
{
    const QString folder = m_own + QStringLiteral("/moved-before-restart");
    const QString file = folder + QStringLiteral("/moving.txt");
    const QString id = storedThenOut(folder, file);
    const int out = m_out;
    auto back = qScopeGuard([&] { m_service.faults().remove(out); });
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(m_mount->isOffline());
    const QString folderId = idOf(folder);
    EXPECT_EQ(onThread([&] { return errnoOf(::rename(at(file).constData(), at(folder + QStringLiteral("/moved.txt")).constData())); }), 0);
    // A new file under the old name goes up after the move, under that name.
    EXPECT_EQ(onThread([&] { return writeFile(at(file), O_CREAT | O_WRONLY | O_EXCL, "new"); }), 0);
    m_mount->unmount();
    back.dismiss();
    m_service.faults().remove(out);
    EXPECT_EQ(serviceGet(QStringLiteral("/files/%1").arg(id)).value(QStringLiteral("name")).toString(), QStringLiteral("moving.txt"))
        << "moved before the start";

    mountDomain();
    const auto named = [&] {
        std::map<QString, QString> children;
        for (const QJsonValue &entry : serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folderId)).value(QStringLiteral("entries")).toArray())
            children[entry[QStringLiteral("name")].toString()] = entry[QStringLiteral("id")].toString();
        return children;
    };
    EXPECT_TRUE(test::waitUntil([&] { return named().size() == 3 && named()[QStringLiteral("moved.txt")] == id; })) << "not moved on the service";
    waitForUploads();
    EXPECT_TRUE(test::waitUntil([&] { return !m_mount->isBusy(); }));
    const std::map<QString, QString> after = named();
    ASSERT_EQ(after.count(QStringLiteral("moving.txt")), 1u);
    EXPECT_NE(after.at(QStringLiteral("moving.txt")), id);
    EXPECT_EQ(serviceContents(after.at(QStringLiteral("moving.txt"))), QByteArray("new"));
    m_clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(onThread([&] { return namesIn(at(folder)); }).names,
              (std::set<QString>{QStringLiteral("kept.txt"), QStringLiteral("moved.txt"), QStringLiteral("moving.txt")}));
    EXPECT_EQ(idOf(folder + QStringLiteral("/moved.txt")), id);
}

// A service that is there but slow is waited for: the mount answers from what it knows only
// when the service says nothing at all, so a listing that comes after seconds is the answer,
// whether the mount listed the folder before (and another client added a file since) or never,
// and the mount stays online.
TEST_F(MountOutageTest, ASlowServiceIsWaitedFor)
{
    const QString offlineTitle = provider::mountText(QStringLiteral("MountNoticeOfflineTitle"));
    ASSERT_FALSE(onThread([&] { return namesIn(at(m_own)); }).names.empty());
    const QString added = QStringLiteral("added-meanwhile.txt");
    ASSERT_FALSE(upload(added, "added by another client").isEmpty());
    const struct Case
    {
        const char *name;
        QString folder;
        QString id; // the service's folder
        QString shows; // a name the listing holds; empty: any
    } cases[] = {
        {"listed before", m_own, QStringLiteral("01"), added},
        {"never listed", m_viewed, QStringLiteral("400"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int slow = m_service.faults().add(
            dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/%1/children").arg(c.id)).after(std::chrono::seconds(5)).times(1));
        const auto fast = qScopeGuard([&] { m_service.faults().remove(slow); });
        const Names listed = answered([&] { return namesIn(at(c.folder)); });
        EXPECT_EQ(m_service.faults().appliedCount(slow), 1);
        EXPECT_EQ(listed.error, 0);
        EXPECT_FALSE(listed.names.empty());
        if (!c.shows.isEmpty()) {
            EXPECT_EQ(listed.names.count(c.shows), 1u);
        }
    }
    EXPECT_FALSE(m_mount->isOffline());
    EXPECT_EQ(told(offlineTitle), 0);
}
