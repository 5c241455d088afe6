// What a program meant by the file it wrote through the FUSE mount, as the service keeps it: a
// file made as a new one never lands on an item another client put under its name before the
// close (it goes beside it as "<stem> (2)<extension>", with a notice), a rewrite of a stored file
// stays that item, and two mounts of one account that make one new name at once both keep their
// file. Through real mounts on the local service; skipped where the machine cannot mount.

#include "MountFixture.h"

#include "mount/kernel/FuseMount.h"

#include "core/Log.h"
#include "testing/RecordingUserNotifications.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>

using namespace ferrow;
using provider::FuseMount;
using namespace std::chrono_literals;

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) % 253);
    return bytes;
}

QString sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Creates or opens `path` with `flags` and writes `bytes`: the descriptor, or -errno.
int openAndWrite(const QString &path, int flags, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return -errno;
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// 0, or the errno of a close that failed.
int closed(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace

class MountIntentTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        auto mount = std::make_unique<FuseMount>(m_host);
        mount->setUserNotifications(m_notices);
        startMount(std::move(mount), QStringLiteral("mount-intent"));
        if (IsSkipped())
            return;
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        const QString submissions = rootFolderName(*m_host, Submissions);
        ASSERT_FALSE(own.isEmpty());
        ASSERT_FALSE(submissions.isEmpty());
        m_own = QLatin1Char('/') + own + QLatin1Char('/');
        m_submissions = QLatin1Char('/') + submissions + QLatin1Char('/');
    }

    // The service as the tests see it, beside the clients: as the user, else as the owner of the
    // project the user only uploads to, who sees what the user's uploads there became.
    QJsonObject serviceGet(const QString &path)
    {
        settleUploads();
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        for (const QString &login : {QString(), QStringLiteral("hanako")}) {
            const auto answer = client.Get(path.toStdString(), {{"Authorization", m_service.bearerHeader(login).toStdString()}});
            if (answer && answer->status == 200)
                return QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
        }
        return {};
    }
    // The files of a folder ("0": the user's own): name → identifier.
    QMap<QString, QString> filesOf(const QString &folder)
    {
        QMap<QString, QString> files;
        const QJsonObject page = serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folder));
        for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray())
            files.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("id")].toString());
        return files;
    }
    QString serviceSHA1(const QString &id) { return serviceGet(QStringLiteral("/files/%1/hash").arg(id)).value(QStringLiteral("hash")).toString(); }
    int serviceVersion(const QString &id) { return serviceGet(QStringLiteral("/items/") + id).value(QStringLiteral("version")).toInt(); }

    // Waits for a notice of `notices` titled `title`.
    static bool noticed(const test::RecordingUserNotifications &notices, const QString &title)
    {
        return test::waitUntil([&] {
            const auto delivered = notices.delivered();
            return std::any_of(delivered.cbegin(), delivered.cend(), [&](const UserNotification &notice) { return notice.title == title; });
        });
    }

    QStringList shownFiles(const QString &folder)
    {
        return onThread([folder] { return QDir(folder).entryList(QDir::Files); });
    }

    // Where a mount's path of the folder `id` ("0", or Submissions) lies.
    QString folderPath(const QString &mount, const QString &id) const { return mount + (id == Submissions ? m_submissions : m_own); }

    // A project the user only uploads to: they may add files, and rename none.
    static inline const QString Submissions = QStringLiteral("500");

    std::shared_ptr<test::RecordingUserNotifications> m_notices = std::make_shared<test::RecordingUserNotifications>();
    QString m_own;         // "/<name of the user's own folder>/"
    QString m_submissions; // "/<name of Submissions>/"
};

// A file made as a new one, where its name was free, replaces nothing: when another client puts
// its own file under the name before the close, both stay current items, the mount's beside the
// other's, and the user is told.
TEST_F(MountIntentTest, ANewFileWhoseNameAnotherClientTookBeforeItsCloseGoesBesideTheirs)
{
    const struct Case
    {
        const char *name;
        int flags;
        QString folder;
        QString file;
        QString storedAs;
    } cases[] = {
        {"O_CREAT|O_EXCL", O_CREAT | O_EXCL | O_WRONLY, QStringLiteral("0"), QStringLiteral("w.bin"), QStringLiteral("w (2).bin")},
        {"O_CREAT|O_TRUNC", O_CREAT | O_TRUNC | O_WRONLY, QStringLiteral("0"), QStringLiteral("x.bin"), QStringLiteral("x (2).bin")},
        {"a project the user only uploads to", O_CREAT | O_EXCL | O_WRONLY, Submissions, QStringLiteral("y.bin"), QStringLiteral("y (2).bin")},
    };
    const QByteArray mine = pattern(64 * 1024, 1);
    const QByteArray theirs = pattern(5000, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log::ScopedLogCapture capture;
        const QString path = folderPath(m_folder, c.folder) + c.file;
        const int fd = onThread([&] { return openAndWrite(path, c.flags, mine); });
        ASSERT_GE(fd, 0) << std::strerror(-fd);
        // The same user's other machine stores its own file of the name.
        const QString other = upload(common::MultiPartUploadParameter::newFile(c.folder, c.file), theirs);
        ASSERT_FALSE(other.isEmpty());
        EXPECT_EQ(onThread([&] { return closed(fd); }), 0);

        const QMap<QString, QString> files = filesOf(c.folder);
        EXPECT_EQ(files.value(c.file), other);
        EXPECT_EQ(serviceSHA1(other), sha1(theirs));
        EXPECT_EQ(serviceVersion(other), 1);
        ASSERT_TRUE(files.contains(c.storedAs));
        EXPECT_EQ(serviceSHA1(files.value(c.storedAs)), sha1(mine));
        EXPECT_TRUE(noticed(*m_notices, QStringLiteral("Uploaded “%1” as “%2”").arg(c.file, c.storedAs)));
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("the file is stored as %1").arg(c.storedAs)));
        const QStringList shown = shownFiles(folderPath(m_folder, c.folder));
        EXPECT_TRUE(shown.contains(c.file) && shown.contains(c.storedAs)) << shown.join(QLatin1Char(',')).toStdString();
    }
}

// Where the user may not rename what they store (a project they only upload to), a new file
// cannot take its name by a rename: the folder is looked at right before the completion, and a
// name another client takes between that look and the completion is still stored over, as the
// service stores every completion. Told, not prevented: the notice and the log say so.
TEST_F(MountIntentTest, WhereTheUserMayNotRenameANameTakenRightBeforeTheCompletionIsToldNotPrevented)
{
    log::ScopedLogCapture capture;
    const QByteArray mine = pattern(64 * 1024, 7);
    const QByteArray theirs = pattern(5000, 8);
    const int fd = onThread([&] { return openAndWrite(folderPath(m_folder, Submissions) + QStringLiteral("z.bin"), O_CREAT | O_EXCL | O_WRONLY, mine); });
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    std::promise<void> release;
    const int held = m_service.faults().add(
        dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")).heldUntil(release.get_future().share()).times(1));
    auto closing = std::async(std::launch::async, [fd] { return closed(fd); });
    const bool reached = test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, 60s);
    const QString other = reached ? upload(common::MultiPartUploadParameter::newFile(Submissions, QStringLiteral("z.bin")), theirs) : QString();
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return closing.wait_for(0s) == std::future_status::ready; }, 60s));
    m_service.faults().remove(held);
    ASSERT_TRUE(reached);
    ASSERT_FALSE(other.isEmpty());
    EXPECT_EQ(closing.get(), 0);
    EXPECT_EQ(filesOf(Submissions).value(QStringLiteral("z.bin")), other);
    EXPECT_EQ(serviceSHA1(other), sha1(mine));
    EXPECT_EQ(serviceVersion(other), 2);
    EXPECT_TRUE(noticed(*m_notices, QStringLiteral("“z.bin” was stored over another item")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("the service stored the file over it")));
}

// A rewrite of a stored file means that item: it keeps its identifier and gets a new version.
TEST_F(MountIntentTest, ARewriteOfAStoredFileStaysItsItem)
{
    const QByteArray before = pattern(3000, 3);
    const QByteArray after = pattern(64 * 1024, 4);
    const QString id = upload(QStringLiteral("k.bin"), before);
    ASSERT_FALSE(id.isEmpty());
    const QString path = m_folder + m_own + QStringLiteral("k.bin");
    for (const int flags : {O_WRONLY | O_TRUNC, O_CREAT | O_WRONLY | O_TRUNC}) {
        SCOPED_TRACE(flags);
        const int version = serviceVersion(id);
        const int fd = onThread([&] { return openAndWrite(path, flags, after); });
        ASSERT_GE(fd, 0) << std::strerror(-fd);
        EXPECT_EQ(onThread([&] { return closed(fd); }), 0);
        const QMap<QString, QString> files = filesOf(QStringLiteral("0"));
        EXPECT_EQ(files.value(QStringLiteral("k.bin")), id);
        EXPECT_FALSE(files.contains(QStringLiteral("k (2).bin")));
        EXPECT_EQ(serviceSHA1(id), sha1(after));
        EXPECT_EQ(serviceVersion(id), version + 1);
    }
}

// Two mounts of one account each make the file "t.bin" while the name is free. The second one's
// request is held until the first's file is stored whole, as a slower network would have it: the
// completion, then (where the mount stores a new file under a placeholder first) the rename that
// gives the file its name. Both files stay current items: the first under the name, the second
// beside it, and the second mount's user is told.
TEST_F(MountIntentTest, TwoMountsMakingOneNewNameAtOnceBothKeepTheirFile)
{
    auto secondHost = startHost();
    ASSERT_TRUE(secondHost);
    const auto secondNotices = std::make_shared<test::RecordingUserNotifications>();
    auto second = std::make_unique<FuseMount>(secondHost);
    second->setUserNotifications(secondNotices);
    second->setPollInterval(30s, m_clock);
    const QString secondFolder = test::scratchDir(QStringLiteral("mount-intent-second"));
    QString why;
    ASSERT_TRUE(second->mount(secondFolder, &why)) << why.toStdString();
    const auto unmount = qScopeGuard([&] {
        second->unmount();
        secondHost->invalidate();
    });

    const struct Case
    {
        const char *name;
        QString method;
        QString heldPath;
        QString file;
        QString storedAs;
    } cases[] = {
        {"held at its completion", QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload"), QStringLiteral("t.bin"),
         QStringLiteral("t (2).bin")},
        {"held at its rename", QStringLiteral("PATCH"), QStringLiteral("/files/.*"), QStringLiteral("u.bin"), QStringLiteral("u (2).bin")},
    };
    const QByteArray first = pattern(64 * 1024, 5);
    const QByteArray later = pattern(64 * 1024, 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString firstPath = m_folder + m_own + c.file;
        const QString laterPath = secondFolder + m_own + c.file;
        // Both made while the name is free.
        const int firstFd = onThread([&] { return openAndWrite(firstPath, O_CREAT | O_EXCL | O_WRONLY, first); });
        ASSERT_GE(firstFd, 0) << std::strerror(-firstFd);
        const int laterFd = onThread([&] { return openAndWrite(laterPath, O_CREAT | O_EXCL | O_WRONLY, later); });
        ASSERT_GE(laterFd, 0) << std::strerror(-laterFd);

        std::promise<void> release;
        const int held = m_service.faults().add(dev::Fault::on(c.method, c.heldPath).heldUntil(release.get_future().share()).times(1));
        auto laterClose = std::async(std::launch::async, [laterFd] { return closed(laterFd); });
        const bool reached = test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, 60s);
        EXPECT_TRUE(reached);
        const int firstClosed = onThread([&] { return closed(firstFd); });
        settleUploads(); // the first mount's file is stored while the second's waits
        release.set_value();
        ASSERT_TRUE(test::waitUntil([&] { return laterClose.wait_for(0s) == std::future_status::ready; }, 60s));
        waitForUploads(second.get());
        m_service.faults().remove(held);
        ASSERT_TRUE(reached);
        EXPECT_EQ(firstClosed, 0);
        EXPECT_EQ(laterClose.get(), 0);

        const QMap<QString, QString> files = filesOf(QStringLiteral("0"));
        ASSERT_TRUE(files.contains(c.file));
        ASSERT_TRUE(files.contains(c.storedAs)) << QStringList(files.keys()).join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(serviceSHA1(files.value(c.file)), sha1(first));
        EXPECT_EQ(serviceVersion(files.value(c.file)), 1);
        EXPECT_EQ(serviceSHA1(files.value(c.storedAs)), sha1(later));
        // No placeholder is left behind.
        EXPECT_EQ(files.size(), std::count_if(files.keyBegin(), files.keyEnd(), [](const QString &name) {
                      return !name.startsWith(QLatin1String(".ferrow-upload-"));
                  }));
        EXPECT_TRUE(noticed(*secondNotices, QStringLiteral("Uploaded “%1” as “%2”").arg(c.file, c.storedAs)));
        const QStringList shown = shownFiles(secondFolder + m_own);
        EXPECT_TRUE(shown.contains(c.storedAs)) << shown.join(QLatin1Char(',')).toStdString();
    }
}

// New contents written over a file in the mount wait while the mount is stopped; another client stores other
// contents on the item meanwhile. The next start of the mount finds the item no longer holds what
// the change started from: theirs stay, the mount's go beside them as "<stem> (2)<extension>",
// and the user is told. So also for a file emptied at its open (`cp` onto it, `>`): it started
// from the version the mount showed then.
TEST_F(MountIntentTest, AnotherClientsContentsStoredWhileAChangeWaitsStayAndTheChangeGoesBeside)
{
    const struct
    {
        const char *name;
        int flags;
        QString stem;
    } cases[] = {
        {"written over from its start", O_WRONLY, QStringLiteral("notes")},
        {"emptied at its open", O_WRONLY | O_TRUNC, QStringLiteral("emptied")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.stem + QStringLiteral(".txt");
        const QString beside = c.stem + QStringLiteral(" (2).txt");
        const QByteArray mine = pattern(96 * 1024, 3);
        const QByteArray theirs = pattern(80 * 1024, 4);
        const QString path = m_folder + m_own + name;
        const int made = onThread([&] { return openAndWrite(path, O_CREAT | O_EXCL | O_WRONLY, "first\n"); });
        ASSERT_GE(made, 0);
        ASSERT_EQ(onThread([&] { return closed(made); }), 0);
        const QString id = filesOf(QStringLiteral("0")).value(name);
        ASSERT_FALSE(id.isEmpty());

        std::promise<void> release;
        const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
        const int rewritten = onThread([&] { return openAndWrite(path, c.flags, mine); });
        ASSERT_GE(rewritten, 0);
        EXPECT_EQ(onThread([&] { return closed(rewritten); }), 0);
        ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, 60s));
        m_mount->unmount();
        release.set_value();
        m_service.faults().remove(held);

        m_readsAfterUploads = false;
        ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), theirs), id);
        m_readsAfterUploads = true;
        mountDomain();
        settleUploads();

        const QMap<QString, QString> files = filesOf(QStringLiteral("0"));
        EXPECT_EQ(files.value(name), id);
        EXPECT_EQ(serviceSHA1(id), sha1(theirs));
        ASSERT_TRUE(files.contains(beside)) << QStringList(files.keys()).join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(serviceSHA1(files.value(beside)), sha1(mine));
        EXPECT_TRUE(noticed(*m_notices, QStringLiteral("Uploaded “%1” as “%2”").arg(name, beside)));
        const QStringList shown = shownFiles(m_folder + m_own);
        EXPECT_TRUE(shown.contains(name) && shown.contains(beside)) << shown.join(QLatin1Char(',')).toStdString();
    }
}

// Another client stores other contents on the item while the mount's change of it goes up (its
// parts are on their way): the change is not completed over them. Theirs stay, the mount's go
// beside them as "<stem> (2)<extension>", and the user is told.
TEST_F(MountIntentTest, AnotherClientsContentsStoredWhileAChangeGoesUpStayAndTheChangeGoesBeside)
{
    const QByteArray mine = pattern(96 * 1024, 5);
    const QByteArray theirs = pattern(80 * 1024, 6);
    const QString path = m_folder + m_own + QStringLiteral("live.txt");
    const int made = onThread([&] { return openAndWrite(path, O_CREAT | O_EXCL | O_WRONLY, "first\n"); });
    ASSERT_GE(made, 0);
    ASSERT_EQ(onThread([&] { return closed(made); }), 0);
    const QString id = filesOf(QStringLiteral("0")).value(QStringLiteral("live.txt"));
    ASSERT_FALSE(id.isEmpty());

    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
    const int rewritten = onThread([&] { return openAndWrite(path, O_WRONLY | O_TRUNC, mine); });
    ASSERT_GE(rewritten, 0);
    EXPECT_EQ(onThread([&] { return closed(rewritten); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, 60s));
    m_readsAfterUploads = false;
    ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), theirs), id);
    m_readsAfterUploads = true;
    release.set_value();
    m_service.faults().remove(held);
    settleUploads();

    const QMap<QString, QString> files = filesOf(QStringLiteral("0"));
    EXPECT_EQ(files.value(QStringLiteral("live.txt")), id);
    EXPECT_EQ(serviceSHA1(id), sha1(theirs));
    ASSERT_TRUE(files.contains(QStringLiteral("live (2).txt"))) << QStringList(files.keys()).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(serviceSHA1(files.value(QStringLiteral("live (2).txt"))), sha1(mine));
    EXPECT_TRUE(noticed(*m_notices, QStringLiteral("Uploaded “live.txt” as “live (2).txt”")));
}

// Another client removes the item while the mount's new contents of it go up: the service
// answers that it has no such file, and the contents go into its folder as a new file, with a
// notice; nothing is kept aside as not uploaded.
TEST_F(MountIntentTest, NewContentsOfAnItemAnotherClientRemovedGoIntoItsFolderAsANewFile)
{
    const QByteArray mine = pattern(96 * 1024, 7);
    const QString path = m_folder + m_own + QStringLiteral("removed.txt");
    const int made = onThread([&] { return openAndWrite(path, O_CREAT | O_EXCL | O_WRONLY, "first\n"); });
    ASSERT_GE(made, 0);
    ASSERT_EQ(onThread([&] { return closed(made); }), 0);
    const QString id = filesOf(QStringLiteral("0")).value(QStringLiteral("removed.txt"));
    ASSERT_FALSE(id.isEmpty());

    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
    const int rewritten = onThread([&] { return openAndWrite(path, O_WRONLY, mine); });
    ASSERT_GE(rewritten, 0);
    EXPECT_EQ(onThread([&] { return closed(rewritten); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, 60s));
    httplib::Client api(m_service.ipv4BaseUrl().toStdString());
    const auto trashed = api.Delete(QStringLiteral("/files/%1").arg(id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
    ASSERT_TRUE(trashed && trashed->status / 100 == 2);
    release.set_value();
    m_service.faults().remove(held);
    settleUploads();

    const QString stored = filesOf(QStringLiteral("0")).value(QStringLiteral("removed.txt"));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_NE(stored, id);
    EXPECT_EQ(serviceSHA1(stored), sha1(mine));
    EXPECT_TRUE(noticed(*m_notices, QStringLiteral("Uploaded “removed.txt” as a new file")));
    const QString kept = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/FerrowFileProvider/Not uploaded");
    EXPECT_FALSE(QDirIterator(kept, QDir::Files, QDirIterator::Subdirectories).hasNext()) << "kept aside as not uploaded";
}
