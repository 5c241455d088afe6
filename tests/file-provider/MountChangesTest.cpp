// Changes made through the FUSE mount with the ordinary tools (cp, mkdir, mv, rm) and system
// calls, checked on the local service: what it holds afterwards, what each refusal answers, and
// that a failed or interrupted upload leaves nothing behind. Skipped where the machine cannot
// mount; teardown unmounts whatever happened.

#include "MountFixture.h"

#include "app/ProviderService.h"
#include "common/CommonError.h"
#include "extension/FerrowItemCache.h"
#include "extension/MultipartUpload.h"
#include "mount/kernel/FuseMount.h"
#include "mount/upload/UploadNotices.h"
#include "mount/store/WaitingUploads.h"
#include "mount/upload/WrittenFile.h"

#include "FakeNotificationServer.h"
#include "PrivateBus.h"

#include "fileprovider/FileProviderError.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/UrlOpener.h"
#include "testing/RecordingUrlOpener.h"
#include "testing/RecordingUserNotifications.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace ferrow;
using provider::FuseMount;
using provider::MultipartUpload;
using namespace std::chrono_literals;
using test::encoded;
using test::errnoOf;

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 31 % 253);
    return bytes;
}

QString sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Opens `path` with `flags`, writes `bytes` and closes it: 0, or the errno of the call that failed.
int writeFile(const QByteArray &path, int flags, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0)
        return errno;
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    return errnoOf(::close(fd));
}

struct Ran
{
    int status = -1;
    QString errors;
};

// The desktop's notification service on a private bus, and the file manager recorded: what a
// mount's notices show, what their buttons do, and what their Open opens.
struct NoticeDesk
{
    NoticeDesk() { UrlOpener::setShared(opener); }
    ~NoticeDesk() { UrlOpener::setShared(nullptr); }
    NoticeDesk(const NoticeDesk &) = delete;
    NoticeDesk &operator=(const NoticeDesk &) = delete;

    // Notices of the mount's, sent over a connection of their own.
    std::shared_ptr<UserNotifications> notifications(const QString &connection)
    {
        return std::make_shared<DBusUserNotifications>(bus.connect(connection), QStringLiteral("FerrowFileProvider"));
    }
    bool isUp() const { return bus.isRunning() && server.isRegistered(); }

    test::PrivateBus bus;
    test::FakeNotificationServer server{bus.connect(QStringLiteral("notifications"))};
    std::shared_ptr<test::RecordingUrlOpener> opener = std::make_shared<test::RecordingUrlOpener>();
};

} // namespace

class MountChangesTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        mountAt(m_host);
    }

    // The fixture's mount made again, its notices recorded.
    std::shared_ptr<test::RecordingUserNotifications> remountTellingNotices()
    {
        m_mount->unmount();
        const auto notices = std::make_shared<test::RecordingUserNotifications>();
        mountAt(m_host, notices);
        return notices;
    }

    void mountAt(const std::shared_ptr<fileprovider::DomainHost> &host, std::shared_ptr<UserNotifications> notifications = nullptr)
    {
        auto mount = std::make_unique<FuseMount>(host);
        mount->setUserNotifications(std::move(notifications));
        startMount(std::move(mount), QStringLiteral("mount-changes"));
        if (IsSkipped())
            return;
        // The user's own folder and a project they only view, as the root shows them.
        const QString own = rootFolderName(*host, QStringLiteral("01"));
        const QString viewed = rootFolderName(*host, QStringLiteral("400"));
        ASSERT_FALSE(own.isEmpty());
        ASSERT_FALSE(viewed.isEmpty());
        m_own = QLatin1Char('/') + own;
        m_viewed = QLatin1Char('/') + viewed;
    }

    Ran run(const QString &program, const QStringList &arguments)
    {
        return onThread([program, arguments] {
            QProcess process;
            process.start(program, arguments);
            Ran ran;
            // A copy of a large tree under faults takes a while on a busy machine.
            if (process.waitForFinished(ferrow::test::scaledMs(GuardMs)) && process.exitStatus() == QProcess::NormalExit)
                ran.status = process.exitCode();
            ran.errors = QString::fromLocal8Bit(process.readAllStandardError());
            return ran;
        });
    }

    QString at(const QString &relative) const { return m_folder + relative; }

    // A file read whole through the mount ("unreadable" when it cannot be).
    QByteArray readMounted(const QByteArray &path)
    {
        return onThread([&] {
            QFile file(QFile::decodeName(path));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        });
    }

    // What the "Not uploaded" folder keeps under `name` ("missing" when nothing).
    QByteArray keptAside(const QString &name) const
    {
        QFile kept(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/FerrowFileProvider/Not uploaded/")
                   + m_service.host() + QLatin1Char('/') + name);
        return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray("missing");
    }

    // A copy into the mount, once its upload is under way (the storage has its first part).
    std::future<int> copyUnderWay(const QString &from, const QString &to)
    {
        const int puts = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
        auto copied = std::async(std::launch::async, [from, to] {
            QProcess cp;
            cp.start(QStringLiteral("cp"), {from, to});
            return cp.waitForFinished(ferrow::test::scaledMs(GuardMs)) && cp.exitStatus() == QProcess::NormalExit ? cp.exitCode() : -1;
        });
        EXPECT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > puts; }, Guard));
        return copied;
    }

    QString source(const QByteArray &bytes, const QString &name = QStringLiteral("source.bin"))
    {
        const QString path = m_sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The service's children of a folder: name → id.
    QMap<QString, QString> serviceChildren(const QString &folder)
    {
        QMap<QString, QString> children;
        const QJsonObject page = serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folder));
        for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray())
            children.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("id")].toString());
        return children;
    }
    QJsonObject serviceItem(const QString &id) { return serviceGet(QStringLiteral("/items/") + id); }
    QString serviceSHA1(const QString &id) { return serviceGet(QStringLiteral("/files/%1/hash").arg(id)).value(QStringLiteral("hash")).toString(); }
    int aborts() { return m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/.*s3/multipartupload")); }
    QMap<QString, QString> serviceTree(const QString &folder, const QString &prefix = {});

    // The names in the own folder of `login`, as the service shows it to them.
    QStringList homeOf(const QString &login)
    {
        QStringList names;
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get("/folders/01/children?offset=0&limit=1000", {{"Authorization", m_service.bearerHeader(login).toStdString()}});
        for (const QJsonValue &entry : QJsonDocument::fromJson(QByteArray::fromStdString(answer ? answer->body : std::string())).object().value(QStringLiteral("entries")).toArray())
            names.append(entry[QStringLiteral("name")].toString());
        return names;
    }

    // `login` signs in under the running mount as FerrowOSX does it: the credential first, then
    // (when `recorded`) the user it belongs to.
    void signInAs(const QString &login, bool recorded)
    {
        storeCredential(login);
        common::OAuthManager::shared().reloadCredential();
        if (recorded)
            common::SharedContainer::setCurrentUser(*common::KVTUser::decode(userJson(login)));
    }

    // Another client of the service puts `bytes` into the user's own folder as the new file
    // `name`, by a multipart upload of its own: whether the service took it.
    bool otherClientCreates(const QString &name, const QByteArray &bytes)
    {
        httplib::Client api(m_service.ipv4BaseUrl().toStdString());
        const httplib::Headers auth{{"Authorization", m_service.bearerHeader().toStdString()}};
        const auto json = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(); };
        const auto answer = [](const httplib::Result &result) {
            return result && result->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject();
        };
        const QString key = answer(api.Post("/files/s3/multipartupload", auth, json({{QStringLiteral("parent_id"), QStringLiteral("0")}}),
                                            "application/json"))
                                .value(QStringLiteral("s3key")).toString();
        const QUrl url(answer(api.Get(QStringLiteral("/files/s3/multipartupload/url?parent_id=0&part_number=1&s3key=%1")
                                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(key))).toStdString(), auth))
                           .value(QStringLiteral("url")).toString());
        httplib::Client storage(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString());
        const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
        const auto put = storage.Put(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), {{"Content-MD5", md5.toStdString()}},
                                     bytes.toStdString(), "application/octet-stream");
        if (!put || put->status != 200)
            return false;
        const QJsonObject complete{{QStringLiteral("parent_id"), QStringLiteral("0")}, {QStringLiteral("s3key"), key},
                                   {QStringLiteral("etags"), QJsonArray{QString::fromStdString(put->get_header_value("ETag"))}},
                                   {QStringLiteral("name"), name}};
        const auto completed = api.Put("/files/s3/multipartupload", auth, json(complete), "application/json");
        return completed && completed->status == 200;
    }

    int uploadsStarted() { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/.*s3/multipartupload")); }

    // Another client makes the folder `name` in `parent`: its identifier, empty when the service
    // did not make it.
    QString serviceCreateFolder(const QString &parent, const QString &name)
    {
        httplib::Client api(m_service.ipv4BaseUrl().toStdString());
        const QJsonObject body{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), name},
                               {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}};
        const auto made = api.Post("/folders", {{"Authorization", m_service.bearerHeader().toStdString()}},
                                   QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        return made && made->status / 100 == 2 ? QJsonDocument::fromJson(QByteArray::fromStdString(made->body)).object().value(QStringLiteral("id")).toString()
                                               : QString();
    }

    // A file of the user's own folder as the service holds it: its SHA-1 and version; for `id`
    // empty (a new file), nothing.
    struct Held
    {
        QString sha1;
        int version = 0;
    };
    Held held(const QString &id)
    {
        return id.isEmpty() ? Held() : Held{serviceSHA1(id), serviceItem(id).value(QStringLiteral("version")).toInt()};
    }
    // Nothing of the file `name` (of the user's own folder) was stored since `before`: a new file
    // is not there, an existing one (`id`) keeps its contents and version. (Not waited for: what
    // a close kept while the file is still open for writing waits for the last handle.)
    void expectNothingStored(const QString &name, const QString &id, const Held &before)
    {
        m_readsAfterUploads = false;
        const auto settleAgain = qScopeGuard([this] { m_readsAfterUploads = true; });
        if (id.isEmpty()) {
            EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(name));
        } else {
            EXPECT_EQ(serviceSHA1(id), before.sha1);
            EXPECT_EQ(serviceItem(id).value(QStringLiteral("version")).toInt(), before.version);
        }
    }
    // The file `name` was stored once since `started` uploads, with `bytes`, as the version
    // after `before`.
    void expectStoredOnce(const QString &name, int started, const QByteArray &bytes, const Held &before)
    {
        settleUploads();
        EXPECT_EQ(uploadsStarted(), started + 1);
        const QString id = serviceChildren(QStringLiteral("0")).value(name);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(serviceSHA1(id), sha1(bytes));
        EXPECT_EQ(serviceItem(id).value(QStringLiteral("version")).toInt(), before.version + 1);
    }

    // What a kill of the process leaves on the disk of the domain's store of waiting uploads and
    // of the extension's record of its open uploads: every file's bytes, by path.
    using DiskState = std::map<QString, QByteArray>;
    QStringList crashFolders()
    {
        const auto made = m_host->manager()->temporaryDirectory();
        const QString temporary = made ? *made : QString();
        return {provider::mount::WaitingUploads::folderFor(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), m_service.host()),
                temporary + QStringLiteral("/.uploads")};
    }
    DiskState diskState(const QStringList &folders)
    {
        DiskState state;
        for (const QString &folder : folders) {
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                QFile file(folder + QLatin1Char('/') + name);
                if (name != provider::mount::WaitingUploads::LockFileName && file.open(QIODevice::ReadOnly))
                    state[file.fileName()] = file.readAll();
            }
        }
        return state;
    }
    // The folders as the kill left them, for the next start (the mount is stopped).
    void restore(const QStringList &folders, const DiskState &state)
    {
        for (const QString &folder : folders) {
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                if (name != provider::mount::WaitingUploads::LockFileName)
                    QFile::remove(folder + QLatin1Char('/') + name);
        }
        for (const auto &[path, bytes] : state) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    // A start of the domain after a kill (a new process: the extension's own start too, with
    // nothing of the items kept), from `left` on the disk.
    void startAfterKill(const QStringList &folders, const DiskState &left, std::shared_ptr<UserNotifications> notifications)
    {
        m_mount->unmount();
        m_mount.reset();
        m_host->invalidate();
        m_host.reset();
        provider::FerrowItemCache::shared().removeAllObjects();
        restore(folders, left);
        m_host = startHost();
        ASSERT_TRUE(m_host);
        mountAt(m_host, std::move(notifications));
    }
    // Writes `bytes` into `path` (opened with `flags`) and closes it, then starts the domain
    // again (after `beforeStart`) from what a kill left on the disk right after the service took
    // the upload, before its entry left the store. The new start's notices.
    // `alter` changes what the kill left before the start.
    std::shared_ptr<test::RecordingUserNotifications> writeThenKillWhenStored(const QByteArray &path, int flags, const QByteArray &bytes,
                                                                              const std::function<void()> &beforeStart = {},
                                                                              const std::function<void(DiskState &)> &alter = {})
    {
        const auto unhook = qScopeGuard([] { provider::mount::WrittenFile::setWhenStored({}); });
        const QStringList folders = crashFolders();
        std::mutex mutex;
        std::optional<DiskState> left;
        provider::mount::WrittenFile::setWhenStored([&](fuse_ino_t) {
            std::lock_guard lock(mutex);
            if (!left)
                left = diskState(folders);
        });
        EXPECT_EQ(onThread([&] { return writeFile(path, flags, bytes); }), 0);
        settleUploads();
        provider::mount::WrittenFile::setWhenStored({});
        std::lock_guard lock(mutex);
        EXPECT_TRUE(left.has_value());
        if (beforeStart)
            beforeStart();
        if (left && alter)
            alter(*left);
        const auto notices = std::make_shared<test::RecordingUserNotifications>();
        startAfterKill(folders, left.value_or(DiskState()), notices);
        EXPECT_FALSE(IsSkipped());
        settleUploads();
        return notices;
    }
    // No notice told of a file stored under another name than its own (the notices' ends come
    // through the main thread's events).
    static void expectNoOtherNameTold(const test::RecordingUserNotifications &notices)
    {
        test::spinFor(std::chrono::milliseconds(300));
        for (const UserNotification &notice : notices.delivered())
            EXPECT_FALSE(notice.title.contains(QStringLiteral("” as “")) || notice.title.contains(QStringLiteral("stored over")))
                << notice.title.toStdString();
    }

    // The store of waiting uploads on a file system of 1 MiB of its own, until the answer goes;
    // none where none can be mounted here (no root: `why` says).
    struct SmallDisk
    {
        QByteArray folder;
        ~SmallDisk() { ::umount2(folder.constData(), MNT_DETACH); }
    };
    std::unique_ptr<SmallDisk> smallStore(std::string *why)
    {
        const QString folder = ferrow::provider::mount::WaitingUploads::folderFor(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                                                                 m_host->domain().identifier);
        EXPECT_TRUE(QDir().mkpath(folder));
        if (::mount("tmpfs", encoded(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0) {
            *why = std::string("no small file system can be mounted here: ") + std::strerror(errno);
            return nullptr;
        }
        auto disk = std::make_unique<SmallDisk>();
        disk->folder = encoded(folder);
        return disk;
    }

    QString m_own;    // "/<name of the user's own folder>"
    QString m_viewed; // "/<name of a project the user views>"
    QTemporaryDir m_sources;
};

TEST_F(MountChangesTest, CopyMkdirMoveAndRemoveReachTheService)
{
    const QByteArray bytes = pattern(300 * 1024);
    const Ran copied = run(QStringLiteral("cp"), {source(bytes), at(m_own + QStringLiteral("/report.bin"))});
    ASSERT_EQ(copied.status, 0) << copied.errors.toStdString();
    const QString file = serviceChildren(QStringLiteral("0")).value(QStringLiteral("report.bin"));
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(serviceSHA1(file), sha1(bytes));
    EXPECT_EQ(serviceItem(file).value(QStringLiteral("version")).toInt(), 1); // one creation, nothing uploaded again
    EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")), 1);
    struct stat st;
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(m_own + QStringLiteral("/report.bin"))).constData(), &st)); }), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(run(QStringLiteral("mkdir"), {at(m_own + QStringLiteral("/Reports"))}).status, 0);
    const QString reports = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Reports"));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(serviceItem(reports).value(QStringLiteral("type")).toString(), QStringLiteral("folder"));

    // Moved into the new folder and renamed in one step; the item stays the same one.
    const Ran moved = run(QStringLiteral("mv"), {at(m_own + QStringLiteral("/report.bin")), at(m_own + QStringLiteral("/Reports/final.bin"))});
    ASSERT_EQ(moved.status, 0) << moved.errors.toStdString();
    const QJsonObject after = serviceItem(file);
    EXPECT_EQ(after.value(QStringLiteral("name")).toString(), QStringLiteral("final.bin"));
    EXPECT_EQ(after.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toString(), reports);
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(m_own + QStringLiteral("/Reports/final.bin"))).constData(), &st)); }), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());

    const Ran removed = run(QStringLiteral("rm"), {QStringLiteral("-r"), at(m_own + QStringLiteral("/Reports"))});
    ASSERT_EQ(removed.status, 0) << removed.errors.toStdString();
    EXPECT_TRUE(serviceItem(file).isEmpty());
    EXPECT_TRUE(serviceItem(reports).isEmpty());
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("Reports")));
    EXPECT_EQ(m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/") + file), 1);
    EXPECT_EQ(m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/folders/") + reports), 1);
}

// Lookups answer from a folder's listing kept a while; a change made through the mount is seen
// by the next lookup all the same, in each folder it touches.
TEST_F(MountChangesTest, TheNextLookupSeesAChangeMadeThroughTheMount)
{
    const auto statError = [this](const QString &relative) {
        return onThread([&] {
            struct stat st;
            return errnoOf(::stat(encoded(at(relative)).constData(), &st));
        });
    };
    const auto moveError = [this](const QString &from, const QString &to) {
        return onThread([&] { return errnoOf(::rename(encoded(at(from)).constData(), encoded(at(to)).constData())); });
    };
    const QString own = m_own;
    ASSERT_EQ(run(QStringLiteral("mkdir"), {at(own + QStringLiteral("/Reports"))}).status, 0);
    // Both folders read and every name in them looked up.
    const Ran listed = run(QStringLiteral("ls"), {QStringLiteral("-l"), at(own), at(own + QStringLiteral("/Reports"))});
    ASSERT_EQ(listed.status, 0) << listed.errors.toStdString();

    ASSERT_EQ(moveError(own + QStringLiteral("/Welcome.txt"), own + QStringLiteral("/Hello.txt")), 0);
    EXPECT_EQ(statError(own + QStringLiteral("/Welcome.txt")), ENOENT);
    EXPECT_EQ(statError(own + QStringLiteral("/Hello.txt")), 0);

    ASSERT_EQ(moveError(own + QStringLiteral("/Hello.txt"), own + QStringLiteral("/Reports/Hello.txt")), 0);
    EXPECT_EQ(statError(own + QStringLiteral("/Hello.txt")), ENOENT);
    ASSERT_EQ(moveError(own + QStringLiteral("/Reports/Hello.txt"), own + QStringLiteral("/Welcome.txt")), 0);
    EXPECT_EQ(statError(own + QStringLiteral("/Reports/Hello.txt")), ENOENT);
    EXPECT_EQ(statError(own + QStringLiteral("/Welcome.txt")), 0);

    ASSERT_EQ(run(QStringLiteral("rm"), {at(own + QStringLiteral("/Welcome.txt"))}).status, 0);
    EXPECT_EQ(statError(own + QStringLiteral("/Welcome.txt")), ENOENT);
    EXPECT_EQ(run(QStringLiteral("ls"), {at(own + QStringLiteral("/Welcome.txt"))}).status, 2);
}

// Files copied one after the other into a folder just read: each copy looks its name up first,
// and finds it free in the folder's kept listing, which each stored file joins; the folder is
// not listed again for the next one, nor by the uploads. Each is there afterwards.
TEST_F(MountChangesTest, CopiesIntoAFolderJustReadDoNotListItAgain)
{
    const QString own = m_own;
    const Ran listed = run(QStringLiteral("ls"), {QStringLiteral("-l"), at(own)});
    ASSERT_EQ(listed.status, 0) << listed.errors.toStdString();
    m_service.log().clear();
    const QByteArray bytes = pattern(4096);
    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
    for (const QString &name : names) {
        const Ran copied = run(QStringLiteral("cp"), {source(bytes), at(own + QLatin1Char('/') + name)});
        ASSERT_EQ(copied.status, 0) << copied.errors.toStdString();
    }
    // A new file takes its name by a rename, which the service refuses onto a name another item
    // holds: no upload looks at the folder.
    settleUploads();
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/[^/]*/children")), 0);
    EXPECT_EQ(m_service.log().count(QStringLiteral("PATCH"), QStringLiteral("/files/.*")), names.size());
    for (const QString &name : names) {
        struct stat st;
        ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(own + QLatin1Char('/') + name)).constData(), &st)); }), 0) << name.toStdString();
        EXPECT_EQ(qint64(st.st_size), bytes.size());
    }
}

// A folder made through the mount is empty: files made in it right after (tar -x, cp -r) find
// their names free without a listing of it. One of that name another client made first is
// theirs, which the mount then lists as it is.
TEST_F(MountChangesTest, FilesMadeInAFolderJustMadeDoNotListIt)
{
    const QString own = m_own;
    const Ran listed = run(QStringLiteral("ls"), {QStringLiteral("-l"), at(own)});
    ASSERT_EQ(listed.status, 0) << listed.errors.toStdString();
    // Another client's folder, unseen by the listing just kept.
    const QString theirs = serviceCreateFolder(QStringLiteral("0"), QStringLiteral("Theirs"));
    ASSERT_FALSE(upload(common::MultiPartUploadParameter::newFile(theirs, QStringLiteral("kept.txt")), "theirs\n").isEmpty());
    m_service.log().clear();

    const QByteArray bytes = pattern(100);
    for (const QString &folder : {QStringLiteral("Made"), QStringLiteral("Theirs")}) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(own + QLatin1Char('/') + folder)).constData(), 0700)); }), 0);
        for (const QString &name : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
            const Ran copied = run(QStringLiteral("cp"), {source(bytes), at(own + QLatin1Char('/') + folder + QLatin1Char('/') + name)});
            ASSERT_EQ(copied.status, 0) << copied.errors.toStdString();
        }
    }
    settleUploads();
    const QString made = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Made"));
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/") + made + QStringLiteral("/children")), 0);
    EXPECT_EQ(serviceChildren(made).keys(), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
    EXPECT_EQ(serviceChildren(theirs).keys(), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("kept.txt")}));
    struct stat st;
    EXPECT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(own + QStringLiteral("/Theirs/kept.txt"))).constData(), &st)); }), 0);
}

// A walk through more folders than the mount keeps listings of (a checkout, `cp -r`), that
// comes back to one folder between the others, finds that folder's listing still kept: the
// listing that goes first is the one that answered longest ago.
TEST_F(MountChangesTest, AWalkThroughManyFoldersKeepsTheListingItComesBackTo)
{
    const QString walk = m_own + QStringLiteral("/Walk");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(walk)).constData(), 0700)); }), 0);
    m_service.log().clear();
    const auto exists = [&](const QString &path) { return onThread([&] { return errnoOf(::access(encoded(at(path)).constData(), F_OK)); }); };
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        // As a checkout looks for a folder before it makes it, then for each file in it.
        const QString sub = walk + QStringLiteral("/sub-%1").arg(k);
        EXPECT_EQ(exists(sub), ENOENT);
        ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(sub)).constData(), 0700)); }), 0);
        EXPECT_EQ(exists(sub + QStringLiteral("/file")), ENOENT);
    }
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/[^/]*/children")), 0);
}

TEST_F(MountChangesTest, WritingAnExistingFileUploadsItsNewContents)
{
    const QString welcome = at(m_own + QStringLiteral("/Welcome.txt"));
    // Appending keeps what was there: the contents are fetched before the first write.
    const QByteArray original = serviceContents(QStringLiteral("101"));
    ASSERT_FALSE(original.isEmpty());
    ASSERT_EQ(onThread([&] {
                  const int fd = ::open(encoded(welcome).constData(), O_WRONLY | O_APPEND);
                  if (fd < 0)
                      return errno;
                  const int wrote = errnoOf(int(::write(fd, "more\n", 5)));
                  return wrote != 0 ? wrote : errnoOf(::close(fd));
              }),
              0);
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(original + "more\n"));
    EXPECT_EQ(serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt(), 2);

    // Shortened through its handle, and read back from it before the upload.
    const QByteArray head = onThread([&] {
        const int fd = ::open(encoded(welcome).constData(), O_RDWR);
        char buffer[16] = {};
        const bool done = fd >= 0 && ::ftruncate(fd, 4) == 0 && ::pread(fd, buffer, sizeof buffer, 0) == 4;
        return fd >= 0 && ::close(fd) == 0 && done ? QByteArray(buffer, 4) : QByteArray();
    });
    EXPECT_EQ(head, original.left(4));
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(original.left(4)));

    // A copy over it starts empty (no download) and keeps the item.
    const int downloads = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/101/download.*"));
    const QByteArray replaced = pattern(70 * 1024);
    ASSERT_EQ(run(QStringLiteral("cp"), {source(replaced), welcome}).status, 0);
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(replaced));
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/101/download.*")), downloads);

    // truncate(1) of a closed file: new contents at once.
    ASSERT_EQ(run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("0"), welcome}).status, 0);
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(QByteArray()));
    EXPECT_EQ(serviceChildren(QStringLiteral("0")).value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
}

// What the service gets must be what was written, however the writes came: the mount hashes a
// file written in order while it is written, and must not send that hash for other contents.
TEST_F(MountChangesTest, TheServiceGetsTheContentsAsWrittenWhateverTheOrderOfTheWrites)
{
    struct Step
    {
        qint64 offset; // where the bytes go; -1 truncates to `length`
        qint64 length;
        char fill;
    };
    constexpr qint64 KiB = 1024;
    const struct Case
    {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"in order, many writes", {{0, 3 * 1024 * KiB, 'a'}, {3 * 1024 * KiB, 3 * 1024 * KiB + 7, 'b'}}},
        {"in order, then its start again", {{0, 600 * KiB, 'a'}, {0, 10, 'b'}}},
        {"its end first", {{400 * KiB, 100 * KiB, 'a'}, {0, 400 * KiB, 'b'}}},
        {"emptied and written again", {{0, 500 * KiB, 'a'}, {-1, 0, 0}, {0, 200 * KiB, 'b'}}},
        {"cut short and written on", {{0, 500 * KiB, 'a'}, {-1, 100 * KiB, 0}, {100 * KiB, 50 * KiB, 'b'}}},
        {"nothing written", {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("order-%1.bin").arg(++n);
        QByteArray expected;
        const int result = onThread([&] {
            const int fd = ::open(encoded(at(m_own + QLatin1Char('/') + name)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            if (fd < 0)
                return errno;
            for (const Step &step : c.steps) {
                if (step.offset < 0) {
                    if (::ftruncate(fd, step.length) != 0)
                        return errno;
                    expected.resize(step.length);
                    continue;
                }
                // Written in pieces of 64 KiB at most, as a copy writes.
                const QByteArray bytes = pattern(step.length).replace(char(0), step.fill);
                for (qint64 at = 0; at < step.length; at += 64 * KiB) {
                    const qint64 piece = std::min<qint64>(64 * KiB, step.length - at);
                    if (::pwrite(fd, bytes.constData() + at, size_t(piece), step.offset + at) != piece)
                        return errno;
                }
                if (expected.size() < step.offset + step.length)
                    expected.resize(step.offset + step.length, 0);
                expected.replace(step.offset, step.length, bytes);
            }
            return errnoOf(::close(fd));
        });
        ASSERT_EQ(result, 0);
        const QString file = serviceChildren(QStringLiteral("0")).value(name);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(serviceSHA1(file), sha1(expected));
    }
}

// The storage down for a while: the copy's close answers once the file is on the local disk,
// the mount tells that it waits and which failed, shows it meanwhile, and stores it once the
// storage takes parts again, byte for byte, as one creation.
TEST_F(MountChangesTest, AFileWaitsWhileTheStorageFailsAndIsStoredOnceItIsBack)
{
    const QByteArray bytes = pattern(100 * 1024);
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const Ran copied = run(QStringLiteral("cp"), {source(bytes), at(m_own + QStringLiteral("/broken.bin"))});
    EXPECT_EQ(copied.status, 0) << copied.errors.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(QStringLiteral("broken.bin")); }, Guard));
    EXPECT_EQ(m_mount->pendingUploads().files, 1u);
    EXPECT_EQ(m_mount->pendingUploads().bytes, quint64(bytes.size()));
    struct stat st;
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(m_own + QStringLiteral("/broken.bin"))).constData(), &st)); }), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());
    EXPECT_TRUE(onThread([&] { return QDir(at(m_own)).entryList(QDir::Files); }).contains(QStringLiteral("broken.bin")));
    const int tries = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload"));
    // Tried again, not given up.
    ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload")) > tries; }, Guard));

    m_service.faults().remove(down);
    settleUploads();
    const QString file = serviceChildren(QStringLiteral("0")).value(QStringLiteral("broken.bin"));
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(serviceContents(file), bytes);
    EXPECT_TRUE(m_mount->pendingUploads().failed.isEmpty());
    // Each failed try was aborted: nothing stays open on the storage.
    EXPECT_TRUE(test::waitUntil([&] {
        return aborts() == m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload")) - 1;
    }, Guard)) << aborts();
}

TEST_F(MountChangesTest, RefusalsAnswerTheirErrno)
{
    const QString own = at(m_own);
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(own + QStringLiteral("/taken")).constData(), 0700)); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(own + QStringLiteral("/other")).constData(), 0700)); }), 0);
    const int trashRefused = m_service.faults().add(dev::Fault::on(QStringLiteral("DELETE"), QStringLiteral("/folders/.*")).respondWith(403));
    struct Case
    {
        const char *name;
        std::function<int()> call;
        int expected;
    };
    const auto path = [&](const char *relative) { return encoded(own + QLatin1String(relative)); };
    const Case cases[] = {
        {"rename onto a folder the service will not trash", [&] { return errnoOf(::rename(path("/other").constData(), path("/taken").constData())); }, EPERM},
        {"exchange", [&] { return errnoOf(::renameat2(AT_FDCWD, path("/other").constData(), AT_FDCWD, path("/taken").constData(), RENAME_EXCHANGE)); }, EINVAL},
        {"a new file, not stored yet, onto a taken name without replacing",
         [&] {
             const int fd = ::open(path("/new.bin").constData(), O_CREAT | O_WRONLY, 0600);
             const int renamed = errnoOf(::renameat2(AT_FDCWD, path("/new.bin").constData(), AT_FDCWD, path("/Welcome.txt").constData(), RENAME_NOREPLACE));
             return fd < 0 ? -1 : (::close(fd), renamed);
         },
         EEXIST},
        {"a file over one being written",
         [&] {
             const int writer = ::open(path("/Welcome.txt").constData(), O_WRONLY);
             const int fd = ::open(path("/draft.txt").constData(), O_CREAT | O_WRONLY, 0600);
             const int closed = fd < 0 ? -1 : errnoOf(::close(fd));
             const int renamed = errnoOf(::rename(path("/draft.txt").constData(), path("/Welcome.txt").constData()));
             return writer < 0 || closed != 0 ? -1 : (::close(writer), renamed);
         },
         EBUSY},
        {"no-replace onto a taken name", [&] { return errnoOf(::renameat2(AT_FDCWD, path("/other").constData(), AT_FDCWD, path("/taken").constData(), RENAME_NOREPLACE)); }, EEXIST},
        {"rmdir of a folder with items", [&] { return errnoOf(::rmdir(path("/Drafts").constData())); }, ENOTEMPTY},
        {"rejected deletion", [&] { return errnoOf(::rmdir(path("/taken").constData())); }, EPERM},
        {"symbolic link", [&] { return errnoOf(::symlink("Welcome.txt", path("/link").constData())); }, EPERM},
        {"removing a project", [&] { return errnoOf(::rmdir(encoded(at(m_viewed)).constData())); }, EACCES},
        {"renaming a project", [&] { return errnoOf(::rename(encoded(at(m_viewed)).constData(), encoded(m_folder + QStringLiteral("/mine")).constData())); }, EACCES},
        {"new folder in the root", [&] { return errnoOf(::mkdir(encoded(m_folder + QStringLiteral("/New Project")).constData(), 0700)); }, EACCES},
        {"file in a viewer's folder", [&] { return errnoOf(::open(encoded(at(m_viewed + QStringLiteral("/規程/new.txt"))).constData(), O_CREAT | O_WRONLY, 0600)); }, EACCES},
        {"writing a viewer's file", [&] { return errnoOf(::open(encoded(at(m_viewed + QStringLiteral("/規程/社内規程.txt"))).constData(), O_WRONLY)); }, EACCES},
        {"moving into a viewer's folder", [&] { return errnoOf(::rename(path("/other").constData(), encoded(at(m_viewed + QStringLiteral("/規程/other"))).constData())); }, EACCES},
        {"our attribute", [&] { return errnoOf(::setxattr(path("/taken").constData(), "user.ferrow.id", "1", 1, 0)); }, EPERM},
        {"a name the service refuses", [&] { return errnoOf(::mkdir(path("/bad\x01name").constData(), 0700)); }, EINVAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(onThread(c.call), c.expected) << c.name;
    m_service.faults().remove(trashRefused);
    EXPECT_TRUE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("taken")));
    EXPECT_TRUE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("other")));
    EXPECT_TRUE(serviceChildren(QStringLiteral("104")).contains(QStringLiteral("Scans")));

    // Modes are the mount's own: kept, nothing sent.
    const int changes = m_service.log().count(QStringLiteral("PATCH"), QStringLiteral(".*"));
    struct stat st;
    ASSERT_EQ(onThread([&] { return errnoOf(::chmod(path("/Welcome.txt").constData(), 0644)); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(path("/Welcome.txt").constData(), &st)); }), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(m_service.log().count(QStringLiteral("PATCH"), QStringLiteral(".*")), changes);
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(m_viewed + QStringLiteral("/規程"))).constData(), &st)); }), 0);
    EXPECT_EQ(st.st_mode & 0777, 0500u);
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(own.toUtf8().constData(), &st)); }), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Another descriptor's close while a file is written stores nothing and succeeds, and the
// writer's close stores the whole file once: a program that peeks at the file (a preview, head)
// reads what was written so far and closes it; a child that inherited the writer's descriptor (a
// fork, as a program starting another does) closes its copy, or ends.
TEST_F(MountChangesTest, AnotherDescriptorsCloseLeavesAFileBeingWrittenToItsWriter)
{
    const QByteArray first = pattern(256 * 1024);
    const QByteArray rest = pattern(200 * 1024).replace(char(0), 'r');
    enum class Other { reader, childCloses, childEnds };
    const struct Case
    {
        const char *name;
        QString file;
        QString id; // of the item written over; empty for a new file
        Other other;
    } cases[] = {
        {"new file, a reader", QStringLiteral("/peeked.bin"), QString(), Other::reader},
        {"existing file, a reader", QStringLiteral("/Welcome.txt"), QStringLiteral("101"), Other::reader},
        {"new file, a child closes its copy", QStringLiteral("/inherited.bin"), QString(), Other::childCloses},
        {"existing file, a child ends", QStringLiteral("/Welcome.txt"), QStringLiteral("101"), Other::childEnds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = encoded(at(m_own + c.file));
        const int started = uploadsStarted();
        const Held before = held(c.id);

        const int writer = onThread([&] { return ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
        ASSERT_GE(writer, 0);
        ASSERT_EQ(onThread([&] { return ::write(writer, first.constData(), size_t(first.size())); }), first.size());
        if (c.other == Other::reader) {
            QByteArray peeked(1000, 0);
            const int readerClosed = onThread([&] {
                const int reader = ::open(path.constData(), O_RDONLY);
                if (reader < 0)
                    return errno;
                if (::read(reader, peeked.data(), size_t(peeked.size())) != peeked.size())
                    peeked.clear();
                return errnoOf(::close(reader));
            });
            EXPECT_EQ(readerClosed, 0);
            EXPECT_EQ(peeked, first.left(1000));
        } else {
            const int child = onThread([&] {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    // Only the writer's descriptor is left: the copies of the test's sockets
                    // would keep its connections open while the child waits in its close.
                    ::close_range(0, unsigned(writer) - 1, 0);
                    ::close_range(unsigned(writer) + 1, ~0U, 0);
                    if (c.other == Other::childCloses)
                        ::close(writer);
                    ::_exit(0);
                }
                int status = 0;
                return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            });
            EXPECT_EQ(child, 0);
        }
        EXPECT_EQ(uploadsStarted(), started);
        expectNothingStored(c.file.mid(1), c.id, before);

        ASSERT_EQ(onThread([&] { return ::write(writer, rest.constData(), size_t(rest.size())); }), rest.size());
        ASSERT_EQ(onThread([&] { return errnoOf(::close(writer)); }), 0);
        expectStoredOnce(c.file.mid(1), started, first + rest, before);
    }
}

// The writer closes first while a child it started still holds the descriptor: the child's close
// is the last, and stores the file whole, answering its outcome.
TEST_F(MountChangesTest, AChildsCloseOfTheLastInheritedDescriptorStoresTheFile)
{
    const QByteArray bytes = pattern(700 * 1024);
    const QByteArray path = encoded(at(m_own + QStringLiteral("/handed-on.bin")));
    const int started = uploadsStarted();
    int gate[2] = {-1, -1};
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const int writer = onThread([&] { return ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
    ASSERT_GE(writer, 0);
    ASSERT_EQ(onThread([&] { return ::write(writer, bytes.constData(), size_t(bytes.size())); }), bytes.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The writer's descriptor and the gate are left; the child closes when the gate opens and
        // ends with the errno of its close.
        const unsigned low = unsigned(std::min(writer, gate[0]));
        const unsigned high = unsigned(std::max(writer, gate[0]));
        ::close_range(0, low - 1, 0);
        ::close_range(low + 1, high - 1, 0);
        ::close_range(high + 1, ~0U, 0);
        char go = 0;
        if (::read(gate[0], &go, 1) != 1)
            ::_exit(100);
        ::_exit(::close(writer) == 0 ? 0 : errno);
    }
    ASSERT_GT(pid, 0);
    ::close(gate[0]);
    EXPECT_EQ(onThread([&] { return errnoOf(::close(writer)); }), 0);
    EXPECT_EQ(uploadsStarted(), started);
    expectNothingStored(QStringLiteral("handed-on.bin"), QString(), Held());

    const int status = onThread([&] {
        int ended = 0;
        const bool opened = ::write(gate[1], "g", 1) == 1;
        ::close(gate[1]);
        return opened && ::waitpid(pid, &ended, 0) == pid && WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    });
    EXPECT_EQ(status, 0);
    expectStoredOnce(QStringLiteral("handed-on.bin"), started, bytes, Held());
}

// The scratch folder on a file system that fills up: the failed write's errno comes back from
// close() too, and nothing of the cut-short file reaches the service.
TEST_F(MountChangesTest, AFileWhoseWriteFailedIsNotStoredAndItsCloseFails)
{
    // The store the written files are kept in until they are uploaded.
    std::string why;
    const auto disk = smallStore(&why);
    if (!disk)
        GTEST_SKIP() << why;

    const QByteArray original = serviceContents(QStringLiteral("101"));
    ASSERT_FALSE(original.isEmpty());
    const int versionBefore = serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt();
    const int started = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/.*s3/multipartupload"));
    const QByteArray bytes = pattern(2 * 1024 * 1024);
    for (const QString &file : {QStringLiteral("/filled.bin"), QStringLiteral("/Welcome.txt")}) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray path = encoded(at(m_own + file));
        const auto [writeError, closeError] = onThread([&] {
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            if (fd < 0)
                return std::make_pair(errno, -1);
            int failed = 0;
            for (qsizetype at = 0; at < bytes.size() && failed == 0; at += 64 * 1024) {
                if (::write(fd, bytes.constData() + at, 64 * 1024) < 0)
                    failed = errno;
            }
            return std::make_pair(failed, errnoOf(::close(fd)));
        });
        EXPECT_EQ(writeError, ENOSPC);
        EXPECT_EQ(closeError, ENOSPC);
    }
    EXPECT_EQ(m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/.*s3/multipartupload")), started);
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("filled.bin")));
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(original));
    EXPECT_EQ(serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt(), versionBefore);
    // The mount shows what the service has.
    EXPECT_TRUE(test::waitUntil([&] { return onThread([&] { return errnoOf(::access(encoded(at(m_own + QStringLiteral("/filled.bin"))).constData(), F_OK)); }) == ENOENT; }));
    struct stat st;
    EXPECT_TRUE(test::waitUntil([&] {
        return onThread([&] { return errnoOf(::stat(encoded(at(m_own + QStringLiteral("/Welcome.txt"))).constData(), &st)); }) == 0
            && st.st_size == original.size();
    }));
}

// A closed file whose upload waits, opened again on a local disk that fills up: the new bytes
// cannot be written (ENOSPC, at the write and at the close), which the user is told once. The
// closed version is not held back by them: it goes up as it was closed, while the program still
// holds the file or after its close, and the mount shows it again after the close.
TEST_F(MountChangesTest, AWaitingFilesRewriteTheDiskCannotTakeLeavesTheClosedVersionToGoUp)
{
    const auto notices = remountTellingNotices();
    if (IsSkipped())
        return;
    std::string why;
    const auto disk = smallStore(&why);
    if (!disk)
        GTEST_SKIP() << why;
    const QByteArray store = disk->folder;

    const struct Case
    {
        const char *name;
        QString file;
        bool closedFirst; // the program closes the file before the storage is back
    } cases[] = {
        {"stored while the file is open", QStringLiteral("filled-again.bin"), false},
        {"stored after the close", QStringLiteral("closed-full.bin"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Its tries fail until the storage is back.
        const int failing = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
        const QByteArray path = encoded(at(m_own + QLatin1Char('/') + c.file));
        const QByteArray closed = pattern(300 * 1024);
        ASSERT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, closed); }), 0);
        ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(c.file); }, Guard));

        const int fd = onThread([&] { return ::open(path.constData(), O_WRONLY | O_APPEND); });
        ASSERT_GE(fd, 0);
        const QByteArray more = pattern(64 * 1024);
        const int writeError = onThread([&] {
            for (int n = 0; n < 32; ++n) {
                if (::write(fd, more.constData(), size_t(more.size())) < 0)
                    return errno;
            }
            return 0;
        });
        EXPECT_EQ(writeError, ENOSPC);
        struct stat st;
        if (c.closedFirst) {
            EXPECT_EQ(onThread([&] { return errnoOf(::close(fd)); }), ENOSPC);
            // The file is its closed version again, waiting.
            EXPECT_TRUE(test::waitUntil([&] {
                return onThread([&] { return errnoOf(::stat(path.constData(), &st)); }) == 0 && st.st_size == closed.size();
            }));
            EXPECT_EQ(m_mount->pendingUploads().files, 1u);
            m_service.faults().remove(failing);
        } else {
            m_service.faults().remove(failing);
            // The closed version goes up while the program still holds the file.
            m_readsAfterUploads = false;
            EXPECT_TRUE(test::waitUntil([&] {
                const QString id = serviceChildren(QStringLiteral("0")).value(c.file);
                return !id.isEmpty() && serviceSHA1(id) == sha1(closed);
            }, std::chrono::seconds(60)));
            m_readsAfterUploads = true;
            EXPECT_EQ(onThread([&] { return errnoOf(::close(fd)); }), ENOSPC);
        }

        settleUploads();
        const QString id = serviceChildren(QStringLiteral("0")).value(c.file);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(serviceSHA1(id), sha1(closed));
        EXPECT_EQ(serviceItem(id).value(QStringLiteral("version")).toInt(), 1);
        EXPECT_TRUE(test::waitUntil([&] {
            return onThread([&] { return errnoOf(::stat(path.constData(), &st)); }) == 0 && st.st_size == closed.size();
        }));
        // Nothing of the spoilt bytes is left in the store.
        EXPECT_EQ(QDir(QFile::decodeName(store)).entryList(QDir::Files).size(), 0);
        // Told once, however often its upload was tried.
        const QString failure = QString::fromLocal8Bit(std::strerror(ENOSPC));
        const auto told = [&] {
            const auto delivered = notices->delivered();
            return std::count_if(delivered.begin(), delivered.end(), [&](const UserNotification &notice) {
                return notice.title.contains(c.file) && notice.informativeText.contains(failure);
            });
        };
        EXPECT_TRUE(test::waitUntil([&] { return told() > 0; }));
        test::spinFor(std::chrono::milliseconds(300));
        EXPECT_EQ(told(), 1);
    }
}

// A new file whose closed version waits (its tries fail), opened again and written, while a try
// of that closed version fails: the file stays the mount's, its closed version is tried again,
// and what the close answers is what the service gets: the new contents where the disk took
// them, else the closed version.
TEST_F(MountChangesTest, ATryThatFailsWhileAWaitingNewFileIsWrittenAgainGivesNothingUp)
{
    std::string why;
    const auto disk = smallStore(&why);
    if (!disk)
        GTEST_SKIP() << why;
    const QByteArray filler = disk->folder + "/.filler";

    const struct Case
    {
        const char *name;
        QString file;
        bool full; // the disk is full from the second open on (which empties the file)
    } cases[] = {
        {"the disk takes the new bytes", QStringLiteral("written-again.bin"), false},
        {"the disk is full", QStringLiteral("emptied-on-a-full-disk.bin"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev::FaultInjector &faults = m_service.faults();
        const auto failingParts = [] { return dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500); };
        int failing = faults.add(failingParts());
        const QByteArray path = encoded(at(m_own + QLatin1Char('/') + c.file));
        const QByteArray closed = pattern(100 * 1024);
        ASSERT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, closed); }), 0);
        ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(c.file); }, Guard));

        // The part of the next try is held, and refused once the file is written again.
        std::promise<void> release;
        const int held = faults.add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*"))
                                        .heldUntil(release.get_future().share())
                                        .respondWith(500)
                                        .times(1));
        faults.remove(failing);
        failing = faults.add(failingParts());
        ASSERT_TRUE(test::waitUntil([&] { return faults.appliedCount(held) == 1; }, Guard));
        if (c.full) {
            const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const QByteArray block(64 * 1024, 'f');
            for (const qsizetype piece : {block.size(), qsizetype(1)}) {
                while (::write(fd, block.constData(), size_t(piece)) > 0) {
                }
            }
            ::close(fd);
        }
        const auto emptied = qScopeGuard([&] { ::unlink(filler.constData()); });
        const int fd = onThread([&] { return ::open(path.constData(), O_WRONLY | (c.full ? O_TRUNC : O_APPEND)); });
        ASSERT_GE(fd, 0);
        const QByteArray more = pattern(64 * 1024);
        EXPECT_EQ(onThread([&] { return ::write(fd, more.constData(), size_t(more.size())) < 0 ? errno : 0; }), c.full ? ENOSPC : 0);
        const int tries = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload"));
        release.set_value();
        // The closed version is tried again while the program still holds the file.
        EXPECT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload")) > tries; }, Guard));
        EXPECT_EQ(onThread([&] { return errnoOf(::close(fd)); }), c.full ? ENOSPC : 0);
        ::unlink(filler.constData());
        faults.remove(failing);

        settleUploads();
        const QByteArray stored = c.full ? closed : closed + more;
        const QString id = serviceChildren(QStringLiteral("0")).value(c.file);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(serviceSHA1(id), sha1(stored));
        struct stat st;
        EXPECT_TRUE(test::waitUntil([&] {
            return onThread([&] { return errnoOf(::stat(path.constData(), &st)); }) == 0 && st.st_size == stored.size();
        }));
        EXPECT_EQ(QDir(QFile::decodeName(disk->folder)).entryList(QDir::Files).size(), 0);
    }
}

// A try of a waiting file that comes due while a close of the file waits for its own upload (the
// store had no room for the new contents) goes once that upload ended, also when it failed.
TEST_F(MountChangesTest, ATryThatComesDueWhileACloseWaitsForItsOwnUploadGoesAfterIt)
{
    // Tries 5 s apart: the closed version's next one comes due while the close's upload is held.
    m_mount->unmount();
    m_retryFirst = m_retryMost = std::chrono::seconds(5);
    mountAt(m_host);
    if (IsSkipped())
        return;
    dev::FaultInjector &faults = m_service.faults();
    const int failing = faults.add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray path = encoded(at(m_own + QStringLiteral("/closed-first.bin")));
    const QByteArray closed = pattern(100 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, closed); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(QStringLiteral("closed-first.bin")); }, Guard));

    // Written again past the store's bound: the close waits for the upload of the new contents,
    // held at its start, then refused.
    std::promise<void> release;
    bool released = false;
    const auto releaseOnce = [&] {
        if (!std::exchange(released, true))
            release.set_value();
    };
    const int held = faults.add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload"))
                                    .heldUntil(release.get_future().share())
                                    .respondWith(500)
                                    .times(1));
    m_mount->setWaitingLimit(quint64(closed.size()) + 16 * 1024);
    const QByteArray more = pattern(64 * 1024);
    std::future<int> closedAgain = std::async(std::launch::async, [&] { return writeFile(path, O_WRONLY | O_APPEND, more); });
    const auto unheld = qScopeGuard(releaseOnce); // (before the close is waited for)
    ASSERT_TRUE(test::waitUntil([&] { return faults.appliedCount(held) == 1; }, Guard));

    // Another file's try fails after that: its next one comes due after the closed version's.
    const QByteArray other = encoded(at(m_own + QStringLiteral("/Welcome.txt")));
    const QByteArray otherBytes = pattern(1024);
    ASSERT_EQ(onThread([&] { return writeFile(other, O_WRONLY | O_TRUNC, otherBytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(QStringLiteral("Welcome.txt")); }, Guard));
    const QString otherStarts = QStringLiteral("/files/101/s3/multipartupload");
    const int otherTries = m_service.log().count(QStringLiteral("POST"), otherStarts);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("POST"), otherStarts) > otherTries; }, Guard));

    releaseOnce();
    ASSERT_TRUE(test::waitUntil([&] { return closedAgain.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Guard));
    EXPECT_EQ(closedAgain.get(), EIO);
    faults.remove(failing);
    m_mount->setWaitingLimit(FuseMount::DefaultWaitingLimit);

    // The closed version is the file again, and goes up, tried again after the close's upload;
    // the rewrite is kept for the user.
    EXPECT_EQ(sha1(readMounted(path)), sha1(closed));
    EXPECT_EQ(sha1(keptAside(QStringLiteral("closed-first.bin"))), sha1(closed + more));
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("closed-first.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceSHA1(id), sha1(closed));
    EXPECT_EQ(sha1(readMounted(path)), sha1(closed));
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(otherBytes));
}

// A try that comes due after another upload stored the file (the upload behind a close of new
// contents), before the file's entry left the store, finds the contents stored: nothing goes a
// second time.
TEST_F(MountChangesTest, ATryThatComesDueAfterAnotherUploadStoredTheFileSendsNothingAgain)
{
    // Tries three seconds apart, long enough that the first one comes due after the file is
    // written again; the entry is let go four seconds after the upload, so one comes due in
    // between.
    const std::chrono::milliseconds apart = test::scaled(std::chrono::seconds(3));
    const std::chrono::milliseconds letGoAfter = test::scaled(std::chrono::seconds(4));
    m_mount->unmount();
    m_retryFirst = m_retryMost = apart;
    mountAt(m_host);
    if (IsSkipped())
        return;
    const int failing = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray path = encoded(at(m_own + QStringLiteral("/due.bin")));
    ASSERT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, pattern(40 * 1024)); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(QStringLiteral("due.bin")); }, Guard));
    m_service.faults().remove(failing);

    const auto unhook = qScopeGuard([] { provider::mount::WrittenFile::setWhenStored({}); });
    provider::mount::WrittenFile::setWhenStored([letGoAfter](fuse_ino_t) { std::this_thread::sleep_for(letGoAfter); });
    const QByteArray written = pattern(50 * 1024) + "written again";
    ASSERT_EQ(onThread([&] { return writeFile(path, O_WRONLY | O_TRUNC, written); }), 0);
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("due.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceSHA1(id), sha1(written));
    EXPECT_EQ(serviceItem(id).value(QStringLiteral("version")).toInt(), 1);
}

// A close the store has no room for waits for the upload of its own contents, also when a try of
// the closed version they were written from is under way: it answers their outcome, not that
// try's.
TEST_F(MountChangesTest, ACloseThatWaitsForItsOwnUploadAnswersItsOutcomeNotTheClosedVersions)
{
    dev::FaultInjector &faults = m_service.faults();
    // The first try's part is held, and taken; the parts after it are refused.
    std::promise<void> release;
    const int held = faults.add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
    const int failing = faults.add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray path = encoded(at(m_own + QStringLiteral("/taken-first.bin")));
    const QByteArray closed = pattern(100 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, closed); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return faults.appliedCount(held) == 1; }, Guard));

    m_mount->setWaitingLimit(quint64(closed.size()) + 16 * 1024);
    const QByteArray more = pattern(64 * 1024);
    std::future<int> closedAgain = std::async(std::launch::async, [&] { return writeFile(path, O_WRONLY | O_APPEND, more); });
    bool released = false;
    const auto unheld = qScopeGuard([&] {
        if (!released)
            release.set_value();
    });
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_NE(closedAgain.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    released = true;
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return closedAgain.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Guard));
    EXPECT_EQ(closedAgain.get(), EIO);
    faults.remove(failing);
    m_mount->setWaitingLimit(FuseMount::DefaultWaitingLimit);

    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("taken-first.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceSHA1(id), sha1(closed));
    // The rewrite its close failed to store is not the file any more: the mount shows what the
    // service holds, and the rewrite is kept for the user, not left to be removed as never closed.
    EXPECT_EQ(sha1(readMounted(path)), sha1(closed));
    EXPECT_EQ(sha1(keptAside(QStringLiteral("taken-first.bin"))), sha1(closed + more));
    EXPECT_EQ(m_mount->pendingUploads().files, 0u);
}

// A rename of a stored file whose new contents wait, over another stored file, uploads them
// first; when that upload fails, they still wait: the upload behind their close, due after it,
// sends them, and they reach the service once it takes them.
TEST_F(MountChangesTest, ContentsWhoseRenameFailedToUploadThemStillGoUpBehindTheirClose)
{
    // The upload behind the close comes due after the rename's upload failed.
    m_mount->unmount();
    m_uploadDelay = std::chrono::seconds(2);
    mountAt(m_host);
    if (IsSkipped())
        return;
    const QByteArray other = encoded(at(m_own + QStringLiteral("/other.bin")));
    const QByteArray otherBytes = pattern(1000);
    ASSERT_EQ(onThread([&] { return writeFile(other, O_CREAT | O_WRONLY | O_TRUNC, otherBytes); }), 0);
    settleUploads();
    const int failing = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray welcome = encoded(at(m_own + QStringLiteral("/Welcome.txt")));
    const QByteArray bytes = pattern(2000);
    ASSERT_EQ(onThread([&] { return writeFile(welcome, O_WRONLY | O_TRUNC, bytes); }), 0);
    EXPECT_NE(onThread([&] { return errnoOf(::rename(welcome.constData(), other.constData())); }), 0);
    const QString starts = QStringLiteral("/files/101/s3/multipartupload");
    const int tries = m_service.log().count(QStringLiteral("POST"), starts);
    EXPECT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("POST"), starts) > tries; }, Guard));
    EXPECT_EQ(m_mount->pendingUploads().files, 1u);
    m_service.faults().remove(failing);

    settleUploads();
    EXPECT_EQ(serviceSHA1(QStringLiteral("101")), sha1(bytes));
    EXPECT_EQ(serviceSHA1(serviceChildren(QStringLiteral("0")).value(QStringLiteral("other.bin"))), sha1(otherBytes));
}

// Names reach the service as they are written: a name that is not UTF-8 would be changed on its
// way, and two such names would become one item.
TEST_F(MountChangesTest, NamesThatAreNotUtf8AreRefusedNotChanged)
{
    const QByteArray own = encoded(at(m_own));
    const auto create = [&](const QByteArray &name) {
        const int fd = ::open((own + name).constData(), O_CREAT | O_WRONLY, 0600);
        return fd < 0 ? errno : errnoOf(::close(fd));
    };
    struct Case
    {
        const char *name;
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"a new file", [&] { return create("/lat1-\xe9t\xe9.bin"); }, EINVAL},
        {"another new file", [&] { return create("/lat1-\xe8t\xe8.bin"); }, EINVAL},
        {"the same name in UTF-8", [&] { return create("/lat1-\xc3\xa9t\xc3\xa9.bin"); }, 0},
        {"a new folder", [&] { return errnoOf(::mkdir((own + "/dir-\xff").constData(), 0700)); }, EINVAL},
        {"a rename", [&] { return errnoOf(::rename((own + "/Welcome.txt").constData(), (own + "/w-\xe9.txt").constData())); }, EINVAL},
        {"a look-up", [&] { return errnoOf(::access((own + "/lat1-\xe9t\xe9.bin").constData(), F_OK)); }, ENOENT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(onThread(c.call), c.expected) << c.name;
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_TRUE(children.contains(QStringLiteral("Welcome.txt")));
    EXPECT_TRUE(children.contains(QStringLiteral("lat1-\u00e9t\u00e9.bin")));
    for (const QString &name : children.keys())
        EXPECT_FALSE(name.contains(QChar::ReplacementCharacter)) << name.toStdString();
}

// A copy's close waits for its upload; a move or removal made meanwhile returns at once and
// holds once the upload ended, for a new file and for new contents of a file the service has.
TEST_F(MountChangesTest, AMoveOrRemovalDuringTheCopysUploadHolds)
{
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(m_own + QStringLiteral("/Moved"))).constData(), 0700)); }), 0);
    const QString moved = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Moved"));
    ASSERT_FALSE(moved.isEmpty());
    const QByteArray bytes = pattern(512 * 1024);
    const struct Case
    {
        const char *name;
        QString copied;
        QString movedTo; // empty: removed
        bool existing;
    } cases[] = {
        {"renamed", QStringLiteral("/copied-1.bin"), QStringLiteral("/renamed.bin"), false},
        {"moved into a folder", QStringLiteral("/copied-2.bin"), QStringLiteral("/Moved/copied-2.bin"), false},
        {"removed", QStringLiteral("/copied-3.bin"), QString(), false},
        {"renamed while new contents upload", QStringLiteral("/copied-4.bin"), QStringLiteral("/renamed-4.bin"), true},
        {"removed while new contents upload", QStringLiteral("/copied-5.bin"), QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing) {
            ASSERT_EQ(run(QStringLiteral("cp"), {source("old contents"), at(m_own + c.copied)}).status, 0);
            settleUploads();
        }
        const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(128 * 1024));
        const int parts = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
        const QString from = source(bytes);
        auto copy = std::async(std::launch::async, [&] {
            QProcess cp;
            cp.start(QStringLiteral("cp"), {from, at(m_own + c.copied)});
            return cp.waitForFinished(ferrow::test::scaledMs(GuardMs)) && cp.exitStatus() == QProcess::NormalExit ? cp.exitCode() : -1;
        });
        ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > parts; }, Guard));
        const QByteArray copied = encoded(at(m_own + c.copied));
        const int changed = onThread([&] {
            return c.movedTo.isEmpty() ? errnoOf(::unlink(copied.constData()))
                                       : errnoOf(::rename(copied.constData(), encoded(at(m_own + c.movedTo)).constData()));
        });
        EXPECT_EQ(changed, 0);
        ASSERT_TRUE(test::waitUntil([&] { return copy.wait_for(0s) == std::future_status::ready; }, Guard));
        EXPECT_EQ(copy.get(), 0);
        m_service.faults().remove(slow);

        EXPECT_EQ(onThread([&] { return errnoOf(::access(copied.constData(), F_OK)); }), ENOENT);
        EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(c.copied.mid(1)));
        if (c.movedTo.isEmpty())
            continue;
        const QString folder = c.movedTo.startsWith(QStringLiteral("/Moved/")) ? moved : QStringLiteral("0");
        const QString id = serviceChildren(folder).value(c.movedTo.section(QLatin1Char('/'), -1));
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(serviceSHA1(id), sha1(bytes));
        struct stat st;
        ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(m_own + c.movedTo)).constData(), &st)); }), 0);
        EXPECT_EQ(qint64(st.st_size), bytes.size());
    }
}

// Two handles write a new file while its creation uploads (a copy's close waits for it, and
// another program appends or writes it anew meanwhile): the service ends up with the newest
// contents, and both closes say so.
TEST_F(MountChangesTest, ASecondWriterDuringANewFilesCreationHasItsContentsStored)
{
    const QByteArray first = pattern(512 * 1024);
    const struct Case
    {
        const char *name;
        int flags; // of the second writer's open
        QByteArray written;
        QByteArray stored;
    } cases[] = {
        {"appended", O_WRONLY | O_APPEND, "tail", first + "tail"},
        {"written anew", O_WRONLY | O_TRUNC, "other", "other"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("two-writers-%1.bin").arg(++n);
        const QByteArray path = encoded(at(m_own + QLatin1Char('/') + name));
        const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(128 * 1024));
        const int parts = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
        auto firstClose = std::async(std::launch::async, [&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, first); });
        ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > parts; }, Guard));
        auto secondClose = std::async(std::launch::async, [&] { return writeFile(path, c.flags, c.written); });
        ASSERT_TRUE(test::waitUntil([&] {
            return firstClose.wait_for(0s) == std::future_status::ready && secondClose.wait_for(0s) == std::future_status::ready;
        }, Guard));
        m_service.faults().remove(slow);
        EXPECT_EQ(firstClose.get(), 0);
        EXPECT_EQ(secondClose.get(), 0);

        // One file, made once.
        const QJsonArray entries = serviceGet(QStringLiteral("/folders/0/children?offset=0&limit=1000")).value(QStringLiteral("entries")).toArray();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const QJsonValue &entry) { return entry[QStringLiteral("name")].toString() == name; }), 1);
        const QString id = serviceChildren(QStringLiteral("0")).value(name);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(serviceSHA1(id), sha1(c.stored));
        struct stat st;
        ASSERT_EQ(onThread([&] { return errnoOf(::stat(path.constData(), &st)); }), 0);
        EXPECT_EQ(qint64(st.st_size), c.stored.size());
    }
}

// The file changed on the service after the kernel last heard of it (its size is what it was):
// what is written at its end goes after the new contents, and a reader reads all of them.
TEST_F(MountChangesTest, WritesAndReadsAfterAChangeOnTheServiceSeeTheNewContents)
{
    const QByteArray before = pattern(5000);
    const QByteArray after = pattern(6000).replace(char(0), 'n');
    enum class Step { append, writeAtItsSize, read };
    const struct Case
    {
        const char *name;
        Step step;
        QByteArray stored;
    } cases[] = {
        {">> appends", Step::append, after + "x\n"},
        {"a writer writes where fstat says it ends", Step::writeAtItsSize, after + "y"},
        {"cat reads it whole", Step::read, after},
    };
    // On the service before the mount lists their folder.
    QStringList ids;
    for (qsizetype n = 0; n < qsizetype(std::size(cases)); ++n) {
        ids.append(upload(QStringLiteral("changed-%1.bin").arg(n), before));
        ASSERT_FALSE(ids.last().isEmpty());
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype n = &c - cases;
        const QString id = ids[n];
        const QString path = at(m_own + QStringLiteral("/changed-%1.bin").arg(n));
        ASSERT_EQ(run(QStringLiteral("cat"), {path}).status, 0); // the kernel now knows its size
        ASSERT_EQ(upload(common::MultiPartUploadParameter::newContents(id), after), id);

        QByteArray read;
        const int result = onThread([&] {
            switch (c.step) {
            case Step::append:
                return writeFile(encoded(path), O_WRONLY | O_APPEND, "x\n");
            case Step::writeAtItsSize: {
                const int fd = ::open(encoded(path).constData(), O_RDWR);
                struct stat st;
                if (fd < 0 || ::fstat(fd, &st) != 0 || ::pwrite(fd, "y", 1, st.st_size) != 1)
                    return errno;
                return errnoOf(::close(fd));
            }
            case Step::read: {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return EIO;
                read = file.readAll();
                return 0;
            }
            }
            return EINVAL;
        });
        ASSERT_EQ(result, 0);
        if (c.step == Step::read) {
            EXPECT_EQ(read, c.stored);
        }
        EXPECT_EQ(serviceSHA1(id), sha1(c.stored));
        struct stat st;
        ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(path).constData(), &st)); }), 0);
        EXPECT_EQ(qint64(st.st_size), c.stored.size());
    }
}

// A copy whose upload at its close runs for a while is shown on the desktop: one notice naming
// the file and what was sent, taken over in place while it runs, ending with what became of it.
TEST_F(MountChangesTest, ALongUploadIsShownInOneNoticeThatEndsWithItsOutcome)
{
    m_mount->unmount();
    NoticeDesk desk;
    ASSERT_TRUE(desk.isUp());
    test::FakeNotificationServer &server = desk.server;
    const auto &opener = desk.opener;
    mountAt(m_host, desk.notifications(QStringLiteral("provider")));

    enum class Outcome { stored, failed, cancelled };
    const struct Case
    {
        const char *name;
        QString file;
        Outcome outcome;
        QString lastTitle;
        bool appended = false; // an existing file, appended to while its new contents upload
    } cases[] = {
        {"stored", QStringLiteral("long copy.bin"), Outcome::stored, QStringLiteral("Uploaded “long copy.bin”")},
        {"refused by the service", QStringLiteral("refused.bin"), Outcome::failed, QStringLiteral("“refused.bin” was not uploaded")},
        {"removed while its close waits", QStringLiteral("stopped.bin"), Outcome::cancelled, QStringLiteral("Upload of “stopped.bin” cancelled")},
        // Sent again with the appended bytes: one upload to the user, stored.
        {"appended to meanwhile", QStringLiteral("appended.bin"), Outcome::stored, QStringLiteral("Uploaded “appended.bin”"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray target = encoded(at(m_own + QLatin1Char('/') + c.file));
        if (c.appended) {
            const int idle = m_clock->activeTimerCount();
            ASSERT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY, "old"); }), 0);
            settleUploads();
            // Its upload's notice timer ended on this thread too.
            ASSERT_TRUE(test::waitUntil([&] { return m_clock->activeTimerCount() == idle; }));
        }
        std::vector<int> faults{m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(256 * 1024))};
        if (c.outcome == Outcome::failed)
            faults.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")).respondWith(403)));
        const int parts = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
        const qsizetype before = server.calls().size();
        const int timers = m_clock->activeTimerCount();
        const QString from = source(pattern(2 * 1024 * 1024));
        auto copy = std::async(std::launch::async, [&] {
            QProcess cp;
            cp.start(QStringLiteral("cp"), {from, QFile::decodeName(target)});
            return cp.waitForFinished(ferrow::test::scaledMs(GuardMs)) && cp.exitStatus() == QProcess::NormalExit ? cp.exitCode() : -1;
        });
        // The close's upload is sending, and its notice waits for its time.
        ASSERT_TRUE(test::waitUntil([&] {
            return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > parts && m_clock->activeTimerCount() > timers;
        }, Guard));
        m_clock->advance(provider::UploadNotices::ShowAfter);
        ASSERT_TRUE(test::waitUntil([&] { return server.calls().size() > before; }));
        const test::FakeNotificationServer::Call shown = server.calls().at(before);
        EXPECT_EQ(shown.summary, QStringLiteral("Uploading “%1”").arg(c.file));
        // The one part is on its way: bytes the socket took are not told as stored.
        EXPECT_TRUE(shown.body.startsWith(QStringLiteral("0 bytes of 2.1 MB stored"))) << shown.body.toStdString();
        EXPECT_EQ(shown.replacesId, 0u);
        // The close that waits cannot be stopped from a file manager: the notice can; Open
        // opens the file's folder. Nothing answers a click on the notice, so none is offered.
        EXPECT_EQ(shown.actions, (QStringList{provider::UploadNotices::CancelAction, QStringLiteral("Cancel"),
                                              provider::UploadNotices::OpenAction, QStringLiteral("Open")}));
        // A bar for the services that draw one, and no sound for each step.
        EXPECT_EQ(shown.hints.value(QStringLiteral("value")).toInt(), 0);
        EXPECT_FALSE(shown.hints.contains(QStringLiteral("sound-name")));

        std::future<int> appended;
        if (c.appended)
            appended = std::async(std::launch::async, [&] { return writeFile(target, O_WRONLY | O_APPEND, "tail"); });
        if (c.outcome == Outcome::cancelled) {
            // The target is removed while its close still waits.
            EXPECT_EQ(onThread([&] { return errnoOf(::unlink(target.constData())); }), 0);
        } else {
            // While it runs, what was sent is told in the same notice (or, once all of it went,
            // the outcome takes its place).
            ASSERT_TRUE(test::waitUntil([&] {
                m_clock->advance(provider::UploadNotices::UpdateEvery);
                return server.calls().size() > before + 1;
            }, Guard));
        }
        ASSERT_TRUE(test::waitUntil([&] { return copy.wait_for(0s) == std::future_status::ready; }, Guard));
        const int status = copy.get();
        if (c.appended) {
            ASSERT_TRUE(test::waitUntil([&] { return appended.wait_for(0s) == std::future_status::ready; }, Guard));
            EXPECT_EQ(appended.get(), 0);
        }
        // The close answers once the contents are on the local disk; a refusal comes after it,
        // in the notice.
        EXPECT_EQ(status, 0);

        ASSERT_TRUE(test::waitUntil([&] {
            m_clock->advance(provider::UploadNotices::UpdateEvery);
            return server.calls().last().summary == c.lastTitle;
        }, Guard)) << server.calls().last().summary.toStdString();
        for (const int fault : faults)
            m_service.faults().remove(fault);
        const QList<test::FakeNotificationServer::Call> calls = server.calls().mid(before);
        for (qsizetype i = 1; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].replacesId, shown.id) << i;
            EXPECT_EQ(calls[i].id, shown.id) << i;
        }
        EXPECT_FALSE(calls.last().body.isEmpty());
        for (const auto &call : calls)
            EXPECT_TRUE(call.summary.startsWith(QStringLiteral("Uploading ")) || call.summary == c.lastTitle) << call.summary.toStdString();
        if (c.outcome == Outcome::stored) {
            EXPECT_EQ(calls.last().body, QStringLiteral("All 2.1 MB stored."));
            EXPECT_EQ(calls.last().hints.value(QStringLiteral("value")).toInt(), 100);
            // Open stays on the last notice, and opens the file's folder.
            EXPECT_EQ(calls.last().actions, (QStringList{provider::UploadNotices::OpenAction, QStringLiteral("Open")}));
            const qsizetype opened = opener->urls().size();
            server.sendActionInvoked(shown.id, provider::UploadNotices::OpenAction);
            ASSERT_TRUE(test::waitUntil([&] { return opener->urls().size() > opened; }));
            EXPECT_EQ(opener->urls().last(), QUrl::fromLocalFile(at(m_own)));
        }
        EXPECT_EQ(serviceChildren(QStringLiteral("0")).contains(c.file), c.outcome == Outcome::stored);
        if (c.outcome == Outcome::failed) {
            // Never dropped: kept where the notice says.
            const QString kept = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                + QStringLiteral("/FerrowFileProvider/Not uploaded/") + m_service.host() + QLatin1Char('/') + c.file;
            EXPECT_TRUE(calls.last().body.contains(kept)) << calls.last().body.toStdString();
            QFile keptFile(kept);
            ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
            EXPECT_EQ(keptFile.readAll(), pattern(2 * 1024 * 1024));
            // Open shows the kept contents, not the folder the file never reached.
            ASSERT_TRUE(calls.last().actions.contains(provider::UploadNotices::OpenAction));
            const qsizetype opened = opener->urls().size();
            server.sendActionInvoked(shown.id, provider::UploadNotices::OpenAction);
            ASSERT_TRUE(test::waitUntil([&] { return opener->urls().size() > opened; }));
            EXPECT_EQ(opener->urls().last(), QUrl::fromLocalFile(QFileInfo(kept).path()));
        }
    }
}

// The notices speak the desktop's language, as every other text of the suite does.
TEST(UploadNoticesTest, TextsFollowTheDesktopsLanguage)
{
    using Outcome = provider::UploadNotices::Upload::Outcome;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    const UserNotification progress = provider::UploadNotices::progressNotice(QStringLiteral("a.bin"), 0, 1000, 2000);
    EXPECT_EQ(progress.title, QStringLiteral("“a.bin”をアップロード中"));
    EXPECT_TRUE(progress.informativeText.contains(QStringLiteral("保存済み"))) << progress.informativeText.toStdString();
    // Counts under a kilobyte too: no English word among the Japanese ones.
    EXPECT_TRUE(progress.informativeText.startsWith(QStringLiteral("0 バイト / "))) << progress.informativeText.toStdString();
    const struct Case
    {
        Outcome outcome;
        QString title;
    } cases[] = {
        {Outcome::stored, QStringLiteral("“a (2).bin”をアップロードしました")},
        {Outcome::storedUnderFreeName, QStringLiteral("“a.bin”を“a (2).bin”としてアップロードしました")},
        {Outcome::storedOverAnother, QStringLiteral("“a (2).bin”で別の項目を上書きしました")},
        {Outcome::storedAsNew, QStringLiteral("“a (2).bin”を新しいファイルとしてアップロードしました")},
        {Outcome::failed, QStringLiteral("“a (2).bin”をアップロードできませんでした")},
        {Outcome::cancelled, QStringLiteral("“a (2).bin”のアップロードをキャンセルしました")},
        {Outcome::waitsForAccount, QStringLiteral("“a (2).bin”はアップロード待ちです")},
    };
    for (const Case &c : cases) {
        const UserNotification notice = provider::UploadNotices::outcomeNotice(QStringLiteral("a (2).bin"), 2000, c.outcome, std::nullopt,
                                                                               QStringLiteral("a.bin"));
        EXPECT_EQ(notice.title, c.title);
        EXPECT_FALSE(notice.informativeText.isEmpty());
        EXPECT_FALSE(notice.informativeText.contains(QStringLiteral("stored"))) << notice.informativeText.toStdString();
    }
}

// Every notice of the mount carries the suite's icon: the mount has no window or desktop entry
// the desktop could take one from.
TEST(UploadNoticesTest, EveryNoticeCarriesTheSuitesIcon)
{
    using Outcome = provider::UploadNotices::Upload::Outcome;
    EXPECT_EQ(provider::UploadNotices::progressNotice(QStringLiteral("a.bin"), 0, 1000, 2000).appIcon,
              provider::UploadNotices::Icon);
    EXPECT_EQ(provider::UploadNotices::folderGoneNotice(QStringLiteral("/a/b")).appIcon, provider::UploadNotices::Icon);
    for (const Outcome outcome : {Outcome::stored, Outcome::storedUnderFreeName, Outcome::storedOverAnother,
                                  Outcome::failed, Outcome::cancelled, Outcome::waitsForAccount}) {
        EXPECT_EQ(provider::UploadNotices::outcomeNotice(QStringLiteral("a.bin"), 2000, outcome, std::nullopt).appIcon,
                  provider::UploadNotices::Icon)
            << int(outcome);
    }
}

// The notice's Cancel ends the upload behind a close: nothing of it is stored (a new file leaves
// the folder and the service, an existing one keeps what the service has, and the multipart
// upload is aborted), and the contents are kept for the user where the notice says.
TEST_F(MountChangesTest, TheUploadNoticesCancelEndsTheUploadAndKeepsTheContents)
{
    m_mount->unmount();
    NoticeDesk desk;
    ASSERT_TRUE(desk.isUp());
    test::FakeNotificationServer &server = desk.server;
    const auto &opener = desk.opener;
    mountAt(m_host, desk.notifications(QStringLiteral("provider")));
    const QByteArray original = serviceContents(QStringLiteral("101"));
    ASSERT_FALSE(original.isEmpty());
    const QString multipart = QStringLiteral("/files/.*s3/multipartupload");

    const struct Case
    {
        const char *name;
        QString file;
        bool existing;
    } cases[] = {
        {"a new file", QStringLiteral("cancelled.bin"), false},
        {"an existing file", QStringLiteral("Welcome.txt"), true},
    };
    // What a run before kept (the same program repeated) would give these names " (2)".
    const QString keptFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/FerrowFileProvider/Not uploaded/") + m_service.host();
    ASSERT_TRUE(QDir(keptFolder).removeRecursively());
    // The storage takes 256 KiB/s: the 2 MiB take 8 s, far longer than the notice waits.
    m_service.service().setTransferRate(256 * 1024);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray target = encoded(at(m_own + QLatin1Char('/') + c.file));
        const int parts = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
        const qsizetype before = server.calls().size();
        const int timers = m_clock->activeTimerCount();
        const QByteArray bytes = pattern(2 * 1024 * 1024);
        auto closed = std::async(std::launch::async, [&] {
            const int fd = ::open(target.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            if (fd < 0)
                return -1;
            if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
                ::close(fd);
                return -2;
            }
            return errnoOf(::close(fd));
        });
        ASSERT_TRUE(test::waitUntil([&] {
            return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > parts && m_clock->activeTimerCount() > timers;
        }, Guard));
        m_clock->advance(provider::UploadNotices::ShowAfter);
        ASSERT_TRUE(test::waitUntil([&] { return server.calls().size() > before; }));
        const test::FakeNotificationServer::Call shown = server.calls().at(before);
        ASSERT_TRUE(shown.actions.contains(provider::UploadNotices::CancelAction));

        ASSERT_TRUE(test::waitUntil([&] { return closed.wait_for(0s) == std::future_status::ready; }, Guard));
        EXPECT_EQ(closed.get(), 0);
        server.sendActionInvoked(shown.id, provider::UploadNotices::CancelAction);
        ASSERT_TRUE(test::waitUntil([&] { return server.calls().last().summary == QStringLiteral("Upload of “%1” cancelled").arg(c.file); }))
            << server.calls().last().summary.toStdString();
        EXPECT_EQ(server.calls().last().id, shown.id);
        const QString kept = keptFolder + QLatin1Char('/') + c.file;
        EXPECT_TRUE(server.calls().last().body.contains(kept)) << server.calls().last().body.toStdString();
        QFile keptFile(kept);
        ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(keptFile.readAll(), bytes);
        // Its Open shows where the contents were kept.
        const qsizetype opened = opener->urls().size();
        server.sendActionInvoked(shown.id, provider::UploadNotices::OpenAction);
        ASSERT_TRUE(test::waitUntil([&] { return opener->urls().size() > opened; }));
        EXPECT_EQ(opener->urls().last(), QUrl::fromLocalFile(QFileInfo(kept).path()));
        // Every multipart upload begun was aborted: none stays open on the storage.
        EXPECT_TRUE(test::waitUntil([&] {
            return m_service.log().count(QStringLiteral("DELETE"), multipart) == m_service.log().count(QStringLiteral("POST"), multipart);
        }, Guard));
        EXPECT_GE(m_service.log().count(QStringLiteral("DELETE"), multipart), 1);
        EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), multipart), 0);

        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        if (c.existing) {
            EXPECT_EQ(children.value(c.file), QStringLiteral("101"));
            EXPECT_EQ(serviceContents(QStringLiteral("101")), original);
            EXPECT_EQ(serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt(), 1);
            const QByteArray read = onThread([&] {
                QFile file(QFile::decodeName(target));
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
            });
            EXPECT_EQ(read, original);
        } else {
            EXPECT_FALSE(children.contains(c.file));
            EXPECT_EQ(onThread([&] {
                          struct stat st;
                          return errnoOf(::stat(target.constData(), &st));
                      }),
                      ENOENT);
            EXPECT_FALSE(onThread([&] { return QDir(at(m_own)).entryList(QDir::Files); }).contains(c.file));
        }
    }
    m_service.service().setTransferRate(0);
}

// A close answers once the contents are on the local disk, while the upload still waits for
// the storage; the service has the file once it took it. A close the store has no room for
// left waits for its upload.
TEST_F(MountChangesTest, ACloseAnswersBeforeItsUploadEndsWhileTheStoreHasRoom)
{
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray target = encoded(at(m_own + QStringLiteral("/slow.bin")));
    const QByteArray bytes = pattern(1024 * 1024);
    EXPECT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));
    EXPECT_EQ(m_mount->pendingUploads().files, 1u);
    m_readsAfterUploads = false;
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("slow.bin")));
    m_readsAfterUploads = true;
    // A program reads what it wrote meanwhile.
    const QByteArray read = onThread([&] {
        QFile file(QFile::decodeName(target));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    EXPECT_EQ(read, bytes);

    // The store at its bound takes nothing more: the next close waits for its own upload.
    m_mount->setWaitingLimit(bytes.size() + bytes.size() / 2);
    const QByteArray over = encoded(at(m_own + QStringLiteral("/over.bin")));
    std::future<int> overClosed = std::async(std::launch::async, [&] { return writeFile(over, O_CREAT | O_WRONLY | O_TRUNC, bytes); });
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 1; }, Guard));
    EXPECT_NE(overClosed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(m_mount->pendingUploads().files, 1u);

    release.set_value();
    m_service.faults().remove(held);
    ASSERT_TRUE(test::waitUntil([&] { return overClosed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Guard));
    EXPECT_EQ(overClosed.get(), 0);
    m_readsAfterUploads = false;
    const QString overId = serviceChildren(QStringLiteral("0")).value(QStringLiteral("over.bin"));
    m_readsAfterUploads = true;
    EXPECT_EQ(serviceContents(overId), bytes);
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("slow.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceContents(id), bytes);
}

// An fsync holds no lock a request of the file takes while the contents go to the disk: a stat
// of the file (ls -l) is answered meanwhile, and the sync then answers 0 with the file kept in
// the store.
TEST_F(MountChangesTest, AStatIsAnsweredWhileTheFilesSyncIsOnItsWay)
{
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> locksHeld{-1};
    std::atomic<bool> once{false};
    provider::mount::WrittenFile::setBeforeSync([&](fuse_ino_t) {
        if (once.exchange(true))
            return;
        locksHeld = provider::mount::RequestMutex::heldByThisThread();
        entered.set_value();
        released.wait();
    });
    bool releasedAlready = false;
    const auto unhook = qScopeGuard([&] {
        if (!releasedAlready)
            release.set_value();
        provider::mount::WrittenFile::setBeforeSync(nullptr);
    });
    const QByteArray target = encoded(at(m_own + QStringLiteral("/synced.bin")));
    const QByteArray bytes = pattern(512 * 1024);
    const int fd = onThread([&] { return ::open(target.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
    ASSERT_GE(fd, 0);
    const auto closeIt = qScopeGuard([&] { onThread([fd] { return ::close(fd); }); });
    ASSERT_EQ(onThread([&] { return ::write(fd, bytes.constData(), size_t(bytes.size())); }), bytes.size());
    std::future<int> synced = std::async(std::launch::async, [fd] { return errnoOf(::fsync(fd)); });
    std::future<void> inSync = entered.get_future();
    ASSERT_TRUE(test::waitUntil([&] { return inSync.wait_for(0s) == std::future_status::ready; }, Guard));
    // Else a stat would wait for the sync, which is held here: the case ends first.
    const int locks = locksHeld;
    if (locks != 0) {
        releasedAlready = true;
        release.set_value();
    }
    ASSERT_EQ(locks, 0) << "the sync holds a lock a request of the file takes";

    std::future<qint64> stat = std::async(std::launch::async, [&] {
        struct stat st;
        return ::stat(target.constData(), &st) == 0 ? qint64(st.st_size) : qint64(-errno);
    });
    const bool answered = test::waitUntil([&] { return stat.wait_for(0s) == std::future_status::ready; }, Guard);
    releasedAlready = true;
    release.set_value();
    EXPECT_TRUE(answered) << "the stat waited for the sync";
    EXPECT_EQ(stat.get(), bytes.size());
    EXPECT_EQ(synced.get(), 0);
    EXPECT_EQ(m_mount->pendingUploads().files, 1u);
}

// The store's bound holds for contents it keeps already: a file synced small and then written
// past the bound is not synced into the store (ENOSPC, which says the sync's promise is not
// kept), and its close waits for its upload, after which the store holds nothing of it.
TEST_F(MountChangesTest, TheStoresBoundHoldsForContentsItKeepsAlready)
{
    const QByteArray small = pattern(64 * 1024);
    const QByteArray large = pattern(512 * 1024);
    m_mount->setWaitingLimit(256 * 1024);
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    bool releasedAlready = false;
    const auto releaseAtEnd = qScopeGuard([&] {
        if (!releasedAlready)
            release.set_value();
        m_service.faults().remove(held);
    });
    const QByteArray target = encoded(at(m_own + QStringLiteral("/grown.bin")));
    const int fd = onThread([&] { return ::open(target.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
    ASSERT_GE(fd, 0);
    EXPECT_EQ(onThread([&] { return ::write(fd, small.constData(), size_t(small.size())); }), small.size());
    EXPECT_EQ(onThread([fd] { return errnoOf(::fsync(fd)); }), 0);
    EXPECT_EQ(m_mount->pendingUploads().files, 1u);
    EXPECT_EQ(onThread([&] { return ::pwrite(fd, large.constData(), size_t(large.size()), 0); }), large.size());
    EXPECT_EQ(onThread([fd] { return errnoOf(::fsync(fd)); }), ENOSPC);
    EXPECT_EQ(m_mount->pendingUploads().bytes, quint64(small.size()));

    std::future<int> closed = std::async(std::launch::async, [fd] { return errnoOf(::close(fd)); });
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));
    EXPECT_NE(closed.wait_for(0s), std::future_status::ready) << "the close did not wait for its upload";
    releasedAlready = true;
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return closed.wait_for(0s) == std::future_status::ready; }, Guard));
    EXPECT_EQ(closed.get(), 0);
    EXPECT_EQ(m_mount->pendingUploads().files, 0u);
    m_readsAfterUploads = false;
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("grown.bin"));
    m_readsAfterUploads = true;
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceContents(id), large);
    EXPECT_EQ(uploadsStarted(), 1);
}

// What a run before left waiting is the mount's again before it answers a request: right after
// the start, while the service is slow to tell the mount about the file's folder, the new file
// is there, whole.
TEST_F(MountChangesTest, WhatARunBeforeLeftWaitingIsThereFromTheFirstRequest)
{
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray target = encoded(at(m_own + QStringLiteral("/left.bin")));
    const QByteArray bytes = pattern(100 * 1024);
    EXPECT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(QStringLiteral("left.bin")); }, Guard));
    m_mount->unmount();
    m_service.faults().remove(down);
    // As in a process of its own: the items are asked of the service.
    provider::FerrowItemCache::shared().removeAllObjects();

    const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/01")).after(1500ms));
    mountAt(m_host);
    ASSERT_FALSE(IsSkipped());
    struct stat st;
    EXPECT_EQ(onThread([&] { return errnoOf(::stat(target.constData(), &st)); }), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());
    m_service.faults().remove(slow);
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("left.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceContents(id), bytes);
}

// The mount stopped while an upload waits for the storage: the stop does not wait for it, the
// upload is aborted, and the next start of the mount stores the file, byte for byte.
TEST_F(MountChangesTest, StoppingTheMountDuringAnUploadLeavesTheFileToTheNextStart)
{
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray target = encoded(at(m_own + QStringLiteral("/stopped.bin")));
    const QByteArray bytes = pattern(4 * 1024 * 1024);
    EXPECT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));

    const auto started = std::chrono::steady_clock::now();
    m_mount->unmount();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, FuseMount::WriteGrace + 2 * FuseMount::SettleGrace);
    EXPECT_FALSE(m_mount->isMounted());
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    EXPECT_FALSE(table.readAll().contains(" " + encoded(m_folder) + " "));
    release.set_value();
    m_service.faults().remove(held);
    EXPECT_TRUE(test::waitUntil([&] { return aborts() == 1; }, Guard)) << aborts();
    EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")), 0);
    m_readsAfterUploads = false;
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("stopped.bin")));
    m_readsAfterUploads = true;

    mountAt(m_host);
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("stopped.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceContents(id), bytes);
    struct stat st;
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(target.constData(), &st)); }), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());
}

// A file left waiting in a folder two levels down, taken up by the next start before anything
// lists that folder: its upload finds the folder through the service, since the new run's
// system was handed none of the folders above it. Before, it was refused as "The item does not
// exist." and kept aside.
TEST_F(MountChangesTest, AFileLeftWaitingDeepDownIsUploadedBeforeItsFolderIsListed)
{
    const QString own = at(m_own);
    for (const QString &folder : {QStringLiteral("/Deep"), QStringLiteral("/Deep/Down")})
        ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(own + folder).constData(), 0700)); }), 0);
    const QString deep = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Deep"));
    const QString down = serviceChildren(deep).value(QStringLiteral("Down"));
    ASSERT_FALSE(down.isEmpty());
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray bytes = pattern(64 * 1024);
    EXPECT_EQ(onThread([&] { return writeFile(encoded(own + QStringLiteral("/Deep/Down/left.bin")), O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));
    m_mount->unmount();
    release.set_value();
    m_service.faults().remove(held);

    // What a new process's system knows of the folders: nothing.
    const std::shared_ptr<fileprovider::Manager> manager = fileprovider::Manager::forDomain(domain());
    ASSERT_TRUE(manager);
    manager->forgetItems({fileprovider::ItemIdentifier(deep), fileprovider::ItemIdentifier(down)});
    mountAt(m_host);
    settleUploads();
    const QString id = serviceChildren(down).value(QStringLiteral("left.bin"));
    ASSERT_FALSE(id.isEmpty()) << serviceChildren(down).keys().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(serviceContents(id), bytes);
}

// Many files left waiting in one folder: the next start asks the service for that folder once,
// not once a file, and takes each one up as its entry in the store says, without writing the
// entry again (after a tar, thousands wait; each request and rewrite held the start).
TEST_F(MountChangesTest, FilesLeftWaitingInOneFolderCostTheNextStartOneRequestAndNoWrite)
{
    const QString folder = at(m_own) + QStringLiteral("/Many");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(folder).constData(), 0700)); }), 0);
    const QString many = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Many"));
    ASSERT_FALSE(many.isEmpty());
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    constexpr int Files = 12;
    for (int n = 0; n < Files; ++n) {
        EXPECT_EQ(onThread([&] { return writeFile(encoded(folder + QStringLiteral("/left-%1.txt").arg(n)), O_CREAT | O_WRONLY, pattern(100 + n)); }), 0);
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.size() == Files; }, Guard));
    m_mount->unmount();
    // The entries as they are on the disk: a rewrite renames a new file over each.
    const QString store = crashFolders().front();
    const auto entries = [&store] {
        std::map<QString, ino_t> inodes;
        for (const QString &name : QDir(store).entryList({QLatin1Char('*') + provider::mount::WaitingUploads::EntrySuffix}, QDir::Files)) {
            struct stat st = {};
            if (::stat(encoded(store + QLatin1Char('/') + name).constData(), &st) == 0)
                inodes[name] = st.st_ino;
        }
        return inodes;
    };
    const auto before = entries();
    ASSERT_EQ(int(before.size()), Files);

    // As in a process of its own: the items are asked of the service. The uploads wait.
    provider::FerrowItemCache::shared().removeAllObjects();
    m_uploadDelay = std::chrono::hours(1);
    const int asked = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/") + many);
    mountAt(m_host);
    ASSERT_FALSE(IsSkipped());
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/") + many) - asked, 1);
    EXPECT_EQ(m_mount->pendingUploads().files, unsigned(Files));
    EXPECT_EQ(entries(), before);
    struct stat st;
    EXPECT_EQ(onThread([&] { return errnoOf(::stat(encoded(folder + QStringLiteral("/left-7.txt")).constData(), &st)); }), 0);
    EXPECT_EQ(st.st_size, 107);
    m_service.faults().remove(down);
    m_readsAfterUploads = false; // they wait for the next start
}

// A folder to be made and a file waiting in it, as the store keeps them (its own account's): the
// mount makes no such folder yet, so its start makes and uploads neither and leaves their entries
// and the file's contents in the store as they were; what else waits goes up as ever.
TEST_F(MountChangesTest, AFolderToBeMadeInTheStoreIsLeftThereWithWhatItHolds)
{
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    EXPECT_EQ(onThread([&] { return writeFile(encoded(at(m_own) + QStringLiteral("/plain.txt")), O_CREAT | O_WRONLY, pattern(100)); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.size() == 1; }, Guard));
    m_mount->unmount();
    const QString folder = crashFolders().front();
    const QStringList written = QDir(folder).entryList({QLatin1Char('*') + provider::mount::WaitingUploads::EntrySuffix}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    QFile plain(folder + QLatin1Char('/') + written.front());
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QJsonObject plainEntry = QJsonDocument::fromJson(plain.readAll()).object();
    const QString account = plainEntry.value(QStringLiteral("account")).toString();
    const QString own = plainEntry.value(QStringLiteral("parent")).toString(); // the user's own folder
    ASSERT_FALSE(account.isEmpty());
    ASSERT_FALSE(own.isEmpty());
    {
        provider::mount::WaitingUploads store;
        ASSERT_TRUE(store.open(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), m_service.host(), account));
        provider::mount::WaitingUploads::Entry made;
        made.parent = own;
        made.name = QStringLiteral("Pending");
        ASSERT_TRUE(store.putFolder(made));
        const QByteArray bytes = pattern(70);
        QFile contents(folder + QStringLiteral("/contents-inside"));
        ASSERT_TRUE(contents.open(QIODevice::WriteOnly));
        ASSERT_EQ(contents.write(bytes), bytes.size());
        contents.close();
        provider::mount::WaitingUploads::Entry inside;
        inside.file = QStringLiteral("contents-inside");
        inside.parent = provider::mount::WaitingUploads::folderIdentifier(made.file);
        inside.name = QStringLiteral("inside.txt");
        inside.size = quint64(bytes.size());
        inside.sha1 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
        inside.modified = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(store.put(inside, true));
        store.close();
    }
    DiskState left = diskState({folder});
    left.erase(folder + QLatin1Char('/') + written.front()); // plain.txt's, which goes up
    left.erase(folder + QLatin1Char('/') + written.front().chopped(provider::mount::WaitingUploads::EntrySuffix.size()));
    ASSERT_EQ(left.size(), 3u);

    provider::FerrowItemCache::shared().removeAllObjects();
    const int folders = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/folders"));
    mountAt(m_host);
    ASSERT_FALSE(IsSkipped());
    m_service.faults().remove(down);
    m_readsAfterUploads = false; // inside.txt waits on
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.isEmpty() && serviceChildren(own).contains(QStringLiteral("plain.txt")); }, Guard));
    const QMap<QString, QString> children = serviceChildren(own);
    EXPECT_FALSE(children.contains(QStringLiteral("Pending")));
    EXPECT_FALSE(children.contains(QStringLiteral("inside.txt")));
    EXPECT_EQ(m_service.log().count(QStringLiteral("POST"), QStringLiteral("/folders")), folders);
    DiskState after = diskState({folder});
    for (const auto &[path, bytes] : left) {
        EXPECT_TRUE(after.contains(path) && after.at(path) == bytes) << "changed or gone: " << path.toStdString();
    }
}

// More files wait than the session's default limit of open files lets a process hold (each
// waiting file keeps its contents open): the mount takes what the system allows, and every
// write goes into the store.
TEST_F(MountChangesTest, MoreFilesWaitThanTheSessionsDefaultLimitOfOpenFiles)
{
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr int Files = 300;
    if (saved.rlim_max < rlim_t(4 * Files))
        GTEST_SKIP() << "the system lets this process hold only " << saved.rlim_max << " open files";
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    m_mount->unmount();
    rlimit low = saved;
    low.rlim_cur = Files / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    mountAt(m_host);
    ASSERT_FALSE(IsSkipped());

    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QString folder = at(m_own);
    int failed = 0;
    for (int n = 0; n < Files; ++n) {
        if (onThread([&] { return writeFile(encoded(folder + QStringLiteral("/waiting-%1.txt").arg(n)), O_CREAT | O_WRONLY, pattern(64)); }) != 0)
            ++failed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(m_mount->pendingUploads().files, unsigned(Files));
    m_service.faults().remove(down);
    settleUploads();
    EXPECT_EQ(serviceChildren(QStringLiteral("0")).keys().filter(QStringLiteral("waiting-")).size(), Files);
}

// A process that may hold only a few hundred open files (a low hard limit; its own CTest entry
// runs it so, and elsewhere it is skipped): files written faster than they go up, as a tar
// writes them, all keep their bytes. The mount keeps no contents open that the uploads due
// behind the closes, each with its files and connection, would need: every close waits for its
// own upload. Holding three quarters of the limit open, the uploads due met the limit, and
// closes failed with EIO.
TEST_F(MountChangesTest, WithALowLimitOfOpenFilesEveryFileWrittenGoesUp)
{
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max >= rlim_t(2 * FuseMount::OpenFilesReserve))
        GTEST_SKIP() << "this process may hold " << limit.rlim_max << " open files: the case is for a few hundred";
    m_mount->unmount();
    m_uploadDelay = std::chrono::milliseconds(500);
    mountAt(m_host);
    ASSERT_FALSE(IsSkipped());
    constexpr int Files = 400;
    const QString folder = at(m_own);
    QStringList failed;
    for (int n = 0; n < Files; ++n) {
        const QString name = QStringLiteral("few-%1.txt").arg(n);
        if (const int error = onThread([&] { return writeFile(encoded(folder + QLatin1Char('/') + name), O_CREAT | O_WRONLY | O_EXCL, pattern(64 + n)); }); error != 0)
            failed.append(QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error))));
    }
    EXPECT_TRUE(failed.isEmpty()) << failed.join(QStringLiteral(", ")).toStdString();
    settleUploads();
    EXPECT_EQ(serviceChildren(QStringLiteral("0")).keys().filter(QStringLiteral("few-")).size(), Files);
}

// As many files' contents open as the mount may hold (each waiting file keeps its own): the next
// close waits for its own upload instead of the next write meeting the process's limit of open
// files, and nothing fails.
TEST_F(MountChangesTest, PastTheOpenContentsLimitACloseWaitsForItsUpload)
{
    constexpr int Limit = 5;
    m_mount->setOpenContentsLimit(Limit);
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QString folder = at(m_own);
    for (int n = 0; n < Limit; ++n)
        ASSERT_EQ(onThread([&] { return writeFile(encoded(folder + QStringLiteral("/open-%1.txt").arg(n)), O_CREAT | O_WRONLY | O_EXCL, pattern(100 + n)); }), 0);
    EXPECT_EQ(m_mount->pendingUploads().files, unsigned(Limit));
    std::future<int> next = std::async(std::launch::async, [&] {
        return writeFile(encoded(folder + QStringLiteral("/open-%1.txt").arg(Limit)), O_CREAT | O_WRONLY | O_EXCL, pattern(100 + Limit));
    });
    auto unheld = qScopeGuard([&] { release.set_value(); });
    // Its close waits while nothing goes up.
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    unheld.dismiss();
    release.set_value();
    m_service.faults().remove(held);
    EXPECT_EQ(next.get(), 0);
    settleUploads();
    EXPECT_EQ(serviceChildren(QStringLiteral("0")).keys().filter(QStringLiteral("open-")).size(), Limit + 1);
}

// A closed file whose upload waits, opened again and rewritten: the new bytes go to contents of
// their own, and the closed version keeps its entry. The mount ending before the program closes
// the file again (a kill, a stop at logout) leaves the closed version to the next start, never
// the bytes written since.
TEST_F(MountChangesTest, AWaitingFileRewrittenWhenTheMountEndsLeavesTheClosedVersionToTheNextStart)
{
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray target = encoded(at(m_own + QStringLiteral("/reopened.bin")));
    const QByteArray closed = pattern(256 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY | O_TRUNC, closed); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));

    const QByteArray torn(1000, 'x');
    const int fd = onThread([&] { return ::open(target.constData(), O_WRONLY | O_TRUNC); });
    ASSERT_GE(fd, 0);
    ASSERT_EQ(onThread([&] { return ::write(fd, torn.constData(), size_t(torn.size())); }), torn.size());

    m_mount->unmount();
    release.set_value();
    m_service.faults().remove(held);
    ::close(fd); // on a mount that is gone: nothing of it is kept

    mountAt(m_host);
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("reopened.bin"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceSHA1(id), sha1(closed));
}

// The same while the service answers: the upload behind the close, due while the program writes
// the file anew, sends the closed version, not what is being written; the new version goes up at
// its own close, onto the same item.
TEST_F(MountChangesTest, AnUploadDueWhileAWaitingFileIsRewrittenSendsTheClosedVersion)
{
    m_mount->unmount();
    m_uploadDelay = std::chrono::seconds(2);
    mountAt(m_host);
    const QByteArray target = encoded(at(m_own + QStringLiteral("/rewritten.bin")));
    const QByteArray closed = pattern(128 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY | O_TRUNC, closed); }), 0);
    const QByteArray first(3000, 'a');
    const QByteArray rest(5000, 'b');
    const int fd = onThread([&] { return ::open(target.constData(), O_WRONLY | O_TRUNC); });
    ASSERT_GE(fd, 0);
    ASSERT_EQ(onThread([&] { return ::write(fd, first.constData(), size_t(first.size())); }), first.size());

    // The delay passes while the file is open: the closed version goes up.
    m_readsAfterUploads = false;
    QString id;
    ASSERT_TRUE(test::waitUntil([&] {
        id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("rewritten.bin"));
        return !id.isEmpty();
    }, Guard));
    EXPECT_EQ(serviceSHA1(id), sha1(closed));
    m_readsAfterUploads = true;

    ASSERT_EQ(onThread([&] { return ::write(fd, rest.constData(), size_t(rest.size())); }), rest.size());
    ASSERT_EQ(onThread([&] { return errnoOf(::close(fd)); }), 0);
    settleUploads();
    EXPECT_EQ(serviceChildren(QStringLiteral("0")).value(QStringLiteral("rewritten.bin")), id);
    EXPECT_EQ(serviceSHA1(id), sha1(first + rest));
    EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")), 1);
}

// A kill right after the service took a new file, before its entry left the store: the next start
// finds the file on the service (its name, size and SHA-1, where the entry says its creation
// went) and sends it no second time. One file, under its name, and no notice of another name.
TEST_F(MountChangesTest, ANewFileTheServiceTookRightBeforeAKillIsNotStoredAgain)
{
    const QByteArray bytes = pattern(64 * 1024 + 5);
    const int started = uploadsStarted();
    const auto notices = writeThenKillWhenStored(encoded(at(m_own + QStringLiteral("/once.bin"))), O_CREAT | O_WRONLY | O_TRUNC, bytes);
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("once.bin"))), bytes);
    EXPECT_FALSE(children.contains(QStringLiteral("once (2).bin")));
    EXPECT_EQ(uploadsStarted(), started + 1);
    expectNoOtherNameTold(*notices);
    struct stat st;
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(encoded(at(m_own + QStringLiteral("/once.bin"))).constData(), &st)); }), 0);
    EXPECT_EQ(qint64(st.st_size), bytes.size());
}

// The same after a power loss that took the entry's record of the creation (it was written in an
// earlier boot and never synced): the file is looked for on the service all the same.
TEST_F(MountChangesTest, ANewFileTheServiceTookBeforeAPowerLossTookItsRecordIsNotStoredAgain)
{
    const QByteArray bytes = pattern(48 * 1024 + 3);
    const int started = uploadsStarted();
    const auto notices = writeThenKillWhenStored(encoded(at(m_own + QStringLiteral("/record.bin"))), O_CREAT | O_WRONLY | O_TRUNC, bytes, {},
                                                 [](DiskState &left) {
        for (auto &[path, contents] : left) {
            if (!path.endsWith(provider::mount::WaitingUploads::EntrySuffix))
                continue;
            QJsonObject entry = QJsonDocument::fromJson(contents).object();
            ASSERT_TRUE(entry.contains(QStringLiteral("sentName")));
            for (const QString &key : {QStringLiteral("sentParent"), QStringLiteral("sentName"), QStringLiteral("sentSha1"),
                                       QStringLiteral("sentSize"), QStringLiteral("synced")})
                entry.remove(key);
            entry.insert(QStringLiteral("boot"), QStringLiteral("an-earlier-boot"));
            contents = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        }
    });
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("record.bin"))), bytes);
    EXPECT_FALSE(children.contains(QStringLiteral("record (2).bin")));
    EXPECT_EQ(uploadsStarted(), started + 1);
    expectNoOtherNameTold(*notices);
}

// A power loss that took the records of many new files of one folder, all stored before it: each
// is looked for on the service and none goes again, and the folder is listed for all of them at
// once, not once for each (thousands of files wait behind a tar).
TEST_F(MountChangesTest, ManyNewFilesOfAFolderAfterAPowerLossAreLookedForInOneListing)
{
    constexpr int Files = 12;
    const QString folder = m_own + QStringLiteral("/burst");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(folder)).constData(), 0700)); }), 0);
    settleUploads();
    const QString folderId = serviceChildren(QStringLiteral("0")).value(QStringLiteral("burst"));
    ASSERT_FALSE(folderId.isEmpty());

    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    for (int n = 0; n < Files; ++n)
        ASSERT_EQ(onThread([&] { return writeFile(encoded(at(folder + QStringLiteral("/f%1.bin").arg(n))), O_CREAT | O_WRONLY | O_EXCL, pattern(1000 + n)); }), 0);
    // The store as a power loss leaves it: every entry of an earlier boot, none put on the disk.
    // (The uploads under way then are not left: each would be looked for on its own.)
    const QStringList folders{crashFolders().front()};
    DiskState left = diskState(folders);
    int entries = 0;
    for (auto &[path, contents] : left) {
        if (!path.endsWith(provider::mount::WaitingUploads::EntrySuffix))
            continue;
        ++entries;
        QJsonObject entry = QJsonDocument::fromJson(contents).object();
        for (const QString &key : {QStringLiteral("sentParent"), QStringLiteral("sentName"), QStringLiteral("sentSha1"), QStringLiteral("sentSize"),
                                   QStringLiteral("synced")})
            entry.remove(key);
        entry.insert(QStringLiteral("boot"), QStringLiteral("an-earlier-boot"));
        contents = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    }
    ASSERT_EQ(entries, Files);
    release.set_value();
    m_service.faults().remove(held);
    settleUploads();
    ASSERT_EQ(serviceChildren(folderId).size(), Files);

    const int started = uploadsStarted();
    const QString listing = QStringLiteral("/folders/%1/children").arg(folderId);
    const int listedBefore = m_service.log().count(QStringLiteral("GET"), listing);
    startAfterKill(folders, left, std::make_shared<test::RecordingUserNotifications>());
    ASSERT_FALSE(IsSkipped());
    settleUploads();
    EXPECT_EQ(uploadsStarted(), started);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), listing) - listedBefore, 1);
    const QMap<QString, QString> children = serviceChildren(folderId);
    EXPECT_EQ(children.size(), Files) << children.keys().join(QStringLiteral(", ")).toStdString();
}

// The same for new contents of a stored file: the item's current version holds the contents'
// size and SHA-1, so they are stored, not put beside the item as another client's change. Also
// where the service cannot tell its SHA-1 at first: the look is made again, never skipped.
TEST_F(MountChangesTest, NewContentsTheServiceTookRightBeforeAKillAreNotStoredAgain)
{
    for (const bool hashFails : {false, true}) {
        SCOPED_TRACE(hashFails ? "the service's SHA-1 fails at first" : "the service answers");
        const QString name = hashFails ? QStringLiteral("unhashed.bin") : QStringLiteral("changed.bin");
        const QByteArray before = pattern(40 * 1024 + (hashFails ? 1 : 0));
        const QByteArray target = encoded(at(m_own + QLatin1Char('/') + name));
        ASSERT_EQ(onThread([&] { return writeFile(target, O_CREAT | O_WRONLY | O_TRUNC, before); }), 0);
        settleUploads();
        const QString id = serviceChildren(QStringLiteral("0")).value(name);
        ASSERT_FALSE(id.isEmpty());
        const Held was = held(id);

        const QByteArray after = QByteArray(before).replace(0, 6, "after:");
        const int started = uploadsStarted();
        int fault = 0;
        const auto notices = writeThenKillWhenStored(target, O_WRONLY | O_TRUNC, after, [&] {
            // More failures than one request's tries.
            if (hashFails)
                fault = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*/hash")).respondWith(500).times(6));
        });
        if (hashFails) {
            EXPECT_EQ(m_service.faults().appliedCount(fault), 6);
        }
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(children.value(name), id);
        EXPECT_FALSE(children.contains(MultipartUpload::freeName(name, {})));
        EXPECT_EQ(serviceSHA1(id), sha1(after));
        EXPECT_EQ(serviceItem(id).value(QStringLiteral("version")).toInt(), was.version + 1);
        EXPECT_EQ(uploadsStarted(), started + 1);
        expectNoOtherNameTold(*notices);
    }
}

// A kill after the completion under the placeholder, before the rename to the file's name: the
// next start gives the stored file its name and stores nothing twice; no placeholder stays. The
// extension's start names what its record of open uploads says was left so; where that record
// is not there (another process of the domain held the temporary folder, so nothing was taken
// up), the mount's look for the file finds it under the placeholder.
TEST_F(MountChangesTest, ANewFileLeftUnderItsPlaceholderByAKillTakesItsNameOnce)
{
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "with the record of the open upload" : "without it");
        const QString name = recorded ? QStringLiteral("placed.bin") : QStringLiteral("unrecorded.bin");
        std::promise<void> release;
        const int renames =
            m_service.faults().add(dev::Fault::on(QStringLiteral("PATCH"), QStringLiteral("/files/.*")).heldUntil(release.get_future().share()));
        const QStringList folders = crashFolders();
        const QByteArray bytes = pattern(30 * 1024 + (recorded ? 1 : 2));
        const int started = uploadsStarted();
        ASSERT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QLatin1Char('/') + name)), O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
        ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(renames) > 0; }, Guard));
        // Killed here: stored under the placeholder, the rename not made.
        DiskState left = diskState(folders);
        QString placeholder;
        for (auto it = left.begin(); it != left.end();) {
            const QString named = QJsonDocument::fromJson(it->second).object().value(QStringLiteral("placeholder")).toString();
            placeholder = named.isEmpty() ? placeholder : named;
            it = !recorded && it->first.startsWith(folders.last()) ? left.erase(it) : std::next(it);
        }
        ASSERT_FALSE(placeholder.isEmpty());
        release.set_value();
        m_service.faults().remove(renames);
        settleUploads();
        // The service as the kill left it: the file under its placeholder.
        const QString id = serviceChildren(QStringLiteral("0")).value(name);
        ASSERT_FALSE(id.isEmpty());
        {
            httplib::Client api(m_service.ipv4BaseUrl().toStdString());
            const auto renamed = api.Patch(QStringLiteral("/files/%1").arg(id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}},
                                           QJsonDocument(QJsonObject{{QStringLiteral("name"), placeholder}}).toJson(QJsonDocument::Compact).toStdString(),
                                           "application/json");
            ASSERT_TRUE(renamed && renamed->status == 200);
        }

        const auto notices = std::make_shared<test::RecordingUserNotifications>();
        startAfterKill(folders, left, notices);
        ASSERT_FALSE(IsSkipped());
        settleUploads();
        ASSERT_TRUE(test::waitUntil([&] { return serviceChildren(QStringLiteral("0")).value(name) == id; }, Guard));
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(serviceContents(id), bytes);
        EXPECT_FALSE(children.contains(MultipartUpload::freeName(name, {})));
        for (const QString &child : children.keys())
            EXPECT_FALSE(MultipartUpload::isPlaceholderName(child)) << child.toStdString();
        EXPECT_EQ(uploadsStarted(), started + 1);
        expectNoOtherNameTold(*notices);
    }
}

// A second mount of the same domain (in this process, or another program's) takes nothing of the
// first one's store: neither the contents it is writing, which look never closed to anyone else,
// nor what it waits to upload. Its own closes wait for their uploads instead. Each file is stored
// once, whole.
TEST_F(MountChangesTest, ASecondMountOfTheDomainLeavesTheFirstOnesStoreAlone)
{
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray waiting = pattern(200 * 1024);
    const QByteArray writing = pattern(100 * 1024 + 7);
    EXPECT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QStringLiteral("/waiting.bin"))), O_CREAT | O_WRONLY | O_TRUNC, waiting); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));
    const int fd = onThread([&] { return ::open(encoded(at(m_own + QStringLiteral("/writing.bin"))).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
    ASSERT_GE(fd, 0);
    ASSERT_EQ(onThread([&] { return ::write(fd, writing.constData(), size_t(writing.size())); }), writing.size());

    auto secondHost = startHost();
    ASSERT_TRUE(secondHost);
    auto second = std::make_unique<FuseMount>(secondHost);
    configure(*second);
    const QString secondFolder = test::scratchDir(QStringLiteral("mount-changes-second"));
    QString why;
    ASSERT_TRUE(second->mount(secondFolder, &why)) << why.toStdString();
    const auto unmount = qScopeGuard([&] {
        second->unmount();
        secondHost->invalidate();
    });
    release.set_value();
    m_service.faults().remove(held);
    EXPECT_EQ(onThread([&] { return errnoOf(::close(fd)); }), 0);
    const QByteArray theirs = pattern(50 * 1024 + 3);
    EXPECT_EQ(onThread([&] { return writeFile(encoded(secondFolder + m_own + QStringLiteral("/second.bin")), O_CREAT | O_WRONLY | O_TRUNC, theirs); }), 0);
    EXPECT_EQ(second->pendingUploads().files, 0u); // stored by its close

    settleUploads();
    EXPECT_TRUE(test::waitUntil([&] { return second->pendingUploads().files == 0; }, Guard));
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("waiting.bin"))), waiting);
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("writing.bin"))), writing);
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("second.bin"))), theirs);
    EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")), 3);
    EXPECT_FALSE(children.contains(QStringLiteral("waiting (2).bin")));
}

// A mount the kernel refused holds nothing of the domain's: the next mount keeps its waiting
// uploads in the store, and its closes do not wait for them.
TEST_F(MountChangesTest, AMountTheKernelRefusedLeavesTheStoreToTheNext)
{
    m_mount->unmount();
    auto refused = std::make_unique<FuseMount>(m_host);
    configure(*refused);
    QString why;
    ASSERT_FALSE(refused->mount(test::scratchDir(QStringLiteral("mount-changes-refused")) + QStringLiteral("/missing"), &why));

    auto next = std::make_unique<FuseMount>(m_host);
    configure(*next);
    const QString folder = test::scratchDir(QStringLiteral("mount-changes-next"));
    ASSERT_TRUE(next->mount(folder, &why)) << why.toStdString();
    const auto unmount = qScopeGuard([&] { next->unmount(); });
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray bytes = pattern(20 * 1024);
    auto written = std::async(std::launch::async, [&] { return writeFile(encoded(folder + m_own + QStringLiteral("/next.bin")), O_CREAT | O_WRONLY | O_TRUNC, bytes); });
    // Closed while its upload is held.
    EXPECT_TRUE(test::waitUntil([&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Guard));
    EXPECT_EQ(next->pendingUploads().files, 1u);
    release.set_value();
    EXPECT_EQ(written.get(), 0);
    m_service.faults().remove(held);
    EXPECT_TRUE(test::waitUntil([&] { return next->pendingUploads().files == 0; }, Guard));
    EXPECT_EQ(serviceContents(serviceChildren(QStringLiteral("0")).value(QStringLiteral("next.bin"))), bytes);
}

// The domain is the service host's, whoever signs in there: what one account left waiting is
// never uploaded with the next account's credential, but kept where the user can reach it.
// Another account signing in on this machine: the files the first one left waiting are kept for
// it, never uploaded with the other's credential, and go up once it signs in again.
TEST_F(MountChangesTest, WhatAnotherAccountLeftWaitingWaitsForIt)
{
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray bytes = pattern(300 * 1024);
    EXPECT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QStringLiteral("/theirs.bin"))), O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }, Guard));
    m_mount->unmount();
    release.set_value();
    m_service.faults().remove(held);
    // The stop put the store on the disk, and says so to the next start, which takes the mark away.
    const QString mark = provider::mount::WaitingUploads::folderFor(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                                                   m_service.host())
        + QLatin1Char('/') + provider::mount::WaitingUploads::StoppedFileName;
    EXPECT_TRUE(QFile::exists(mark));

    const std::optional<common::KVTUser> signedIn = common::SharedContainer::currentUser();
    ASSERT_TRUE(signedIn);
    common::KVTUser other = *signedIn; // as the service answered it
    other.json.insert(QStringLiteral("id"), signedIn->id + 1000);
    other.json.insert(QStringLiteral("login"), signedIn->login + QStringLiteral("-other"));
    common::SharedContainer::setCurrentUser(other);
    ASSERT_EQ(common::SharedContainer::currentUser()->login, signedIn->login + QStringLiteral("-other"));
    const int starts = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload"));
    mountAt(m_host);
    EXPECT_FALSE(QFile::exists(mark));
    EXPECT_EQ(m_mount->pendingUploads().files, 1u); // shown as waiting, for the other account
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload")), starts);
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("theirs.bin")));
    const QString notUploaded = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/FerrowFileProvider/Not uploaded/") + m_service.host();
    EXPECT_TRUE(QDir(notUploaded).entryList(QDir::Files).isEmpty());
    m_mount->unmount();

    // The account that wrote it signs in again: it goes up.
    common::SharedContainer::setCurrentUser(*signedIn);
    mountAt(m_host);
    settleUploads();
    const QString file = serviceChildren(QStringLiteral("0")).value(QStringLiteral("theirs.bin"));
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(serviceContents(file), bytes);
    EXPECT_EQ(m_mount->pendingUploads().files, 0u);
}

// Another account's credential replacing the first one's under a running mount: the files
// waiting stay the first one's, and go up once it is back.
TEST_F(MountChangesTest, AnotherAccountSigningInUnderTheMountGetsNoneOfItsWaitingFiles)
{
    const QByteArray bytes = pattern(100 * 1024);
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    EXPECT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QStringLiteral("/first.bin"))), O_CREAT | O_WRONLY | O_TRUNC, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().failed.contains(QStringLiteral("first.bin")); }, Guard));

    const std::optional<common::KVTUser> signedIn = common::SharedContainer::currentUser();
    ASSERT_TRUE(signedIn);
    common::KVTUser other = *signedIn;
    other.json.insert(QStringLiteral("id"), signedIn->id + 1000);
    common::SharedContainer::setCurrentUser(other);
    m_service.faults().remove(down);
    const int starts = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload"));
    // Its tries go on, and start no upload while the other account is signed in.
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->pendingUploads().otherAccounts == 1; }, Guard));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(m_service.log().count(QStringLiteral("POST"), QStringLiteral("/files/s3/multipartupload")), starts);
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("first.bin")));

    common::SharedContainer::setCurrentUser(*signedIn);
    settleUploads();
    const QString file = serviceChildren(QStringLiteral("0")).value(QStringLiteral("first.bin"));
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(serviceContents(file), bytes);
}

// A login renamed on the service: the user recorded since names the new login while the
// credential still names the one it was given under. The account is the same, and its files go up.
TEST_F(MountChangesTest, ARenamedLoginIsStillTheAccountThatWroteTheFiles)
{
    const std::optional<common::KVTUser> signedIn = common::SharedContainer::currentUser();
    ASSERT_TRUE(signedIn);
    common::KVTUser renamed = *signedIn;
    renamed.json.insert(QStringLiteral("login"), signedIn->login + QStringLiteral("-renamed"));
    common::SharedContainer::setCurrentUser(*common::KVTUser::decode(renamed.json));
    ASSERT_EQ(common::SharedContainer::currentUser()->login, signedIn->login + QStringLiteral("-renamed"));

    const QByteArray bytes = pattern(20 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QStringLiteral("/renamed.bin"))), O_CREAT | O_WRONLY | O_EXCL, bytes); }), 0);
    settleUploads();
    EXPECT_EQ(serviceSHA1(serviceChildren(QStringLiteral("0")).value(QStringLiteral("renamed.bin"))), sha1(bytes));
    EXPECT_EQ(m_mount->pendingUploads().otherAccounts, 0u);
}

// Another account signing in while a waiting file goes up, as FerrowOSX and the registration do
// it (the credential first, then the user it belongs to): what the service answers the other
// account (the item is not theirs to see) is no removal of the item. The file waits for its own
// account, and goes up to its own item once that one is back: never beside it, never into the
// other account's home. A new file of the home waits too: the service would take it into the
// home of whoever's credential it came with.
TEST_F(MountChangesTest, RefusalsToAnotherAccountSigningInLeaveTheWaitingFileToItsOwn)
{
    const QString id = upload(QStringLiteral("switched.txt"), "before");
    ASSERT_FALSE(id.isEmpty());
    const QByteArray path = encoded(at(m_own + QStringLiteral("/switched.txt")));
    struct stat st;
    ASSERT_EQ(onThread([&] { return errnoOf(::stat(path.constData(), &st)); }), 0);
    const QString other = QStringLiteral("hanako");
    const QStringList theirs = homeOf(other);

    const int failing = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray bytes = pattern(40 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(path, O_WRONLY | O_TRUNC, bytes); }), 0);
    const QByteArray made = pattern(30 * 1024 + 5);
    ASSERT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QStringLiteral("/made.txt"))), O_CREAT | O_WRONLY | O_EXCL, made); }), 0);
    ASSERT_TRUE(test::waitUntil([&] {
        const QStringList failed = m_mount->pendingUploads().failed;
        return failed.contains(QStringLiteral("switched.txt")) && failed.contains(QStringLiteral("made.txt"));
    }, Guard));

    // The other account's credential, its user not recorded yet: the next tries are refused.
    const int refusedBefore = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/") + id);
    signInAs(other, false);
    m_service.faults().remove(failing);
    EXPECT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/") + id) > refusedBefore + 1; }, Guard));
    signInAs(other, true);
    EXPECT_TRUE(test::waitUntil([&] {
        const auto pending = m_mount->pendingUploads();
        return pending.files == 2 && pending.otherAccounts == 2;
    }, Guard));
    EXPECT_EQ(homeOf(other), theirs);

    signInAs(m_service.demoLogin(), true);
    settleUploads();
    EXPECT_EQ(serviceSHA1(id), sha1(bytes));
    const QMap<QString, QString> mine = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(mine.value(QStringLiteral("switched.txt")), id);
    EXPECT_FALSE(mine.contains(QStringLiteral("switched (2).txt")));
    EXPECT_EQ(serviceSHA1(mine.value(QStringLiteral("made.txt"))), sha1(made));
    EXPECT_EQ(homeOf(other), theirs);
    const QString notUploaded = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/FerrowFileProvider/Not uploaded/") + m_service.host();
    EXPECT_TRUE(QDir(notUploaded).entryList(QDir::Files).isEmpty());
}

// Another account signing in while a new file's parts go: the upload is not completed with its
// credential (the service would store the file into that account's home); the file waits for
// its own account and goes up once that one is back.
TEST_F(MountChangesTest, AnotherAccountSigningInWhileThePartsGoGetsNoneOfTheFile)
{
    const QString other = QStringLiteral("hanako");
    const QStringList theirs = homeOf(other);
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
    const QByteArray bytes = pattern(50 * 1024);
    ASSERT_EQ(onThread([&] { return writeFile(encoded(at(m_own + QStringLiteral("/mid.txt"))), O_CREAT | O_WRONLY | O_EXCL, bytes); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
    const auto completions = [&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")); };
    const int completed = completions();
    const int abortsBefore = aborts();
    signInAs(other, true);
    release.set_value();
    // The upload ends by its abort, whatever went before.
    EXPECT_TRUE(test::waitUntil([&] { return aborts() > abortsBefore; }, Guard));
    EXPECT_EQ(m_mount->pendingUploads().otherAccounts, 1u);
    m_service.faults().remove(held);
    EXPECT_EQ(completions(), completed) << "a completion went with the other account's credential";
    EXPECT_EQ(homeOf(other), theirs);

    signInAs(m_service.demoLogin(), true);
    settleUploads();
    EXPECT_EQ(serviceSHA1(serviceChildren(QStringLiteral("0")).value(QStringLiteral("mid.txt"))), sha1(bytes));
    EXPECT_EQ(homeOf(other), theirs);
}

// The provider's service and the mount share the domain's extension, so the host application
// sees what a copy into the mount uploads.
TEST_F(MountChangesTest, CurrentTransfersOnTheBusListASlowUploadWhileItRuns)
{
    m_mount->unmount();
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    std::shared_ptr<fileprovider::ReplicatedExtension> served;
    provider::ProviderService service(bus.connect(QStringLiteral("provider")), [&served](const fileprovider::Domain &domain) {
        auto made = provider::Extension::makeExtension(domain);
        if (made)
            served = made.value();
        return made;
    });
    QString reason;
    ASSERT_TRUE(service.start(&reason)) << reason.toStdString();
    ASSERT_TRUE(served);
    auto host = fileprovider::DomainHost::start(domain(), [&served](const fileprovider::Domain &) {
        return fileprovider::Result<std::shared_ptr<fileprovider::ReplicatedExtension>>(served);
    });
    ASSERT_TRUE(host.ok());
    mountAt(host.value());

    const auto transfers = [&] {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--address"), bus.address(), QStringLiteral("--dest"),
                                              provider::ProviderService::ServiceName, QStringLiteral("--object-path"),
                                              provider::ProviderService::domainPath(m_service.host()), QStringLiteral("--method"),
                                              QStringLiteral("com.brindlecove.ferrow.FileProvider.Domain.CurrentTransfers"),
                                              QStringLiteral("upload"), QStringLiteral("create")});
        // The service answers on this thread's event loop.
        EXPECT_TRUE(test::waitUntil([&] { return gdbus.state() == QProcess::NotRunning; }, Guard));
        return QString::fromUtf8(gdbus.readAllStandardOutput()) + QString::fromLocal8Bit(gdbus.readAllStandardError());
    };

    const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(256 * 1024));
    auto copied = std::async(std::launch::async, [&] {
        QProcess cp;
        cp.start(QStringLiteral("cp"), {source(pattern(768 * 1024)), at(m_own + QStringLiteral("/paced.bin"))});
        return cp.waitForFinished(ferrow::test::scaledMs(GuardMs)) ? cp.exitCode() : -1;
    });
    ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > 0; }));
    const QString during = transfers();
    EXPECT_TRUE(during.contains(QStringLiteral("'paced.bin'")) && during.contains(QStringLiteral("'create'"))) << during.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return copied.wait_for(0s) == std::future_status::ready; }, Guard));
    EXPECT_EQ(copied.get(), 0);
    m_service.faults().remove(slow);
    settleUploads();
    EXPECT_EQ(transfers().trimmed(), QStringLiteral("(@aa{sv} [],)"));
    EXPECT_TRUE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("paced.bin")));

    m_mount->unmount();
    host.value()->invalidate();
}

// A folder the service holds empty, with a new file of the mount's in it whose upload waits: the
// folder is not empty, as `ls` shows, and rmdir says so; the file stays and goes up.
TEST_F(MountChangesTest, RmdirOfAFolderWithAWaitingNewFileIsRefused)
{
    const QString folder = m_own + QStringLiteral("/Kept");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(folder)).constData(), 0700)); }), 0);
    settleUploads();
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray bytes = pattern(3000);
    ASSERT_EQ(onThread([&] { return writeFile(encoded(at(folder + QStringLiteral("/waiting.txt"))), O_CREAT | O_WRONLY | O_EXCL, bytes); }), 0);
    EXPECT_EQ(onThread([&] { return errnoOf(::rmdir(encoded(at(folder)).constData())); }), ENOTEMPTY);
    EXPECT_EQ(readMounted(encoded(at(folder + QStringLiteral("/waiting.txt")))), bytes);
    m_service.faults().remove(down);
    settleUploads();
    const QString id = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Kept"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(serviceSHA1(serviceChildren(id).value(QStringLiteral("waiting.txt"))), sha1(bytes));
}

// A removal during an upload of what it removes ends that upload on the service before the item
// goes to the trash: the service no longer takes the abort of a trashed item's upload, which
// would stay open for good. The abort is held a while, so that a trash that does not wait for
// it comes first.
TEST_F(MountChangesTest, ARemovalDuringAnUploadLeavesNoUploadOpen)
{
    const auto openUploads = [this] {
        const auto answered = [this](const QString &method, const QString &path) {
            const auto requests = m_service.log().findAll(method, path);
            return int(std::count_if(requests.begin(), requests.end(), [](const dev::LoggedRequest &r) { return r.status >= 200 && r.status < 300; }));
        };
        const QString multipart = QStringLiteral("/files/(.*/)?s3/multipartupload");
        return answered(QStringLiteral("POST"), multipart) - answered(QStringLiteral("PUT"), multipart) - answered(QStringLiteral("DELETE"), multipart);
    };
    const auto temporary = m_host->manager()->temporaryDirectory();
    ASSERT_TRUE(temporary);
    const QDir records(*temporary + QStringLiteral("/.uploads"));
    ASSERT_EQ(run(QStringLiteral("cp"), {source("old contents"), at(m_own + QStringLiteral("/stored.bin"))}).status, 0);
    settleUploads();
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(m_own + QStringLiteral("/Doomed"))).constData(), 0700)); }), 0);

    const struct Case
    {
        const char *name;
        QString written;
        QStringList removal; // the command that removes it while it uploads
    } cases[] = {
        {"rm of a stored file during its new contents' upload", m_own + QStringLiteral("/stored.bin"), {QStringLiteral("rm"), at(m_own + QStringLiteral("/stored.bin"))}},
        {"rm -rf of a folder while a new file in it uploads", m_own + QStringLiteral("/Doomed/new.bin"), {QStringLiteral("rm"), QStringLiteral("-rf"), at(m_own + QStringLiteral("/Doomed"))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(128 * 1024));
        const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("DELETE"), QStringLiteral("/files/.*s3/multipartupload")).after(500ms));
        auto copy = copyUnderWay(source(pattern(512 * 1024)), at(c.written));
        const Ran removed = run(c.removal.first(), c.removal.mid(1));
        EXPECT_EQ(removed.status, 0) << removed.errors.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return copy.wait_for(0s) == std::future_status::ready; }, Guard));
        EXPECT_EQ(copy.get(), 0);
        m_service.faults().remove(slow);
        m_service.faults().remove(held);

        EXPECT_TRUE(test::waitUntil([&] { return openUploads() == 0; }, Guard)) << openUploads();
        EXPECT_TRUE(records.entryList(QDir::Files | QDir::Hidden).isEmpty()) << records.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        EXPECT_EQ(onThread([&] { return errnoOf(::access(encoded(at(c.written)).constData(), F_OK)); }), ENOENT);
    }
}

// Another client makes a file of the same name in the folder while the mount uploads its new
// file. Neither is lost silently: a clash seen right before the completion stores the mount's
// file under a free name; one that comes after that look shows only in the completion's answer
// (the service stored the file over the other, version 2). The user is told either way, with
// a notice (however short the upload) and a log line.
TEST_F(MountChangesTest, ANameAnotherClientTakesDuringTheUploadIsNotLostSilently)
{
    const auto notices = remountTellingNotices();
    if (IsSkipped())
        return;
    const struct Case
    {
        const char *name;
        QString file;
        QString heldPath; // the mount's request held while the other client makes its file
        QString storedAs; // where the mount's file is
        QString title;
        QString logged;
    } cases[] = {
        {"while the parts go", QStringLiteral("r.bin"), QStringLiteral("/storage/.*"), QStringLiteral("r (2).bin"),
         QStringLiteral("Uploaded “r.bin” as “r (2).bin”"), QStringLiteral("the file is stored as r (2).bin")},
        {"at its completion", QStringLiteral("s.bin"), QStringLiteral("/files/s3/multipartupload"), QStringLiteral("s (2).bin"),
         QStringLiteral("Uploaded “s.bin” as “s (2).bin”"), QStringLiteral("the file is stored as s (2).bin")},
    };
    const QByteArray mine = pattern(64 * 1024);
    const QByteArray theirs = QByteArrayLiteral("the other client's file");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log::ScopedLogCapture capture;
        notices->clear();
        std::promise<void> release;
        const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), c.heldPath).heldUntil(release.get_future().share()).times(1));
        const QString from = source(mine);
        auto copy = std::async(std::launch::async, [&] {
            QProcess cp;
            cp.start(QStringLiteral("cp"), {from, at(m_own + QLatin1Char('/') + c.file)});
            return cp.waitForFinished(ferrow::test::scaledMs(GuardMs)) && cp.exitStatus() == QProcess::NormalExit ? cp.exitCode() : -1;
        });
        ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
        EXPECT_TRUE(otherClientCreates(c.file, theirs));
        release.set_value();
        ASSERT_TRUE(test::waitUntil([&] { return copy.wait_for(0s) == std::future_status::ready; }, Guard));
        m_service.faults().remove(held);
        EXPECT_EQ(copy.get(), 0);

        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(serviceSHA1(children.value(c.storedAs)), sha1(mine));
        if (c.storedAs != c.file) {
            // Both are kept, and the mount shows both.
            EXPECT_EQ(serviceSHA1(children.value(c.file)), sha1(theirs));
            const QStringList shown = onThread([&] { return QDir(at(m_own)).entryList(QDir::Files); });
            EXPECT_TRUE(shown.contains(c.file) && shown.contains(c.storedAs)) << shown.join(QLatin1Char(',')).toStdString();
        }
        ASSERT_TRUE(test::waitUntil([&] {
            return std::any_of(notices->delivered().cbegin(), notices->delivered().cend(),
                               [&](const UserNotification &notice) { return notice.title == c.title; });
        })) << (notices->delivered().isEmpty() ? std::string("no notice") : notices->delivered().last().title.toStdString());
        EXPECT_TRUE(capture.logger().contains(c.logged));
    }
}

// A new file written again while its creation goes, under a name another client takes
// meanwhile: the newer contents follow it to the free name, and the notice of that last upload
// says where the file went.
TEST_F(MountChangesTest, ANewFileWrittenAgainWhileItsCreationGoesTellsTheNameItWentUnder)
{
    const auto notices = remountTellingNotices();
    if (IsSkipped())
        return;
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
    const QByteArray path = encoded(at(m_own + QStringLiteral("/q.bin")));
    EXPECT_EQ(onThread([&] { return writeFile(path, O_CREAT | O_WRONLY | O_TRUNC, pattern(20 * 1024)); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
    EXPECT_TRUE(otherClientCreates(QStringLiteral("q.bin"), QByteArrayLiteral("the other client's file")));
    const QByteArray newer = pattern(30 * 1024).replace(0, 5, "newer");
    EXPECT_EQ(onThread([&] { return writeFile(path, O_WRONLY | O_TRUNC, newer); }), 0);
    release.set_value();
    waitForUploads();
    m_service.faults().remove(held);

    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("q (2).bin"))), newer);
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("q.bin"))), QByteArrayLiteral("the other client's file"));
    EXPECT_TRUE(test::waitUntil([&] {
        return std::any_of(notices->delivered().cbegin(), notices->delivered().cend(),
                           [](const UserNotification &notice) { return notice.title == QStringLiteral("Uploaded “q.bin” as “q (2).bin”"); });
    })) << (notices->delivered().isEmpty() ? std::string("no notice") : notices->delivered().last().title.toStdString());
}

// A rename of a file whose upload is under way waits for the upload's end while the kernel
// holds the folder; the upload that ends under a free name (another client took the name)
// tells the kernel to forget that name of the same folder, and neither waits for the other.
TEST_F(MountChangesTest, ARenameHeldForAnUploadThatEndsUnderAFreeNameIsAnswered)
{
    log::ScopedLogCapture capture;
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
    const QByteArray mine = pattern(64 * 1024);
    const QByteArray clash = encoded(at(m_own + QStringLiteral("/clash.bin")));
    const QByteArray kept = encoded(at(m_own + QStringLiteral("/kept.bin")));
    EXPECT_EQ(onThread([&] { return writeFile(clash, O_CREAT | O_WRONLY | O_TRUNC, mine); }), 0);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
    EXPECT_TRUE(otherClientCreates(QStringLiteral("clash.bin"), QByteArrayLiteral("the other client's file")));
    auto renamed = std::async(std::launch::async, [&] { return errnoOf(::rename(clash.constData(), kept.constData())); });
    ASSERT_TRUE(test::waitUntil([&] { return capture.logger().contains(QStringLiteral("the rename to kept.bin waits for an upload under way")); }, Guard));
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return renamed.wait_for(0s) == std::future_status::ready; }, Guard)) << "the rename was never answered";
    m_service.faults().remove(held);
    EXPECT_EQ(renamed.get(), 0);
    settleUploads();
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(serviceSHA1(children.value(QStringLiteral("kept.bin"))), sha1(mine));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("clash.bin"))), QByteArrayLiteral("the other client's file"));
    EXPECT_FALSE(children.contains(QStringLiteral("clash (2).bin")));
}

// A part the storage fails in a way that may pass is sent again, as the upload engine sends
// its parts again; a refusal is not, but the upload behind the close is tried again whole.
TEST_F(MountChangesTest, APartThatFailsOnceIsSentAgain)
{
    const QByteArray bytes = pattern(300 * 1024);
    const struct Case
    {
        const char *name;
        dev::Fault fault;
        bool stored;
        int puts; // storage PUTs it took
    } cases[] = {
        {"500", dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500).times(1), true, 2},
        {"503", dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(503).times(1), true, 2},
        {"a dropped connection", dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).dropConnection().times(1), true, 2},
        {"a 500 of the presigned URL", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/s3/multipartupload/url")).respondWith(500).times(1), true, 1},
        // Refused by the storage: the upload behind the close goes again whole.
        {"403", dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(403).times(1), true, 2},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("retried-%1.bin").arg(++n);
        const int puts = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
        const int fault = m_service.faults().add(c.fault);
        const Ran copied = run(QStringLiteral("cp"), {source(bytes), at(m_own + QLatin1Char('/') + name)});
        settleUploads(); // the upload behind the close meets the fault
        m_service.faults().remove(fault);
        // The close answers once the file is on the local disk; a refusal keeps it there.
        EXPECT_EQ(copied.status, 0) << copied.errors.toStdString();
        EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) - puts, c.puts);
        const QString id = serviceChildren(QStringLiteral("0")).value(name);
        EXPECT_EQ(!id.isEmpty(), c.stored);
        if (!id.isEmpty()) {
            EXPECT_EQ(serviceSHA1(id), sha1(bytes));
        }
    }
}

// A folder copied in while one request in 47 fails (each is asked again): every file either
// arrives whole or cp names it, and the folder lists in the mount as the service holds it.
TEST_F(MountChangesTest, ACopyOfManyFilesUnderFaultsLosesNothingSilently)
{
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(m_own + QStringLiteral("/Many"))).constData(), 0700)); }), 0);
    const QString folder = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Many"));
    ASSERT_FALSE(folder.isEmpty());
    const QString sources = m_sources.filePath(QStringLiteral("many"));
    ASSERT_TRUE(QDir().mkpath(sources));
    QMap<QString, QString> sums;
    for (int i = 0; i < 100; ++i) {
        const QString name = QStringLiteral("file-%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray bytes = pattern(1024 + i * 37).mid(i % 7);
        QFile file(QDir(sources).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        sums.insert(name, sha1(bytes));
    }

    const int fault = m_service.faults().add(dev::Fault::on(QString(), QStringLiteral(".*")).respondWith(500).everyNth(47));
    const Ran copied = run(QStringLiteral("cp"), {QStringLiteral("-r"), sources + QStringLiteral("/."), at(m_own + QStringLiteral("/Many"))});
    // The uploads go on behind the copy's closes, however quick the copy was: under the faults too.
    waitForUploads();
    m_service.faults().remove(fault);
    EXPECT_GT(m_service.faults().appliedCount(fault), 0);

    const QMap<QString, QString> stored = serviceChildren(folder);
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (stored.contains(it.key())) {
            EXPECT_EQ(serviceSHA1(stored.value(it.key())), it.value());
        } else {
            EXPECT_TRUE(copied.errors.contains(it.key())) << copied.errors.toStdString();
        }
    }
    EXPECT_EQ(copied.status == 0, stored.size() == sums.size()) << copied.errors.toStdString();
    for (const QString &name : stored.keys())
        EXPECT_TRUE(sums.contains(name)) << name.toStdString();
    const QStringList listed = onThread([&] { return QDir(at(m_own + QStringLiteral("/Many"))).entryList(QDir::Files, QDir::Name); });
    EXPECT_EQ(listed, stored.keys());
}

// One failure that may pass on any service call of a copy or a new folder (the announcement,
// the upload's start, a listing, the folder's creation) is asked again: the file or folder is
// stored once, also when the request had taken effect and only its answer was lost.
TEST_F(MountChangesTest, AServiceCallThatFailsOnceIsAskedAgain)
{
    const QByteArray bytes = pattern(64 * 1024);
    const auto on = [](const char *method, const char *path) { return dev::Fault::on(QString::fromLatin1(method), QString::fromLatin1(path)); };
    const struct Case
    {
        const char *name;
        dev::Fault fault;
        bool folder; // mkdir, else cp
        int creations; // POST /folders it took
    } cases[] = {
        {"a 500 of the announcement", on("GET", "/items/knock").respondWith(500).times(1), false, 0},
        {"a lost announcement", on("GET", "/items/knock").dropConnection().times(1), false, 0},
        {"a 503 of the upload's start", on("POST", "/files/s3/multipartupload").respondWith(503).times(1), false, 0},
        {"a lost start", on("POST", "/files/s3/multipartupload").dropConnection().times(1), false, 0},
        {"a 500 of the folder's listing", on("GET", "/folders/.*/children").respondWith(500).times(1), true, 1},
        {"a lost listing", on("GET", "/folders/.*/children").dropConnection().times(1), true, 1},
        {"a 500 of the folder's creation", on("POST", "/folders").respondWith(500).times(1), true, 2},
        {"a lost folder creation", on("POST", "/folders").dropConnection().times(1), true, 2},
        {"a folder made whose answer was lost", on("POST", "/folders").dropMidBody().times(1), true, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a folder of its own, which the mount lists at the case's first lookup: the
        // empty listing it kept of the folder it made is let go by then.
        const QString parent = QStringLiteral("case-%1").arg(++n);
        ASSERT_EQ(run(QStringLiteral("mkdir"), {at(m_own + QLatin1Char('/') + parent)}).status, 0);
        m_clock->advance(31s);
        const QString parentID = serviceChildren(QStringLiteral("0")).value(parent);
        ASSERT_FALSE(parentID.isEmpty());
        const QString name = c.folder ? QStringLiteral("New") : QStringLiteral("new.bin");
        const QString target = at(m_own + QLatin1Char('/') + parent + QLatin1Char('/') + name);
        const int creations = m_service.log().count(QStringLiteral("POST"), QStringLiteral("/folders"));

        const int fault = m_service.faults().add(c.fault);
        const Ran ran = c.folder ? run(QStringLiteral("mkdir"), {target}) : run(QStringLiteral("cp"), {source(bytes), target});
        settleUploads(); // the upload behind the close meets the fault
        m_service.faults().remove(fault);
        EXPECT_EQ(m_service.faults().appliedCount(fault), 1);
        EXPECT_EQ(ran.status, 0) << ran.errors.toStdString();
        EXPECT_EQ(serviceChildren(parentID).keys(), QStringList{name});
        EXPECT_EQ(m_service.log().count(QStringLiteral("POST"), QStringLiteral("/folders")) - creations, c.creations);
        if (!c.folder) {
            EXPECT_EQ(serviceSHA1(serviceChildren(parentID).value(name)), sha1(bytes));
        }
    }
}

namespace {

// A tree of 500 files from 0 B to 20 MiB, most of them small, in ten folders: relative path →
// SHA-1.
QMap<QString, QString> writeTree(const QString &root)
{
    QMap<QString, QString> sums;
    for (int i = 0; i < 500; ++i) {
        const QString relative = QStringLiteral("part-%1/file-%2.bin").arg(i % 10).arg(i, 3, 10, QLatin1Char('0'));
        qsizetype size = (i * 97) % 16384; // 0 for the first
        if (i == 7)
            size = 20 * 1024 * 1024;
        else if (i % 125 == 60)
            size = 2 * 1024 * 1024 + i;
        const QByteArray bytes = QByteArray(1, char(i)) + pattern(size).mid(1, size - 1);
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.left(size));
        sums.insert(relative, sha1(bytes.left(size)));
    }
    return sums;
}

} // namespace

// The files the service holds below `folder`: relative path → SHA-1.
QMap<QString, QString> MountChangesTest::serviceTree(const QString &folder, const QString &prefix)
{
    QMap<QString, QString> sums;
    const QJsonObject page = serviceGet(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folder));
    for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray()) {
        const QString relative = prefix + entry[QStringLiteral("name")].toString();
        const QString id = entry[QStringLiteral("id")].toString();
        if (entry[QStringLiteral("type")].toString() == QLatin1String("folder"))
            sums.insert(serviceTree(id, relative + QLatin1Char('/')));
        else
            sums.insert(relative, serviceSHA1(id));
    }
    return sums;
}

namespace {

// One failure that may pass (a 500, or an answer lost after the request took effect) about
// every 40 requests, for a whole copy of a tree; removed at the end of the scope.
struct FaultEvery40
{
    explicit FaultEvery40(dev::FaultInjector &faults)
        : faults(faults)
        , failed(faults.add(dev::Fault::on(QString(), QStringLiteral(".*")).respondWith(500).everyNth(80)))
        , lost(faults.add(dev::Fault::on(QString(), QStringLiteral(".*")).dropMidBody().everyNth(40)))
    {
    }
    ~FaultEvery40()
    {
        faults.remove(failed);
        faults.remove(lost);
    }
    dev::FaultInjector &faults;
    const int failed;
    const int lost;
};

} // namespace

// cp -r of 500 files into the mount while the service fails one request in about 40: every
// file arrives once, byte for byte.
TEST_F(MountChangesTest, ACopyOf500FilesUnderFaultsStoresEveryFile)
{
    const QString sources = m_sources.filePath(QStringLiteral("tree"));
    const QMap<QString, QString> sums = writeTree(sources);
    Ran copied;
    {
        const FaultEvery40 faults(m_service.faults());
        copied = run(QStringLiteral("cp"), {QStringLiteral("-r"), sources, at(m_own + QStringLiteral("/Tree"))});
        // The uploads go on behind the copy's closes, however quick the copy was: under the
        // faults too.
        waitForUploads();
        EXPECT_GT(faults.faults.appliedCount(faults.failed), 0);
        EXPECT_GT(faults.faults.appliedCount(faults.lost), 0);
    }
    EXPECT_EQ(copied.status, 0) << copied.errors.toStdString();
    const QString tree = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Tree"));
    ASSERT_FALSE(tree.isEmpty());
    EXPECT_EQ(serviceTree(tree), sums);
}

// The same as rsync -a brings it: each file written under a temporary name beside it, then
// renamed onto its name. Where rsync is not installed, a shell does just that.
TEST_F(MountChangesTest, AnRsyncOf500FilesUnderFaultsStoresEveryFile)
{
    const QString sources = m_sources.filePath(QStringLiteral("tree"));
    const QMap<QString, QString> sums = writeTree(sources);
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    const QString target = at(m_own + QStringLiteral("/Synced"));
    Ran synced;
    {
        const FaultEvery40 faults(m_service.faults());
        synced = rsync.isEmpty()
                     ? run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                  QStringLiteral("set -e; cd \"$1\"; mkdir \"$2\"; for d in *; do mkdir \"$2/$d\"; "
                                                                 "for f in \"$d\"/*; do t=\"$2/$d/.$(basename \"$f\").XXXXXX\"; "
                                                                 "cp -p \"$f\" \"$t\"; mv \"$t\" \"$2/$f\"; done; done"),
                                                  QStringLiteral("sh"), sources, target})
                     : run(rsync, {QStringLiteral("-a"), sources + QLatin1Char('/'), target});
        EXPECT_GT(faults.faults.appliedCount(faults.failed) + faults.faults.appliedCount(faults.lost), 0);
    }
    EXPECT_EQ(synced.status, 0) << synced.errors.toStdString();
    const QString tree = serviceChildren(QStringLiteral("0")).value(QStringLiteral("Synced"));
    ASSERT_FALSE(tree.isEmpty());
    EXPECT_EQ(serviceTree(tree), sums);
}

namespace {

bool mountedAt(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    return table.open(QIODevice::ReadOnly) && table.readAll().contains(" " + QFile::encodeName(folder) + " ");
}

} // namespace

// A stop takes the mount away on a thread of its own while an upload still has its grace, and
// reports on the main thread once the mount is gone.
TEST_F(MountChangesTest, AStopRunsBesideTheCallerAndReportsOnceTheMountIsGone)
{
    const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(256 * 1024));
    auto copied = copyUnderWay(source(pattern(256 * 1024)), at(m_own + QStringLiteral("/stopped.bin")));
    bool stopped = false;
    m_mount->stop([&stopped] { stopped = true; });
    EXPECT_FALSE(stopped);
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, FuseMount::WriteGrace + 4 * FuseMount::SettleGrace + 10s));
    EXPECT_FALSE(mountedAt(m_folder));
    EXPECT_FALSE(m_mount->isMounted());
    ASSERT_TRUE(test::waitUntil([&] { return copied.wait_for(0s) == std::future_status::ready; }, Guard));
    EXPECT_EQ(copied.get(), 0);
    m_service.faults().remove(slow);
}

// Waiting for a stop (as releasing a mount does) runs nothing queued for the waiting thread
// meanwhile: a bus call queued there cannot run in the middle of a release.
TEST_F(MountChangesTest, WaitingForAStopRunsNothingQueuedForTheWaitingThread)
{
    const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(256 * 1024));
    auto copied = copyUnderWay(source(pattern(256 * 1024)), at(m_own + QStringLiteral("/released.bin")));
    bool ran = false;
    dispatchMain([&ran] { ran = true; });
    m_mount->unmount();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(mountedAt(m_folder));
    EXPECT_TRUE(test::waitUntil([&] { return ran; }));
    ASSERT_TRUE(test::waitUntil([&] { return copied.wait_for(0s) == std::future_status::ready; }, Guard));
    copied.get();
    m_service.faults().remove(slow);
}

// The provider's service stops a mount it serves without spinning the bus's thread inside the
// stop: calls that come meanwhile are answered as things are (the domain no longer served), and
// the removal is answered once the mount is gone.
TEST_F(MountChangesTest, TheServiceAnswersCallsWhileAMountStops)
{
    m_mount->unmount();
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString root = test::scratchDir(QStringLiteral("served-root")) + QStringLiteral("/Ferrow");
    provider::ProviderService service(bus.connect(QStringLiteral("provider")), provider::Extension::makeExtension);
    service.setMountRoot(root);
    QString reason;
    ASSERT_TRUE(service.start(&reason)) << reason.toStdString();
    const QString folder = service.mountFolder(m_service.host());
    ASSERT_TRUE(mountedAt(folder));

    // An upload longer than the stop's grace for it.
    const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(128 * 1024));
    auto copied = copyUnderWay(source(pattern(768 * 1024)), folder + QLatin1Char('/') + rootFolderName(*m_host, QStringLiteral("01")) + QStringLiteral("/served.bin"));

    QDBusConnection client = bus.connect(QStringLiteral("client"));
    const auto call = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(provider::ProviderService::ServiceName, provider::ProviderService::ObjectPath,
                                                              provider::ProviderService::ServiceName, method);
        message.setArguments(arguments);
        return client.asyncCall(message, 120'000);
    };
    QDBusPendingCall removed = call(QStringLiteral("RemoveDomain"), {m_service.host()});
    QDBusPendingCall domains = call(QStringLiteral("Domains"), {});
    ASSERT_TRUE(test::waitUntil([&] { return domains.isFinished(); }, Guard));
    ASSERT_FALSE(domains.isError()) << domains.error().message().toStdString();
    QVariantMap served;
    domains.reply().arguments().value(0).value<QDBusArgument>() >> served;
    EXPECT_FALSE(served.contains(m_service.host()));
    EXPECT_FALSE(removed.isFinished());
    ASSERT_TRUE(test::waitUntil([&] { return removed.isFinished(); }, FuseMount::WriteGrace + 4 * FuseMount::SettleGrace + 10s));
    EXPECT_FALSE(removed.isError()) << removed.error().message().toStdString();
    EXPECT_FALSE(mountedAt(folder));
    ASSERT_TRUE(test::waitUntil([&] { return copied.wait_for(0s) == std::future_status::ready; }, Guard));
    copied.get();
    m_service.faults().remove(slow);
}

// The user's own sign-out stops the mounts: an upload it ends keeps its file for the account,
// and its notice says so (not that the service refused it now). Open on a notice finds no
// folder while the account is signed out, and says so; once it signs in again, Open opens the
// folder there.
TEST_F(MountChangesTest, AfterASignOutTheNoticesSayTheFileWaitsForTheAccountAndOpenStillWorks)
{
    m_mount->unmount();
    NoticeDesk desk;
    ASSERT_TRUE(desk.isUp());
    test::FakeNotificationServer &server = desk.server;
    const auto &opener = desk.opener;
    // The service's mounts send theirs through the process's notifications.
    UserNotifications::setShared(desk.notifications(QStringLiteral("notices")));
    const auto restore = qScopeGuard([] { UserNotifications::setShared(nullptr); });
    const QString root = test::scratchDir(QStringLiteral("signed-out-root")) + QStringLiteral("/Ferrow");
    provider::ProviderService service(desk.bus.connect(QStringLiteral("provider")), provider::Extension::makeExtension);
    service.setMountRoot(root);
    QString reason;
    ASSERT_TRUE(service.start(&reason)) << reason.toStdString();
    const QString folder = service.mountFolder(m_service.host());
    ASSERT_TRUE(mountedAt(folder));
    const QString own = folder + QLatin1Char('/') + rootFolderName(*m_host, QStringLiteral("01"));

    // An upload longer than the stop's grace for it, shown in a notice.
    const int slow = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(128 * 1024));
    const QByteArray bytes = pattern(1024 * 1024);
    auto copied = copyUnderWay(source(bytes), own + QStringLiteral("/waiting.bin"));
    const auto noticeTitled = [&](const QString &title) -> std::optional<test::FakeNotificationServer::Call> {
        const QList<test::FakeNotificationServer::Call> calls = server.calls();
        const auto found = std::find_if(calls.rbegin(), calls.rend(), [&](const auto &call) { return call.summary == title; });
        return found == calls.rend() ? std::nullopt : std::optional(*found);
    };
    ASSERT_TRUE(test::waitUntil([&] { return noticeTitled(QStringLiteral("Uploading “waiting.bin”")).has_value(); }, Guard));
    const uint shown = noticeTitled(QStringLiteral("Uploading “waiting.bin”"))->id;
    ASSERT_TRUE(test::waitUntil([&] { return copied.wait_for(0s) == std::future_status::ready; }, Guard));
    EXPECT_EQ(copied.get(), 0);

    // The main program's sign-out: its stored credential goes, then its notice comes.
    kvt::FerrowCredential::deleteCredentialWithIdentifier(m_service.host());
    m_center->receive(provider::ProviderService::LogoutNotification);
    const QString waits = QStringLiteral("“waiting.bin” waits to be uploaded");
    ASSERT_TRUE(test::waitUntil([&] { return noticeTitled(waits).has_value(); }, FuseMount::WriteGrace + 4 * FuseMount::SettleGrace + 10s));
    const test::FakeNotificationServer::Call ended = *noticeTitled(waits);
    EXPECT_EQ(ended.id, shown);
    EXPECT_EQ(ended.body, QStringLiteral("The account signed out before it was uploaded. It is kept on this computer and uploaded when the "
                                         "account signs in here again."));
    ASSERT_TRUE(ended.actions.contains(provider::UploadNotices::OpenAction));
    ASSERT_TRUE(test::waitUntil([&] { return !mountedAt(folder); }, FuseMount::WriteGrace + 4 * FuseMount::SettleGrace + 10s));
    m_service.faults().remove(slow);

    // Signed out: no folder to open, and a notice says why.
    const QString gone = QStringLiteral("“%1” is not there now").arg(QFileInfo(own).fileName());
    server.sendActionInvoked(shown, provider::UploadNotices::OpenAction);
    ASSERT_TRUE(test::waitUntil([&] { return noticeTitled(gone).has_value(); }));
    EXPECT_TRUE(noticeTitled(gone)->body.contains(own)) << noticeTitled(gone)->body.toStdString();
    EXPECT_TRUE(opener->urls().isEmpty());

    // Signed in again: the mount is back, the file goes up, and Open opens its folder.
    storeCredential(m_service.demoLogin());
    std::optional<std::optional<Error>> added;
    service.addDomain(m_service.host(), [&added](const std::optional<Error> &error) { added = error; });
    ASSERT_TRUE(test::waitUntil([&] { return added.has_value(); }, Guard));
    ASSERT_FALSE(added->has_value()) << common::describeFailure(**added).toStdString();
    ASSERT_TRUE(mountedAt(folder));
    EXPECT_TRUE(test::waitUntil([&] { return service.pendingUploads(m_service.host()).files == 0; }, Guard));
    EXPECT_EQ(serviceContents(serviceChildren(QStringLiteral("0")).value(QStringLiteral("waiting.bin"))), bytes);
    server.sendActionInvoked(shown, provider::UploadNotices::OpenAction);
    ASSERT_TRUE(test::waitUntil([&] { return !opener->urls().isEmpty(); }));
    EXPECT_EQ(opener->urls().last(), QUrl::fromLocalFile(own));
}

// Saves that write a temporary file and rename it over the original (GIO's replace, QSaveFile,
// sed -i, git's lock files, rsync).
class MountRenameOverTest : public MountChangesTest
{
protected:
    QByteArray readThrough(const QString &relative)
    {
        return onThread([path = at(relative)] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        });
    }
    int renameThrough(const QString &from, const QString &to)
    {
        return onThread([&] { return errnoOf(::rename(encoded(at(from)).constData(), encoded(at(to)).constData())); });
    }
    int existsThrough(const QString &relative)
    {
        return onThread([&] { return errnoOf(::access(encoded(at(relative)).constData(), F_OK)); });
    }
    // The file written, synced and closed, as a save writes its temporary file.
    int save(const QString &relative, const QByteArray &bytes)
    {
        return onThread([&] {
            const int fd = ::open(encoded(at(relative)).constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (fd < 0)
                return errno;
            if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0) {
                const int error = errno;
                ::close(fd);
                return error;
            }
            return errnoOf(::close(fd));
        });
    }
    // A program run in `folder`, its standard output kept.
    Ran runIn(const QString &folder, const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
    {
        QByteArray printed;
        const Ran ran = onThread([&] {
            QProcess process;
            process.setWorkingDirectory(folder);
            process.start(program, arguments);
            Ran result;
            if (process.waitForFinished(ferrow::test::scaledMs(120'000)) && process.exitStatus() == QProcess::NormalExit)
                result.status = process.exitCode();
            printed = process.readAllStandardOutput();
            result.errors = QString::fromLocal8Bit(process.readAllStandardError());
            return result;
        });
        if (output)
            *output = printed;
        return ran;
    }
    Ran git(const QString &folder, const QStringList &arguments, QByteArray *output = nullptr)
    {
        return runIn(folder, QStringLiteral("git"),
                     QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Ferrow Test"), QStringLiteral("-c"),
                                 QStringLiteral("user.email=test@example.invalid"), QStringLiteral("-c"), QStringLiteral("init.defaultBranch=main")}
                         + arguments,
                     output);
    }
    // Every file below a folder (names relative to it, hidden ones too) with its contents.
    QMap<QString, QByteArray> tree(const QString &folder)
    {
        return onThread([folder] {
            QMap<QString, QByteArray> files;
            QDirIterator found(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (found.hasNext()) {
                const QString path = found.next();
                QFile file(path);
                files.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
            }
            return files;
        });
    }
};

// The original keeps its item (its identifier, so its comments, metadata, links and versions)
// and takes the new contents; the temporary file goes. A fault at a step fails the rename and
// loses nothing: the source keeps its bytes until the original holds them, and the save made
// again succeeds.
TEST_F(MountRenameOverTest, ASaveByRenameOverTheOriginalKeepsItsItem)
{
    const QString welcome = m_own + QStringLiteral("/Welcome.txt");
    const struct Case
    {
        const char *name;
        const char *method; // of the request that fails; none: no fault
        bool sourceRemoval; // the fault hits the removal of the source, not the new contents' upload
    } cases[] = {
        {"no fault", nullptr, false},
        {"the upload of the new contents fails", "POST", false},
        {"the removal of the source fails", "DELETE", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString temporaryName = QStringLiteral(".goutputstream-%1").arg(++n);
        const QString temporary = m_own + QLatin1Char('/') + temporaryName;
        const QByteArray before = serviceContents(QStringLiteral("101"));
        const int version = serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt();
        const QByteArray saved = pattern(40 * 1024 + n) + c.name;
        ASSERT_EQ(save(temporary, saved), 0);
        const QString temporaryId = serviceChildren(QStringLiteral("0")).value(temporaryName);
        ASSERT_FALSE(temporaryId.isEmpty());

        if (c.method) {
            const QString path = c.sourceRemoval ? QStringLiteral("/files/") + temporaryId : QStringLiteral("/files/101/s3/multipartupload");
            const int fault = m_service.faults().add(dev::Fault::on(QLatin1String(c.method), path).respondWith(403));
            EXPECT_NE(renameThrough(temporary, welcome), 0);
            EXPECT_GE(m_service.faults().appliedCount(fault), 1);
            m_service.faults().remove(fault);
            // Nothing lost: the source is there with its bytes, the original has either.
            EXPECT_EQ(serviceContents(temporaryId), saved);
            EXPECT_EQ(existsThrough(temporary), 0);
            EXPECT_EQ(serviceContents(QStringLiteral("101")), c.sourceRemoval ? saved : before);
            EXPECT_EQ(readThrough(welcome), c.sourceRemoval ? saved : before);
        }
        ASSERT_EQ(renameThrough(temporary, welcome), 0);

        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
        EXPECT_FALSE(children.contains(temporaryName));
        EXPECT_TRUE(serviceItem(temporaryId).isEmpty());
        EXPECT_EQ(serviceContents(QStringLiteral("101")), saved);
        EXPECT_GT(serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt(), version);
        EXPECT_EQ(readThrough(welcome), saved);
        EXPECT_EQ(existsThrough(temporary), ENOENT);
    }

    // sed -i saves the same way.
    ASSERT_EQ(save(m_own + QStringLiteral("/notes.txt"), "draft one\n"), 0);
    const QString notes = serviceChildren(QStringLiteral("0")).value(QStringLiteral("notes.txt"));
    const Ran edited = run(QStringLiteral("sed"), {QStringLiteral("-i"), QStringLiteral("s/draft/final/"), at(m_own + QStringLiteral("/notes.txt"))});
    ASSERT_EQ(edited.status, 0) << edited.errors.toStdString();
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(children.value(QStringLiteral("notes.txt")), notes);
    EXPECT_EQ(serviceContents(notes), QByteArray("final one\n"));
    for (const QString &name : children.keys())
        EXPECT_FALSE(name.startsWith(QStringLiteral("sed"))) << name.toStdString();
}

// A source still open for writing, never closed nor stored: the original gets its bytes, and
// what is written after the rename goes to the original too.
TEST_F(MountRenameOverTest, AFileStillBeingWrittenRenamedOverTheOriginalGivesItItsBytes)
{
    const QString temporary = m_own + QStringLiteral("/Welcome.txt.partial");
    const QString welcome = m_own + QStringLiteral("/Welcome.txt");
    const QByteArray first = pattern(30 * 1024);
    const QByteArray second = QByteArray("written after the rename\n");
    const auto [renamed, closed] = onThread([&] {
        const int fd = ::open(encoded(at(temporary)).constData(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0)
            return std::make_pair(errno, -1);
        const bool wrote = ::write(fd, first.constData(), size_t(first.size())) == first.size();
        const int renamed = errnoOf(::rename(encoded(at(temporary)).constData(), encoded(at(welcome)).constData()));
        const bool wroteMore = ::write(fd, second.constData(), size_t(second.size())) == second.size();
        const int closed = errnoOf(::close(fd));
        return std::make_pair(wrote ? renamed : -1, wroteMore ? closed : -1);
    });
    EXPECT_EQ(renamed, 0);
    EXPECT_EQ(closed, 0);
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_FALSE(children.contains(QStringLiteral("Welcome.txt.partial")));
    EXPECT_EQ(serviceContents(QStringLiteral("101")), first + second);
    EXPECT_EQ(readThrough(welcome), first + second);
}

TEST_F(MountRenameOverTest, RenamesOverFoldersAnswerAsPosix)
{
    const QString own = m_own;
    for (const char *folder : {"/a", "/b", "/full"})
        ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(own + QLatin1String(folder))).constData(), 0700)); }), 0);
    ASSERT_EQ(save(own + QStringLiteral("/full/x.txt"), "x"), 0);
    const QMap<QString, QString> before = serviceChildren(QStringLiteral("0"));
    struct Case
    {
        const char *name;
        const char *from;
        const char *to;
        int expected;
    };
    const Case cases[] = {
        {"a folder over an empty folder", "/a", "/b", 0},
        {"a folder over a folder with items", "/b", "/full", ENOTEMPTY},
        {"a file over a folder", "/Welcome.txt", "/b", EISDIR},
        {"a folder over a file", "/b", "/Welcome.txt", ENOTDIR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(renameThrough(own + QLatin1String(c.from), own + QLatin1String(c.to)), c.expected) << c.name;
    const QMap<QString, QString> after = serviceChildren(QStringLiteral("0"));
    EXPECT_FALSE(after.contains(QStringLiteral("a")));
    EXPECT_EQ(after.value(QStringLiteral("b")), before.value(QStringLiteral("a")));
    EXPECT_TRUE(serviceItem(before.value(QStringLiteral("b"))).isEmpty());
    EXPECT_EQ(after.value(QStringLiteral("full")), before.value(QStringLiteral("full")));
    EXPECT_TRUE(serviceChildren(before.value(QStringLiteral("full"))).contains(QStringLiteral("x.txt")));
    EXPECT_EQ(after.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_EQ(existsThrough(own + QStringLiteral("/a")), ENOENT);
    EXPECT_EQ(existsThrough(own + QStringLiteral("/b")), 0);
}

// git renames its lock files over the config, the index and the refs.
TEST_F(MountRenameOverTest, GitInitAddCommitAndCloneWorkInTheMount)
{
    const QString repository = at(m_own + QStringLiteral("/repo"));
    Ran ran = git(at(m_own), {QStringLiteral("init"), QStringLiteral("-q"), repository});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    ASSERT_EQ(save(m_own + QStringLiteral("/repo/README.md"), "# repo\n"), 0);
    ASSERT_EQ(save(m_own + QStringLiteral("/repo/notes.txt"), "notes\n"), 0);
    ran = git(repository, {QStringLiteral("add"), QStringLiteral(".")});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    ran = git(repository, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    QByteArray status;
    ran = git(repository, {QStringLiteral("status"), QStringLiteral("--porcelain")}, &status);
    EXPECT_EQ(ran.status, 0) << ran.errors.toStdString();
    EXPECT_EQ(status, QByteArray());

    // A small repository made outside, cloned into the mount.
    const QString origin = m_sources.filePath(QStringLiteral("origin"));
    ASSERT_EQ(git(m_sources.path(), {QStringLiteral("init"), QStringLiteral("-q"), origin}).status, 0);
    QFile readme(origin + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.write("cloned\n");
    readme.close();
    ASSERT_EQ(git(origin, {QStringLiteral("add"), QStringLiteral(".")}).status, 0);
    ASSERT_EQ(git(origin, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("origin")}).status, 0);
    const QString clone = at(m_own + QStringLiteral("/clone"));
    ran = git(at(m_own), {QStringLiteral("clone"), QStringLiteral("-q"), origin, clone});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    EXPECT_EQ(readThrough(m_own + QStringLiteral("/clone/README.md")), QByteArray("cloned\n"));
    ran = git(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")}, &status);
    EXPECT_EQ(ran.status, 0) << ran.errors.toStdString();
    EXPECT_EQ(status, QByteArray());
}

// The mount waits a while between a close and the upload behind it (long enough here that the
// cases' steps come within it on a busy machine).
class MountUploadDelayTest : public MountRenameOverTest
{
protected:
    MountUploadDelayTest() { m_uploadDelay = std::chrono::seconds(5); }
};

// A closed file whose upload waits, written on in order before it goes (appended, written at
// its end, emptied and written anew): what goes up is the file as it ends, and the SHA-1 its
// entry records for the creation that goes (what the next start would look for on the service)
// is that of all its bytes, not of what was written since the close alone.
TEST_F(MountUploadDelayTest, AClosedFileWrittenOnInOrderBeforeItsUploadIsStoredWhole)
{
    const QByteArray first = pattern(4 * 1024);
    const struct Case
    {
        const char *name;
        int flags;  // of the second open
        bool atEnd; // the second writer seeks to the end first
        QByteArray written;
        QByteArray stored;
    } cases[] = {
        {"appended", O_WRONLY | O_APPEND, false, "tail", first + "tail"},
        {"written at its end", O_WRONLY, true, "more", first + "more"},
        {"emptied and written anew", O_WRONLY | O_TRUNC, false, "other", "other"},
    };
    const QString store = crashFolders().front();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("written-on-%1.bin").arg(++n);
        const QByteArray path = encoded(at(m_own + QLatin1Char('/') + name));
        // Its part is held: the creation's record is in its entry by then.
        std::promise<void> release;
        const int held = m_service.faults().add(
            dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()).times(1));
        auto unheld = qScopeGuard([&] { release.set_value(); }); // (a failed step lets the upload go)
        const int again = onThread([&] {
            if (const int error = writeFile(path, O_CREAT | O_EXCL | O_WRONLY, first))
                return error;
            const int fd = ::open(path.constData(), c.flags);
            if (fd < 0)
                return errno;
            const bool written = (!c.atEnd || ::lseek(fd, 0, SEEK_END) == first.size())
                && ::write(fd, c.written.constData(), size_t(c.written.size())) == c.written.size();
            const int closed = errnoOf(::close(fd));
            return written ? closed : EIO;
        });
        ASSERT_EQ(again, 0);
        ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
        QStringList sent;
        for (const QString &entry : QDir(store).entryList({QLatin1Char('*') + provider::mount::WaitingUploads::EntrySuffix}, QDir::Files)) {
            QFile file(store + QLatin1Char('/') + entry);
            const QJsonObject object = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
            if (object.value(QStringLiteral("name")).toString() == name)
                sent.append(object.value(QStringLiteral("sentSha1")).toString());
        }
        EXPECT_EQ(sent, QStringList{sha1(c.stored)});
        unheld.dismiss();
        release.set_value();
        const QString id = serviceChildren(QStringLiteral("0")).value(name);
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(serviceContents(id), c.stored);
        m_service.faults().remove(held);
    }
}

// A closed new file (its upload not started yet) renamed over a file another program still
// writes replaces it, as on a disk: the name holds the renamed file's bytes, which the service
// stores under it, and the writer writes on to what no name holds, its close answering 0 and
// storing nothing. Whether the file written is new or stored, its bytes are never stored over
// the renamed file's.
TEST_F(MountUploadDelayTest, ARenameOverAFileStillBeingWrittenReplacesIt)
{
    const struct Case
    {
        const char *name;
        QString target;
        bool stored; // the file written is a stored item (its identifier stays under the name)
    } cases[] = {
        {"a new file", QStringLiteral("/draft.txt"), false},
        {"a stored file", QStringLiteral("/Welcome.txt"), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = m_own + c.target;
        const QString source = m_own + QStringLiteral("/save-%1.tmp").arg(++n);
        const QByteArray saved = pattern(20 * 1024) + c.name;
        const QString storedId = serviceChildren(QStringLiteral("0")).value(c.target.mid(1));
        ASSERT_EQ(c.stored, !storedId.isEmpty());
        const auto [renamed, closed] = onThread([&] {
            const int fd = ::open(encoded(at(target)).constData(), O_CREAT | O_WRONLY | (c.stored ? 0 : O_EXCL), 0600);
            if (fd < 0)
                return std::make_pair(errno, -1);
            const bool wrote = ::write(fd, "being written", 13) == 13;
            const int saveFailed = writeFile(encoded(at(source)), O_CREAT | O_EXCL | O_WRONLY, saved);
            const int renamed = errnoOf(::rename(encoded(at(source)).constData(), encoded(at(target)).constData()));
            const bool wroteMore = ::write(fd, " and more", 9) == 9;
            const int closed = errnoOf(::close(fd));
            return std::make_pair(wrote && saveFailed == 0 ? renamed : -1, wroteMore ? closed : -1);
        });
        EXPECT_EQ(renamed, 0);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(readThrough(target), saved);
        EXPECT_EQ(existsThrough(source), ENOENT);
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_FALSE(children.contains(source.section(QLatin1Char('/'), -1)));
        const QString id = children.value(c.target.mid(1));
        ASSERT_FALSE(id.isEmpty());
        if (c.stored) {
            EXPECT_EQ(id, storedId);
        }
        EXPECT_EQ(serviceContents(id), saved);
    }
}

// A lock file committed by a rename before its upload starts goes to the service only as what it
// was committed to: the new contents of the item it replaced (which keeps its identifier), or a
// new file under the name it took. A lock file removed goes nowhere. Nothing goes to the trash.
TEST_F(MountUploadDelayTest, ALockFileCommittedOrDroppedBeforeItsUploadCostsNoUploadOfItsOwn)
{
    ASSERT_EQ(save(m_own + QStringLiteral("/config"), "first\n"), 0);
    const QString config = serviceChildren(QStringLiteral("0")).value(QStringLiteral("config"));
    ASSERT_FALSE(config.isEmpty());
    const int newFiles = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload"));
    const int deletions = m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/.*"));

    ASSERT_EQ(save(m_own + QStringLiteral("/config.lock"), "second\n"), 0);
    EXPECT_EQ(renameThrough(m_own + QStringLiteral("/config.lock"), m_own + QStringLiteral("/config")), 0);
    ASSERT_EQ(save(m_own + QStringLiteral("/HEAD.lock"), "ref: refs/heads/main\n"), 0);
    EXPECT_EQ(renameThrough(m_own + QStringLiteral("/HEAD.lock"), m_own + QStringLiteral("/HEAD")), 0);
    ASSERT_EQ(save(m_own + QStringLiteral("/index.lock"), "dropped\n"), 0);
    EXPECT_EQ(onThread([&] { return errnoOf(::unlink(encoded(at(m_own + QStringLiteral("/index.lock"))).constData())); }), 0);
    EXPECT_EQ(readThrough(m_own + QStringLiteral("/config")), QByteArray("second\n"));

    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(children.value(QStringLiteral("config")), config);
    EXPECT_EQ(serviceContents(config), QByteArray("second\n"));
    EXPECT_EQ(serviceContents(children.value(QStringLiteral("HEAD"))), QByteArray("ref: refs/heads/main\n"));
    for (const char *lock : {"config.lock", "HEAD.lock", "index.lock"})
        EXPECT_FALSE(children.contains(QLatin1String(lock))) << lock;
    EXPECT_EQ(m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")), newFiles + 1); // HEAD's
    EXPECT_EQ(m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/.*")), deletions);
}

// A stored file renamed over a file whose new contents wait for their upload (behind the delay
// here; behind other uploads in a git clone) replaces it once those contents are stored: the
// rename answers 0, not EBUSY, and the item keeps both changes in their order.
TEST_F(MountUploadDelayTest, AStoredFileRenamedOverAFileWhoseContentsWaitReplacesIt)
{
    const QString welcome = m_own + QStringLiteral("/Welcome.txt");
    const QString lock = m_own + QStringLiteral("/Welcome.txt.lock");
    ASSERT_EQ(save(lock, "the lock file's contents\n"), 0);
    waitForUploads();
    const int version = serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt();

    ASSERT_EQ(onThread([&] { return writeFile(encoded(at(welcome)), O_WRONLY | O_TRUNC, "waiting contents\n"); }), 0);
    EXPECT_EQ(renameThrough(lock, welcome), 0);
    EXPECT_EQ(readThrough(welcome), QByteArray("the lock file's contents\n"));

    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(children.value(QStringLiteral("Welcome.txt")), QStringLiteral("101"));
    EXPECT_FALSE(children.contains(QStringLiteral("Welcome.txt.lock")));
    EXPECT_EQ(serviceContents(QStringLiteral("101")), QByteArray("the lock file's contents\n"));
    EXPECT_EQ(serviceItem(QStringLiteral("101")).value(QStringLiteral("version")).toInt(), version + 2);
    EXPECT_EQ(readThrough(welcome), QByteArray("the lock file's contents\n"));
}

// A waiting new file renamed or moved (git commits its lock files so, and renames a fetched pack
// and its index into place) goes where it is asked without a request to the service: the name
// is weighed as a create weighs it, against the folder's kept listing, and that listing still
// answers the lookups that follow. The files go up under the names they went to.
TEST_F(MountUploadDelayTest, ARenameOfAWaitingNewFileAsksTheServiceNothing)
{
    const QString pack = m_own + QStringLiteral("/pack");
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(pack)).constData(), 0700)); }), 0);
    const struct Case
    {
        const char *name;
        QString from;
        QString to;
        QByteArray bytes;
        bool overWaiting; // the name holds a waiting new file of its own
    } cases[] = {
        {"over a waiting file", m_own + QStringLiteral("/config.lock"), m_own + QStringLiteral("/config"), "second\n", true},
        {"into another folder", m_own + QStringLiteral("/tmp_pack_1"), pack + QStringLiteral("/pack-1.pack"), "PACK", false},
        {"to a free name", pack + QStringLiteral("/tmp_idx_1"), pack + QStringLiteral("/pack-1.idx"), "IDX", false},
    };
    for (const Case &c : cases) {
        if (c.overWaiting) {
            ASSERT_EQ(save(c.to, "first\n"), 0) << c.name;
        }
        ASSERT_EQ(save(c.from, c.bytes), 0) << c.name;
    }
    const int listings = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/.*/children"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renameThrough(c.from, c.to), 0);
        EXPECT_EQ(existsThrough(c.from), ENOENT);
        EXPECT_EQ(readThrough(c.to), c.bytes);
    }
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/.*/children")), listings);

    const QMap<QString, QString> own = serviceChildren(QStringLiteral("0"));
    const QMap<QString, QString> packed = serviceChildren(own.value(QStringLiteral("pack")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QMap<QString, QString> &folder = c.to.startsWith(pack) ? packed : own;
        EXPECT_EQ(serviceContents(folder.value(c.to.section(QLatin1Char('/'), -1))), c.bytes);
        EXPECT_FALSE(own.contains(c.from.section(QLatin1Char('/'), -1)) || packed.contains(c.from.section(QLatin1Char('/'), -1)));
    }
}

// The wait between a close and its upload far longer than a case (an hour, as a service too slow
// to take anything leaves files waiting).
class MountLongUploadDelayTest : public MountChangesTest
{
protected:
    MountLongUploadDelayTest() { m_uploadDelay = std::chrono::hours(1); }
};

// Files closed wait for the delay after their close; when the service answers again after an
// outage, they all go at once, as the tries again of failed uploads do, not once the delay is over.
TEST_F(MountLongUploadDelayTest, FilesWaitingForTheDelayAfterTheirCloseGoOnceTheServiceAnswersAgain)
{
    const QString folder = at(m_own);
    constexpr int Files = 3;
    for (int n = 0; n < Files; ++n)
        ASSERT_EQ(onThread([&] { return writeFile(encoded(folder + QStringLiteral("/hurried-%1.txt").arg(n)), O_CREAT | O_WRONLY | O_EXCL, pattern(100 + n)); }), 0);
    EXPECT_EQ(m_mount->pendingUploads().files, unsigned(Files));

    // The poll meets the outage: the mount is offline, and the files still wait.
    const int out = m_service.faults().add(dev::Fault::on(QString(), QStringLiteral(".*")).respondWith(503));
    auto back = qScopeGuard([&] { m_service.faults().remove(out); });
    ASSERT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(30));
        return m_mount->isOffline();
    }, Guard));
    EXPECT_EQ(m_mount->pendingUploads().files, unsigned(Files));

    // The service is back, and the next poll finds so: the files go up.
    back.dismiss();
    m_service.faults().remove(out);
    ASSERT_TRUE(test::waitUntil([&] {
        m_clock->advance(std::chrono::seconds(30));
        return m_mount->pendingUploads().files == 0;
    }, Guard)) << "the files still wait for the delay after their close";
    EXPECT_EQ(serviceChildren(QStringLiteral("0")).keys().filter(QStringLiteral("hurried-")).size(), Files);
}

// rsync puts each file as a temporary one renamed over the target; its second pass updates
// the changed files in place of the first's.
TEST_F(MountRenameOverTest, RsyncTwiceLeavesTheFolderEqualToItsSource)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) << "rsync is not installed: scripts/setup installs it";
    const QString from = m_sources.filePath(QStringLiteral("tree"));
    const auto put = [&](const QString &relative, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(from + QLatin1Char('/') + relative).path());
        QFile file(from + QLatin1Char('/') + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    put(QStringLiteral("a.txt"), "first\n");
    put(QStringLiteral("sub/b.bin"), pattern(20 * 1024));
    const QString to = at(m_own + QStringLiteral("/tree"));
    const QStringList arguments{QStringLiteral("-a"), from + QLatin1Char('/'), to};
    Ran ran = run(QStringLiteral("rsync"), arguments);
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    const QString folder = serviceChildren(QStringLiteral("0")).value(QStringLiteral("tree"));
    const QString a = serviceChildren(folder).value(QStringLiteral("a.txt"));
    ASSERT_FALSE(a.isEmpty());

    put(QStringLiteral("a.txt"), "changed, and longer\n");
    put(QStringLiteral("c.txt"), "new\n");
    ran = run(QStringLiteral("rsync"), arguments);
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    EXPECT_EQ(tree(to), tree(from));
    EXPECT_EQ(serviceChildren(folder).value(QStringLiteral("a.txt")), a);
    EXPECT_EQ(serviceContents(a), QByteArray("changed, and longer\n"));
}
