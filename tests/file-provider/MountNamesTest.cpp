// Names in the FUSE mount: a name is taken while its file is still being created, a name the
// service would store otherwise never lands on another item, a folder that changes while it is
// read is read whole (also one that keeps losing items), a name given to one of several items of one name stays while the item
// lives, and a folder made whose answer was lost is found. Through a real mount on the local
// service; skipped where the machine cannot mount.

#include "MountFixture.h"

#include "mount/desktop/DesktopThumbnails.h"
#include "mount/kernel/FuseMount.h"

#include <QJsonArray>
#include <QScopeGuard>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace ferrow;
using provider::FuseMount;
using namespace std::chrono_literals;
using test::encoded;
using test::errnoOf;

namespace {

// Writes the bytes and closes; 0 or the errno of the first call that failed.
int writeAndClose(int fd, const QByteArray &bytes)
{
    if (fd < 0)
        return errno;
    const int wrote = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() ? 0 : errno;
    const int closed = errnoOf(::close(fd));
    return wrote != 0 ? wrote : closed;
}

// A folder's entries as readdir gives them: name → inode.
std::multimap<QString, ino_t> readFolder(const QString &folder, int *error)
{
    std::multimap<QString, ino_t> entries;
    DIR *dir = ::opendir(encoded(folder).constData());
    if (!dir) {
        *error = errno;
        return entries;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QString name = QString::fromUtf8(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries.emplace(name, entry->d_ino);
    }
    *error = errno;
    ::closedir(dir);
    return entries;
}

// readFolder() on a thread of its own: the entries and the error.
std::future<std::pair<std::multimap<QString, ino_t>, int>> readingFolder(const QString &folder)
{
    return std::async(std::launch::async, [folder] {
        int error = 0;
        auto entries = readFolder(folder, &error);
        return std::make_pair(entries, error);
    });
}

} // namespace

class MountNamesTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        startMount(std::make_unique<FuseMount>(m_host), QStringLiteral("mount-names"));
        if (IsSkipped())
            return;
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        ASSERT_FALSE(own.isEmpty());
        m_own = QLatin1Char('/') + own;
    }

    QString at(const QString &relative) const { return m_folder + relative; }

    // A request to the service as its web pages make them (no client header: the change feed
    // reports it to the mount); with `app`, as the same user's other machine makes it through the
    // suite's programs (the client header: the feed passes it over as the user's own).
    httplib::Result web(const std::string &method, const QString &path, const QJsonObject &body = {}, bool app = false)
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}};
        if (app)
            headers.emplace("X-KVT-Client", "osx");
        const std::string json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        if (method == "POST")
            return client.Post(path.toStdString(), headers, json, "application/json");
        if (method == "PATCH")
            return client.Patch(path.toStdString(), headers, json, "application/json");
        if (method == "PUT")
            return client.Put(path.toStdString(), headers, json, "application/json");
        if (method == "DELETE")
            return client.Delete(path.toStdString(), headers);
        return client.Get(path.toStdString(), headers);
    }
    QJsonObject webJson(const std::string &method, const QString &path, const QJsonObject &body = {})
    {
        if (method == "GET")
            settleUploads();
        const auto answer = web(method, path, body);
        return answer && answer->status / 100 == 2 ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object() : QJsonObject();
    }
    QString makeFolder(const QString &parent, const QString &name)
    {
        return webJson("POST", QStringLiteral("/folders"),
                       QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), name},
                                   {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}})
            .value(QStringLiteral("id"))
            .toString();
    }
    // The service's children of a folder: name → id.
    QMap<QString, QString> serviceChildren(const QString &folder)
    {
        QMap<QString, QString> children;
        const QJsonObject page = webJson("GET", QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folder));
        for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray())
            children.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("id")].toString());
        return children;
    }
    QByteArray serviceContents(const QString &id)
    {
        const QUrl url(webJson("GET", QStringLiteral("/files/%1/token").arg(id)).value(QStringLiteral("url")).toString());
        httplib::Client client(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString());
        const auto answer = client.Get(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
        return answer && answer->status == 200 ? QByteArray::fromStdString(answer->body) : QByteArray();
    }
    // The service's identifier of the item at the path, once what the mount closed went up.
    QString identifierAt(const QString &relative)
    {
        settleUploads();
        return onThread([&] {
            char buffer[64];
            const ssize_t length = ::getxattr(encoded(at(relative)).constData(), "user.ferrow.id", buffer, sizeof buffer);
            return length < 0 ? QString() : QString::fromLatin1(buffer, int(length));
        });
    }
    int statError(const QString &relative)
    {
        return onThread([&] {
            struct stat st;
            return errnoOf(::stat(encoded(at(relative)).constData(), &st));
        });
    }
    // The mount reads the changes now, as its next poll would.
    void poll()
    {
        const auto before = m_mount->anchor();
        m_clock->advance(std::chrono::seconds(30));
        ASSERT_TRUE(test::waitUntil([&] { return m_mount->anchor() != before; }));
    }

    QString m_own; // "/<name of the user's own folder>"
};

// The service keeps one item of a name in a folder, and the creation of a new file replaces an
// item of its name there. A rename onto a name whose new file is still written replaces that
// file, as on a disk, whether the renamed file is new too or stored already: its writer writes
// on to what no name holds and its close stores nothing, and the name holds the renamed file's
// bytes. Once that file is closed and its upload runs, the rename waits for the upload and
// replaces the item made, as on a disk (its first contents stay among its versions).
TEST_F(MountNamesTest, ARenameOntoANameStillBeingCreatedReplacesIt)
{
    const QByteArray a("the bytes of a");
    const QByteArray b("the bytes of b, a few more");
    const struct Case
    {
        const char *what;
        bool renamedStored; // the renamed file is on the service already
        bool targetUploading; // the target was closed and its upload runs; else it is still open
    } cases[] = {
        {"both new, both still written", false, false},
        {"renamed file stored, the other still written", true, false},
        {"both new, the other uploading", false, true},
        {"renamed file stored, the other uploading", true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const QString from = m_own + QStringLiteral("/A%1.bin").arg(n);
        const QString to = m_own + QStringLiteral("/B%1.bin").arg(n);
        int renamedFd = -1;
        if (c.renamedStored) {
            ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(from)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), a); }), 0);
        } else {
            renamedFd = onThread([&] { return ::open(encoded(at(from)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
            ASSERT_GE(renamedFd, 0);
        }
        const int targetFd = onThread([&] { return ::open(encoded(at(to)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600); });
        ASSERT_GE(targetFd, 0);
        // The target's part is held at the storage until the rename was answered (or the case
        // ends), before its close is waited for.
        std::future<int> targetClosed;
        std::promise<void> gate;
        bool released = false;
        const auto release = [&] {
            if (!std::exchange(released, true))
                gate.set_value();
        };
        const auto releaseAtEnd = qScopeGuard(release);
        int held = 0;
        if (c.targetUploading) {
            held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(gate.get_future().share()).times(1));
            targetClosed = std::async(std::launch::async, [&] { return writeAndClose(targetFd, b); });
            ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
        }

        // (Answered once the target's upload ended: on a thread, while the part is held.)
        std::future<int> renamed = std::async(std::launch::async, [&] { return errnoOf(::rename(encoded(at(from)).constData(), encoded(at(to)).constData())); });
        if (!c.targetUploading) {
            ASSERT_TRUE(test::waitUntil([&] { return renamed.wait_for(0s) == std::future_status::ready; }, Guard));
            EXPECT_EQ(renamed.get(), 0);
        }

        if (!c.renamedStored) {
            EXPECT_EQ(onThread([&] { return writeAndClose(renamedFd, a); }), 0);
        }
        if (c.targetUploading) {
            ASSERT_TRUE(test::waitUntil([&] { return targetClosed.wait_for(0s) == std::future_status::ready; }, Guard));
            EXPECT_EQ(targetClosed.get(), 0);
            release();
            ASSERT_TRUE(test::waitUntil([&] { return renamed.wait_for(0s) == std::future_status::ready; }, Guard));
            EXPECT_EQ(renamed.get(), 0);
            m_service.faults().remove(held);
            // The item made keeps its identifier and holds the renamed file's bytes.
            const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
            EXPECT_FALSE(children.contains(from.section(QLatin1Char('/'), -1)));
            EXPECT_EQ(serviceContents(children.value(to.section(QLatin1Char('/'), -1))), a);
            continue;
        }
        EXPECT_EQ(onThread([&] { return writeAndClose(targetFd, b); }), 0);
        // The name holds the renamed file's bytes; the replaced file's are not stored.
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_FALSE(children.contains(from.section(QLatin1Char('/'), -1)));
        ASSERT_TRUE(children.contains(to.section(QLatin1Char('/'), -1)));
        EXPECT_EQ(serviceContents(children.value(to.section(QLatin1Char('/'), -1))), a);
        EXPECT_EQ(onThread([&] { return QFile(at(to)).size(); }), a.size());
    }
}

// A leading U+FEFF is lost on the way to the service (the JSON reader drops it) and names are
// stored composed (NFC): such a name beside an existing file would become that file's name. It
// is refused, with O_EXCL or without, as a new file, folder or rename, and the file keeps its bytes.
TEST_F(MountNamesTest, ANameTheServiceWouldChangeIsRefusedAndReplacesNothing)
{
    const QString hello = QStringLiteral("hello.txt");
    const QString cafe = QStringLiteral("caf\u00e9.txt"); // composed
    const QByteArray helloBytes("hello as it was");
    const QByteArray cafeBytes("caf\xc3\xa9 as it was");
    for (const auto &[name, bytes] : {std::pair{hello, helloBytes}, std::pair{cafe, cafeBytes}})
        ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(m_own + QLatin1Char('/') + name)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), bytes); }), 0);
    ASSERT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(m_own + QStringLiteral("/Docs"))).constData(), 0700)); }), 0);
    const QString bom = QStringLiteral("\ufeffhello.txt");
    const QString decomposed = QStringLiteral("cafe\u0301.txt");
    const auto path = [&](const QString &name) { return encoded(at(m_own + QLatin1Char('/') + name)); };
    const auto create = [&](const QString &name, int flags) {
        return [&, name, flags] { return writeAndClose(::open(path(name).constData(), O_CREAT | O_WRONLY | flags, 0600), "NEW"); };
    };
    const struct Case
    {
        const char *what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"U+FEFF before an existing name", create(bom, O_TRUNC), EINVAL},
        {"U+FEFF before an existing name, O_EXCL", create(bom, O_EXCL), EINVAL},
        {"decomposed beside the composed name", create(decomposed, O_TRUNC), EINVAL},
        {"decomposed beside the composed name, O_EXCL", create(decomposed, O_EXCL), EINVAL},
        {"a folder with U+FEFF before an existing name", [&] { return errnoOf(::mkdir(path(QStringLiteral("\ufeffDocs")).constData(), 0700)); }, EINVAL},
        {"a decomposed name for a new folder", [&] { return errnoOf(::mkdir(path(QStringLiteral("Cafe\u0301")).constData(), 0700)); }, EINVAL},
        {"a rename onto U+FEFF before an existing name", [&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(bom).constData())); }, EINVAL},
        {"a rename onto the decomposed name", [&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(decomposed).constData())); }, EINVAL},
        {"a look-up of U+FEFF before an existing name", [&] { return errnoOf(::access(path(bom).constData(), F_OK)); }, ENOENT},
        {"the composed name is the file", [&] { return errnoOf(::access(path(cafe).constData(), F_OK)); }, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(onThread(c.call), c.expected) << c.what;

    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(serviceContents(children.value(hello)), helloBytes);
    EXPECT_EQ(serviceContents(children.value(cafe)), cafeBytes);
    EXPECT_TRUE(children.contains(QStringLiteral("Welcome.txt")));
    EXPECT_TRUE(children.contains(QStringLiteral("Docs")));
    EXPECT_FALSE(children.contains(QStringLiteral("Caf\u00e9")));
}

// The service refuses a name with a control character (a newline, a tab): such a name is refused
// at once, as a new file, folder or rename, instead of a file that is listed until its upload and
// then goes to the "Not uploaded" folder.
TEST_F(MountNamesTest, ANameTheServiceRefusesIsRefusedAtOnce)
{
    const auto path = [&](const QString &name) { return encoded(at(m_own + QLatin1Char('/') + name)); };
    const auto create = [&](const QString &name, int flags) {
        return [&, name, flags] { return writeAndClose(::open(path(name).constData(), O_CREAT | O_WRONLY | flags, 0600), "NEW"); };
    };
    const struct Case
    {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"a new file with a newline", create(QStringLiteral("two\nlines.txt"), O_TRUNC)},
        {"a new file with a newline, O_EXCL", create(QStringLiteral("two\nlines.txt"), O_EXCL)},
        {"a new file ending in a carriage return", create(QStringLiteral("report.txt\r"), O_TRUNC)},
        {"a new folder with a tab", [&] { return errnoOf(::mkdir(path(QStringLiteral("a\tfolder")).constData(), 0700)); }},
        {"a rename onto a name with a newline",
         [&] { return errnoOf(::rename(path(QStringLiteral("Welcome.txt")).constData(), path(QStringLiteral("Wel\ncome.txt")).constData())); }},
    };
    for (const Case &c : cases)
        EXPECT_EQ(onThread(c.call), EINVAL) << c.what;

    const QStringList listed = onThread([&] { return QDir(at(m_own)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); });
    EXPECT_TRUE(listed.contains(QStringLiteral("Welcome.txt")));
    for (const QString &name : listed)
        EXPECT_FALSE(name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\t')) || name.contains(QLatin1Char('\r'))) << name.toStdString();
    EXPECT_TRUE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("Welcome.txt")));
    EXPECT_EQ(m_mount->pendingUploads().files, 0u);
}

// A rename onto a name whose item the mount last saw there, where the same user's other machine
// has since moved that item away or sent it to the trash (changes the feed passes over): the
// name is free, so the renamed file takes it; the moved item keeps its own contents, and the
// name is never left empty.
TEST_F(MountNamesTest, ARenameOntoANameWhoseItemWentElsewhereMovesThereAndLeavesThatItemAlone)
{
    const QByteArray theirs("the item that went elsewhere");
    const QByteArray mine("the renamed file's bytes");
    const struct Case
    {
        const char *what;
        bool trashed; // else renamed away
    } cases[] = {{"renamed away", false}, {"sent to the trash", true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const QString target = QStringLiteral("target%1.txt").arg(n);
        const QString away = QStringLiteral("away%1.txt").arg(n);
        const QString source = QStringLiteral("source%1.txt").arg(n);
        for (const auto &[name, bytes] : {std::pair{target, theirs}, std::pair{source, mine}})
            ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(m_own + QLatin1Char('/') + name)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), bytes); }), 0);
        const QString targetId = identifierAt(m_own + QLatin1Char('/') + target);
        const QString sourceId = identifierAt(m_own + QLatin1Char('/') + source);
        ASSERT_FALSE(targetId.isEmpty());
        ASSERT_FALSE(sourceId.isEmpty());
        const auto changed = c.trashed ? web("DELETE", QStringLiteral("/files/") + targetId, {}, true)
                                       : web("PATCH", QStringLiteral("/files/") + targetId, QJsonObject{{QStringLiteral("name"), away}}, true);
        ASSERT_TRUE(changed && changed->status / 100 == 2);

        EXPECT_EQ(onThread([&] { return errnoOf(::rename(encoded(at(m_own + QLatin1Char('/') + source)).constData(), encoded(at(m_own + QLatin1Char('/') + target)).constData())); }), 0);
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(children.value(target), sourceId);
        EXPECT_EQ(serviceContents(sourceId), mine);
        EXPECT_FALSE(children.contains(source));
        if (!c.trashed) {
            EXPECT_EQ(children.value(away), targetId);
            EXPECT_EQ(serviceContents(targetId), theirs);
        }
        EXPECT_EQ(identifierAt(m_own + QLatin1Char('/') + target), sourceId);
    }
}

// The kernel still holds a name for an item the same user's other machine moved away or sent to
// the trash (changes the feed passes over), while a listing gave the name to the item another
// client put there since. A rename of the name renames the item that holds it now, and the
// kernel's entry under the new name leads to that item too.
TEST_F(MountNamesTest, ARenameOfANameThatWentToAnotherItemRenamesTheItemThatHoldsItNow)
{
    const struct Case
    {
        const char *what;
        bool trashed; // else renamed away
    } cases[] = {{"renamed away", false}, {"sent to the trash", true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const QString name = QStringLiteral("shared%1.txt").arg(n);
        const QString to = QStringLiteral("renamed%1.txt").arg(n);
        const QByteArray earlier("the earlier item's bytes");
        const QByteArray now = QStringLiteral("the bytes of the item that holds the name now, %1").arg(n).toUtf8();
        ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(m_own + QLatin1Char('/') + name)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), earlier); }), 0);
        const QString earlierId = identifierAt(m_own + QLatin1Char('/') + name);
        ASSERT_FALSE(earlierId.isEmpty());
        const auto changed = c.trashed ? web("DELETE", QStringLiteral("/files/") + earlierId, {}, true)
                                       : web("PATCH", QStringLiteral("/files/") + earlierId, QJsonObject{{QStringLiteral("name"), QStringLiteral("away%1.txt").arg(n)}}, true);
        ASSERT_TRUE(changed && changed->status / 100 == 2);
        const QString nowId = upload(name, now);
        ASSERT_FALSE(nowId.isEmpty());
        poll();
        int error = -1;
        const auto listed = onThread([&] { return readFolder(at(m_own), &error); });
        ASSERT_EQ(error, 0);
        ASSERT_EQ(listed.count(name), 1u);

        EXPECT_EQ(onThread([&] { return errnoOf(::rename(encoded(at(m_own + QLatin1Char('/') + name)).constData(), encoded(at(m_own + QLatin1Char('/') + to)).constData())); }), 0);
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(children.value(to), nowId);
        EXPECT_FALSE(children.contains(name));
        if (!c.trashed) {
            EXPECT_EQ(children.value(QStringLiteral("away%1.txt").arg(n)), earlierId);
        }
        EXPECT_EQ(identifierAt(m_own + QLatin1Char('/') + to), nowId);
        const QFileInfo renamed(at(m_own + QLatin1Char('/') + to));
        EXPECT_EQ(onThread([&] {
                      QFile file(renamed.filePath());
                      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not opened)");
                  }),
                  now);
    }
}

// A rename whose names both stand, in the kernel, for items the same user's other machine moved
// or removed, while other items took the names: the kernel looks both names up again once and
// the rename goes as the names stand now (the second item's bytes become the new contents of the
// item that holds the target).
TEST_F(MountNamesTest, ARenameWhoseNamesBothWentToOtherItemsGoesAsTheyStandNow)
{
    const QString source = QStringLiteral("s.txt");
    const QString target = QStringLiteral("t.txt");
    for (const QString &name : {source, target})
        ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(m_own + QLatin1Char('/') + name)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), "earlier"); }), 0);
    const QString sourceEarlier = identifierAt(m_own + QLatin1Char('/') + source);
    const QString targetEarlier = identifierAt(m_own + QLatin1Char('/') + target);
    ASSERT_FALSE(sourceEarlier.isEmpty());
    ASSERT_FALSE(targetEarlier.isEmpty());
    const auto trashed = web("DELETE", QStringLiteral("/files/") + sourceEarlier, {}, true);
    const auto renamed = web("PATCH", QStringLiteral("/files/") + targetEarlier, QJsonObject{{QStringLiteral("name"), QStringLiteral("t-away.txt")}}, true);
    ASSERT_TRUE(trashed && trashed->status / 100 == 2);
    ASSERT_TRUE(renamed && renamed->status / 100 == 2);
    const QByteArray now("the bytes the source name holds now");
    const QString sourceNow = upload(source, now);
    const QString targetNow = upload(target, "the bytes the target name holds now");
    ASSERT_FALSE(sourceNow.isEmpty());
    ASSERT_FALSE(targetNow.isEmpty());
    poll();
    // The folder is listed for another name's lookup.
    ASSERT_EQ(statError(m_own + QStringLiteral("/Welcome.txt")), 0);

    EXPECT_EQ(onThread([&] { return errnoOf(::rename(encoded(at(m_own + QLatin1Char('/') + source)).constData(), encoded(at(m_own + QLatin1Char('/') + target)).constData())); }), 0);
    const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
    EXPECT_FALSE(children.contains(source));
    EXPECT_EQ(children.value(target), targetNow);
    EXPECT_EQ(serviceContents(targetNow), now);
    EXPECT_EQ(children.value(QStringLiteral("t-away.txt")), targetEarlier);
}

// The same user's other machine moved a file into another folder (a change the feed passes
// over); the mount, still showing it where it was, renames it there: the file goes to the folder
// and name the program asked for, also where its new folder holds an item of that name.
TEST_F(MountNamesTest, ARenameOfAFileAnotherClientMovedElsewhereEndsWhereItWasAsked)
{
    const QString sub = makeFolder(QStringLiteral("0"), QStringLiteral("Moved-to"));
    ASSERT_FALSE(sub.isEmpty());
    const struct Case
    {
        const char *what;
        QString to;
    } cases[] = {{"a free name there", QStringLiteral("free.txt")}, {"a name its new folder holds", QStringLiteral("taken.txt")}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("went%1.txt").arg(++n);
        const QString to = QString::number(n) + c.to;
        if (c.to == QLatin1String("taken.txt")) {
            ASSERT_FALSE(upload(common::MultiPartUploadParameter::newFile(sub, to), "an item of the name").isEmpty());
        }
        ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(m_own + QLatin1Char('/') + name)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), "the file"); }), 0);
        const QString id = identifierAt(m_own + QLatin1Char('/') + name);
        ASSERT_FALSE(id.isEmpty());
        const auto moved = web("PUT", QStringLiteral("/files/%1/parent").arg(id), QJsonObject{{QStringLiteral("parent_id"), sub}}, true);
        ASSERT_TRUE(moved && moved->status / 100 == 2);

        EXPECT_EQ(onThread([&] { return errnoOf(::rename(encoded(at(m_own + QLatin1Char('/') + name)).constData(), encoded(at(m_own + QLatin1Char('/') + to)).constData())); }), 0);
        EXPECT_EQ(serviceChildren(QStringLiteral("0")).value(to), id);
        EXPECT_FALSE(serviceChildren(sub).values().contains(id));
    }
}

// The same user's other machine renamed a file (a change the feed passes over), and the mount
// then shows it under its new name, to a lookup of that name or to a listing. The kernel, which
// still held the old name for the file, forgets it then: a program that writes the old name
// makes a new file of it, and the renamed file keeps its bytes.
TEST_F(MountNamesTest, AFileSeenUnderTheNameAnotherClientGaveItIsNoLongerWrittenUnderItsOldName)
{
    const struct Case
    {
        const char *what;
        bool listed; // else looked up
    } cases[] = {{"looked up", false}, {"listed", true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const QString old = m_own + QStringLiteral("/old%1.txt").arg(n);
        const QString renamed = QStringLiteral("renamed%1.txt").arg(n);
        const QByteArray kept("the renamed file's bytes");
        const QByteArray written("bytes written under the old name");
        ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(old)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), kept); }), 0);
        const QString id = identifierAt(old);
        ASSERT_FALSE(id.isEmpty());
        const auto changed = web("PATCH", QStringLiteral("/files/") + id, QJsonObject{{QStringLiteral("name"), renamed}}, true);
        ASSERT_TRUE(changed && changed->status / 100 == 2);
        poll();
        if (c.listed) {
            int error = -1;
            const auto listed = onThread([&] { return readFolder(at(m_own), &error); });
            ASSERT_EQ(error, 0);
            ASSERT_EQ(listed.count(renamed), 1u);
        } else {
            ASSERT_EQ(statError(m_own + QLatin1Char('/') + renamed), 0);
        }
        // The kernel is told from a task of the mount's own, a moment after the answer; it
        // would otherwise keep the name as long as its entries last (a poll interval here).
        EXPECT_TRUE(test::waitUntil([&] { return statError(old) == ENOENT; }, std::chrono::seconds(10)));

        EXPECT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(old)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), written); }), 0);
        EXPECT_NE(identifierAt(old), id);
        const QMap<QString, QString> children = serviceChildren(QStringLiteral("0"));
        EXPECT_EQ(children.value(renamed), id);
        EXPECT_EQ(serviceContents(id), kept);
        ASSERT_TRUE(children.contains(QFileInfo(old).fileName()));
        EXPECT_EQ(serviceContents(children.value(QFileInfo(old).fileName())), written);
    }
}

// The same user's other machine moved, renamed or removed a file (changes the feed passes over),
// and another client may have put a new file under its name since. The kernel still holds the
// name for the file, but once a listing of the folder (a lookup's of another name, or a read of
// the folder) shows the name for another item or for none, a call through the name reaches what
// the mount knows there now: the new file, or nothing. The file that went keeps its bytes.
TEST_F(MountNamesTest, ANameAListingGivesAnotherItemOrNoneNoLongerReachesTheItemThatHadIt)
{
    const QString elsewhere = makeFolder(QStringLiteral("0"), QStringLiteral("Elsewhere"));
    ASSERT_FALSE(elsewhere.isEmpty());
    enum class Went { moved, renamed, trashed };
    const struct Case
    {
        const char *what;
        Went went;
        bool taken; // another client put a file under the name
        bool read; // the folder read (readdir), else another name looked up
    } cases[] = {{"moved into another folder, its name taken", Went::moved, true, false},
                 {"renamed, its name left free", Went::renamed, false, false},
                 {"sent to the trash, its name taken", Went::trashed, true, false},
                 {"moved into another folder, its name taken, the folder read", Went::moved, true, true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("held%1.txt").arg(++n);
        const QString path = m_own + QLatin1Char('/') + name;
        const QByteArray kept("the bytes of the file that went");
        ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(path)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), kept); }), 0);
        const QString went = identifierAt(path);
        ASSERT_FALSE(went.isEmpty());
        const auto changed = c.went == Went::moved
            ? web("PUT", QStringLiteral("/files/%1/parent").arg(went), QJsonObject{{QStringLiteral("parent_id"), elsewhere}}, true)
            : c.went == Went::renamed
            ? web("PATCH", QStringLiteral("/files/") + went, QJsonObject{{QStringLiteral("name"), QStringLiteral("away%1.txt").arg(n)}}, true)
            : web("DELETE", QStringLiteral("/files/") + went, {}, true);
        ASSERT_TRUE(changed && changed->status / 100 == 2);
        const QByteArray theirs("the new file under the name");
        const QString taking = c.taken ? upload(name, theirs) : QString();
        ASSERT_EQ(taking.isEmpty(), !c.taken);
        poll();
        if (c.read) {
            int error = -1;
            const auto listed = onThread([&] { return readFolder(at(m_own), &error); });
            ASSERT_EQ(error, 0);
            EXPECT_EQ(listed.count(name), 1u);
        } else {
            // A name the kernel holds no entry for: its lookup lists the folder.
            ASSERT_EQ(statError(m_own + QStringLiteral("/absent%1.txt").arg(n)), ENOENT);
        }

        // The kernel is told from a task of the mount's own, a moment after the listing.
        EXPECT_TRUE(test::waitUntil([&] { return identifierAt(path) == taking; }, std::chrono::seconds(10)))
            << "the name still leads to " << identifierAt(path).toStdString();
        const QByteArray appended("appended through the name");
        EXPECT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(path)).constData(), O_WRONLY | O_APPEND), appended); }),
                  c.taken ? 0 : ENOENT);
        if (c.taken) {
            EXPECT_EQ(serviceContents(taking), theirs + appended);
        }
        if (c.went != Went::trashed) {
            EXPECT_EQ(serviceContents(went), kept);
        }
    }
}

// The service moves an item and renames it apart, the move first: a move into a folder that
// holds an item of the old name would be refused there. The item is renamed in its own folder
// first and moves under its new name; the other item stays as it was. So too where another
// client gave it that old name since the mount last heard of it.
TEST_F(MountNamesTest, AMoveUnderAnotherNameIntoAFolderHoldingTheOldNameGoesThrough)
{
    const QString target = makeFolder(QStringLiteral("0"), QStringLiteral("Target"));
    ASSERT_FALSE(target.isEmpty());
    const QString theirs = upload(common::MultiPartUploadParameter::newFile(target, QStringLiteral("same.txt")), "theirs");
    ASSERT_FALSE(theirs.isEmpty());
    ASSERT_EQ(onThread([&] { return writeAndClose(::open(encoded(at(m_own + QStringLiteral("/same.txt"))).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600), "mine"); }), 0);
    const QString mine = identifierAt(m_own + QStringLiteral("/same.txt"));
    ASSERT_FALSE(mine.isEmpty());

    EXPECT_EQ(onThread([&] {
        return errnoOf(::rename(encoded(at(m_own + QStringLiteral("/same.txt"))).constData(), encoded(at(m_own + QStringLiteral("/Target/other.txt"))).constData()));
    }), 0);
    const QMap<QString, QString> there = serviceChildren(target);
    EXPECT_EQ(there.value(QStringLiteral("other.txt")), mine);
    EXPECT_EQ(there.value(QStringLiteral("same.txt")), theirs);
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).contains(QStringLiteral("same.txt")));
    EXPECT_EQ(identifierAt(m_own + QStringLiteral("/Target/other.txt")), mine);
    EXPECT_EQ(serviceContents(mine), QByteArray("mine"));

    // Back out under a third name, where the folder it leaves holds that name as well as the
    // folder it reaches holding its own: it goes through a placeholder.
    const QString kept = upload(common::MultiPartUploadParameter::newFile(target, QStringLiteral("third.txt")), "kept");
    const QString left = upload(QStringLiteral("other.txt"), "left");
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_FALSE(left.isEmpty());
    m_clock->advance(std::chrono::seconds(30)); // the mount hears of both
    ASSERT_TRUE(test::waitUntil([&] { return !identifierAt(m_own + QStringLiteral("/Target/third.txt")).isEmpty(); }));
    EXPECT_EQ(onThread([&] {
        return errnoOf(::rename(encoded(at(m_own + QStringLiteral("/Target/other.txt"))).constData(), encoded(at(m_own + QStringLiteral("/third.txt"))).constData()));
    }), 0);
    const QMap<QString, QString> home = serviceChildren(QStringLiteral("0"));
    EXPECT_EQ(home.value(QStringLiteral("third.txt")), mine);
    EXPECT_EQ(home.value(QStringLiteral("other.txt")), left);
    EXPECT_EQ(serviceChildren(target).value(QStringLiteral("third.txt")), kept);
    EXPECT_EQ(serviceChildren(target).size(), 2);
    EXPECT_EQ(identifierAt(m_own + QStringLiteral("/third.txt")), mine);

    // Renamed meanwhile by the same user's other machine, unheard of, to the name an item of the
    // folder it moves into has: the move, refused there, learns the name and still goes through.
    // The folder is listed before that rename (a lookup of a name it lacks), so that the lookups
    // the kernel makes in it on the move's way (it may look "Target" up again) are answered from
    // that listing: one made after the rename would show the file under its new name, and the
    // old one would lead nowhere.
    ASSERT_EQ(statError(m_own + QStringLiteral("/absent.txt")), ENOENT);
    const auto renamed = web("PATCH", QStringLiteral("/files/") + mine, QJsonObject{{QStringLiteral("name"), QStringLiteral("same.txt")}}, true);
    ASSERT_TRUE(renamed && renamed->status / 100 == 2);
    EXPECT_EQ(onThread([&] {
        return errnoOf(::rename(encoded(at(m_own + QStringLiteral("/third.txt"))).constData(), encoded(at(m_own + QStringLiteral("/Target/third-again.txt"))).constData()));
    }), 0);
    EXPECT_EQ(serviceChildren(target).value(QStringLiteral("third-again.txt")), mine);
    EXPECT_EQ(serviceChildren(target).value(QStringLiteral("same.txt")), theirs);
    EXPECT_FALSE(serviceChildren(QStringLiteral("0")).values().contains(mine));
}

// A mount reads the changes from the moment it learns where the feed stands: a file another
// client adds before then is in no change the mount reads. So the first listings wait for that
// answer, and show the file.
TEST_F(MountNamesTest, AFileAddedBeforeTheMountKnowsWhereTheChangesStandIsFound)
{
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).heldUntil(release.get_future().share()).times(1));
    auto host = startHost();
    ASSERT_TRUE(host);
    auto mount = std::make_unique<FuseMount>(host);
    mount->setPollInterval(30s, m_clock);
    const QString folder = test::scratchDir(QStringLiteral("mount-names-early"));
    QString why;
    ASSERT_TRUE(mount->mount(folder, &why)) << why.toStdString();
    const auto unmount = qScopeGuard([&] {
        m_service.faults().remove(held);
        mount->unmount();
        host->invalidate();
    });
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }));
    auto reading = readingFolder(folder + m_own);
    const auto releaseAtEnd = qScopeGuard([&] {
        try {
            release.set_value();
        } catch (const std::future_error &) {
        }
    });
    ASSERT_FALSE(upload(QStringLiteral("early.txt"), "added before the mount knew where the changes stand").isEmpty());
    EXPECT_EQ(reading.wait_for(0s), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, Guard));
    const auto [listed, error] = reading.get();
    ASSERT_EQ(error, 0);
    EXPECT_EQ(listed.count(QStringLiteral("early.txt")), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return mount->anchor().has_value(); }));

    EXPECT_EQ(onThread([&] {
                  struct stat st;
                  return errnoOf(::stat(encoded(folder + m_own + QStringLiteral("/early.txt")).constData(), &st));
              }),
              0);
}

// A poll that comes due while one is under way is not dropped: it follows at once, so that what
// another client changed meanwhile is read then, not a poll interval later.
TEST_F(MountNamesTest, APollDueWhileOneIsUnderWayFollowsIt)
{
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->anchor().has_value(); }));
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).heldUntil(release.get_future().share()).times(1));
    const int before = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/events"));
    m_clock->advance(30s);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }));
    m_clock->advance(30s);
    release.set_value();
    m_service.faults().remove(held);
    EXPECT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/events")) >= before + 2; }));
}

// A new file between its completion under a placeholder and the rename to its own name (this
// mount's upload, or another client's) is not shown under the placeholder: a listing then would
// show a file nobody made, and name the mount's own new file after it.
TEST_F(MountNamesTest, ANewFileIsNeverShownUnderItsPlaceholder)
{
    const QString placeholder = QStringLiteral(".ferrow-upload-0123456789abcdef0123456789abcdef.pack");
    const QString lookalike = QStringLiteral(".ferrow-upload-notes.txt");
    for (const QString &name : {placeholder, lookalike, QStringLiteral("pack-1.pack")})
        ASSERT_FALSE(upload(name, name.toUtf8()).isEmpty());
    int error = -1;
    const auto listed = onThread([&] { return readFolder(m_folder + m_own, &error); });
    ASSERT_EQ(error, 0);
    EXPECT_EQ(listed.count(placeholder), 0u);
    EXPECT_EQ(listed.count(lookalike), 1u);
    EXPECT_EQ(listed.count(QStringLiteral("pack-1.pack")), 1u);
    EXPECT_EQ(onThread([&] {
                  struct stat st;
                  return errnoOf(::stat(encoded(m_folder + m_own + QLatin1Char('/') + placeholder).constData(), &st));
              }),
              ENOENT);
}

// A folder of several pages changes while it is read, between two of its pages (the pages after
// the first, on their way at once, are held until the change is made): every item that was there
// all along is read once, and no item is read twice under another name (whose removal would
// remove the item). So too when the same user's other machine makes the change: the change feed
// passes it over as the user's own, but names its item, and a listing that holds it is read again
// (with 450 items no page then brings an item twice, and an item that stayed would be missing);
// a change of an item the mount never saw, in another folder, has no folder listed again.
TEST_F(MountNamesTest, AFolderThatChangesBetweenItsPagesIsReadWhole)
{
    const QString elsewhere = makeFolder(QStringLiteral("0"), QStringLiteral("Elsewhere"));
    ASSERT_FALSE(elsewhere.isEmpty());
    fill(elsewhere, 1);
    const QString unseen = serviceChildren(elsewhere).first();
    // The change, given the folder and its items before (name → id).
    using Change = std::function<void(const QString &folder, const QMap<QString, QString> &before)>;
    const auto inserted = [this](const QString &name) {
        return [this, name](const QString &folder, const QMap<QString, QString> &) { EXPECT_FALSE(makeFolder(folder, name).isEmpty()); };
    };
    const auto request = [this](const std::string &method, const QString &path, const QJsonObject &body = {}, bool app = false) {
        const auto answer = web(method, path, body, app);
        EXPECT_TRUE(answer && answer->status / 100 == 2) << method << ' ' << path.toStdString();
    };
    const auto trashed = [request](const QString &name, bool app) {
        return [request, name, app](const QString &, const QMap<QString, QString> &before) {
            request("DELETE", QStringLiteral("/files/") + before.value(name), {}, app);
        };
    };
    const struct Case
    {
        const char *what;
        int files;
        std::vector<Change> changes;
        bool listedAgain;
    } cases[] = {
        {"an item inserted before the next page", 450, {inserted(QStringLiteral("file-001a"))}, true},
        {"an item removed before the next page", 450, {trashed(QStringLiteral("file-002.txt"), false)}, true},
        {"one removed before the next page and one inserted after",
         450,
         {inserted(QStringLiteral("file-300a")), trashed(QStringLiteral("file-003.txt"), false)},
         true},
        {"the other machine trashes an item", 250, {trashed(QStringLiteral("file-002.txt"), true)}, true},
        {"the other machine trashes an item, of three pages", 450, {trashed(QStringLiteral("file-002.txt"), true)}, true},
        {"the other machine renames an item to the end",
         250,
         {[request](const QString &, const QMap<QString, QString> &before) {
             request("PATCH", QStringLiteral("/files/") + before.value(QStringLiteral("file-002.txt")),
                     QJsonObject{{QStringLiteral("name"), QStringLiteral("zz-renamed.txt")}}, true);
         }},
         true},
        {"the other machine moves an item elsewhere",
         250,
         {[request, elsewhere](const QString &, const QMap<QString, QString> &before) {
             request("PUT", QStringLiteral("/files/%1/parent").arg(before.value(QStringLiteral("file-002.txt"))),
                     QJsonObject{{QStringLiteral("parent_id"), elsewhere}}, true);
         }},
         true},
        {"the other machine trashes another folder's item",
         250,
         {[request, unseen](const QString &, const QMap<QString, QString> &) { request("DELETE", QStringLiteral("/files/") + unseen, {}, true); }},
         false},
    };
    // Each case in a folder of its own, made before the mount first reads their parent.
    std::vector<QString> folders;
    for (const Case &c : cases) {
        const QString id = makeFolder(QStringLiteral("0"), QStringLiteral("Paged %1").arg(folders.size() + 1));
        ASSERT_FALSE(id.isEmpty());
        fill(id, c.files);
        folders.push_back(id);
    }
    for (size_t index = 0; index < std::size(cases); ++index) {
        const Case &c = cases[index];
        SCOPED_TRACE(c.what);
        const QString id = folders[index];
        const QString relative = m_own + QStringLiteral("/Paged %1").arg(index + 1);
        ASSERT_EQ(statError(relative), 0);
        const QMap<QString, QString> before = serviceChildren(id);
        ASSERT_EQ(before.size(), c.files);

        // The first page goes as it comes; the two after it (at 200 and 400, asked for at once
        // and reaching the service in either order) are held until the folder changed.
        std::promise<void> gate;
        const QString children = QStringLiteral("/folders/%1/children").arg(id);
        const int first = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).times(1));
        const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).heldUntil(gate.get_future().share()).times(2));
        const QString folder = at(relative);
        auto reading = readingFolder(folder);
        const bool heldThere = test::waitUntil([&] { return m_service.faults().appliedCount(held) == 2; }, Guard);
        for (const Change &change : c.changes)
            change(id, before);
        gate.set_value();
        ASSERT_TRUE(test::waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, Guard));
        m_service.faults().remove(first);
        m_service.faults().remove(held);
        ASSERT_TRUE(heldThere);
        const auto [entries, error] = reading.get();
        EXPECT_EQ(error, 0);

        std::set<ino_t> inodes;
        QStringList twice;
        for (const auto &[name, ino] : entries) {
            if (!inodes.insert(ino).second)
                twice.append(name);
        }
        EXPECT_EQ(twice, QStringList()) << "items read twice";
        // An item renamed while it was read may be read under the name it had.
        const QMap<QString, QString> after = serviceChildren(id);
        QStringList missing;
        for (auto child = after.cbegin(); child != after.cend(); ++child) {
            if (entries.count(child.key()) == 0 && entries.count(before.key(child.value())) == 0)
                missing.append(child.key());
        }
        EXPECT_EQ(missing, QStringList()) << "items not read";
        for (const auto &[name, ino] : entries)
            EXPECT_TRUE(after.contains(name) || before.contains(name)) << name.toStdString() << " is no item's name";
        // The read's pages (the test's own look at the folder asks for 1000 at once).
        const QStringList pages = pagesAsked(id).filter(QStringLiteral(":200"));
        QStringList once = pages;
        once.removeDuplicates();
        EXPECT_EQ(pages.size() > once.size(), c.listedAgain) << "listed again: " << pages.join(QLatin1Char(' ')).toStdString();
        // A name no item has is nothing to remove: the item it looks like stays.
        const QString phantom = QStringLiteral("file-200 (2).txt");
        EXPECT_EQ(onThread([&] { return errnoOf(::unlink(encoded(folder + QLatin1Char('/') + phantom).constData())); }), ENOENT);
        EXPECT_TRUE(serviceChildren(id).contains(QStringLiteral("file-200.txt")));
    }
}

// A listing kept for the lookups of its names is not served once the poll heard of the same
// user's other machine changing its folder, though the kernel's own entries of that age would
// still hold.
TEST_F(MountNamesTest, AKeptListingIsNotServedOnceTheUsersOtherMachineChangedItsFolder)
{
    const QString id = makeFolder(QStringLiteral("0"), QStringLiteral("Kept"));
    ASSERT_FALSE(id.isEmpty());
    fill(id, 3);
    const QString relative = m_own + QStringLiteral("/Kept");
    ASSERT_EQ(statError(relative), 0);
    const QMap<QString, QString> before = serviceChildren(id);
    const QStringList names = before.keys();
    ASSERT_EQ(names.size(), 3);
    int error = 0;
    EXPECT_EQ(onThread([&] { return readFolder(at(relative), &error); }).size(), 3u);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(web("DELETE", QStringLiteral("/files/") + before.value(names[1]), {}, true)->status, 204);
    EXPECT_EQ(web("PATCH", QStringLiteral("/files/") + before.value(names[2]), QJsonObject{{QStringLiteral("name"), QStringLiteral("renamed.txt")}},
                  true)->status,
              200);
    poll();
    EXPECT_EQ(statError(relative + QLatin1Char('/') + names[0]), 0);
    EXPECT_EQ(statError(relative + QLatin1Char('/') + names[1]), ENOENT);
    EXPECT_EQ(statError(relative + QLatin1Char('/') + names[2]), ENOENT);
    EXPECT_EQ(statError(relative + QStringLiteral("/renamed.txt")), 0);
}

// A folder of several pages loses items of its first page while it is read, between the first
// two pages of every listing the mount makes of it, until it stops listing it again; each loss
// shifts the items of the next page onto the one already read. As the service's mounts run it
// (filling the desktop's thumbnails, so that the listing is handed over whole): every item that
// stayed is read, once, and none that the service removed before the read ended.
TEST_F(MountNamesTest, AFolderThatKeepsLosingItemsWhileItIsReadShowsEveryItemThatStayed)
{
    m_mount->setDesktopThumbnails(std::make_shared<provider::DesktopThumbnails>(
        [](const std::vector<fileprovider::ItemIdentifier> &, provider::DesktopThumbnails::Each, std::function<void()> done) { done(); },
        test::scratchDir(QStringLiteral("desktop-cache"))));
    const QString id = makeFolder(QStringLiteral("0"), QStringLiteral("Shrinking"));
    ASSERT_FALSE(id.isEmpty());
    fill(id, 450);
    const QString relative = m_own + QStringLiteral("/Shrinking");
    ASSERT_EQ(statError(relative), 0);
    const QMap<QString, QString> before = serviceChildren(id);
    ASSERT_EQ(before.size(), 450);

    // Pages of 200: each listing asks for offsets 0, 200, 400 and 600 (the folder keeps more
    // than 400 items); the page at 200 of each is held until items of the first page went.
    constexpr int Listings = 4;
    constexpr int LostEach = 5;
    const QString children = QStringLiteral("/folders/%1/children").arg(id);
    std::vector<std::promise<void>> gates(Listings);
    std::vector<int> faults;
    std::vector<int> held;
    for (int listing = 0; listing < Listings; ++listing) {
        faults.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).times(listing == 0 ? 1 : 3)));
        held.push_back(m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).heldUntil(gates[size_t(listing)].get_future().share()).times(1)));
        faults.push_back(held.back());
    }
    const auto removeFaults = qScopeGuard([&] {
        for (std::promise<void> &gate : gates) {
            try {
                gate.set_value();
            } catch (const std::future_error &) {
            }
        }
        for (const int fault : faults)
            m_service.faults().remove(fault);
    });
    const QString folder = at(relative);
    auto reading = readingFolder(folder);
    const auto read = [&] { return reading.wait_for(0s) == std::future_status::ready; };
    QStringList removed;
    int heldListings = 0;
    for (int listing = 0; listing < Listings; ++listing) {
        const int fault = held[size_t(listing)];
        ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(fault) == 1 || read(); }, Guard));
        if (m_service.faults().appliedCount(fault) == 0)
            break;
        ++heldListings;
        for (int n = 0; n < LostEach; ++n) {
            const QString name = QStringLiteral("file-%1.txt").arg(listing * 20 + n * 3 + 1, 3, 10, QLatin1Char('0'));
            ASSERT_TRUE(before.contains(name)) << name.toStdString();
            EXPECT_EQ(web("DELETE", QStringLiteral("/files/") + before.value(name))->status / 100, 2) << name.toStdString();
            removed.append(name);
        }
        gates[size_t(listing)].set_value();
    }
    ASSERT_TRUE(test::waitUntil(read, Guard));
    // Every listing lost items while it was read.
    EXPECT_EQ(heldListings, Listings);
    const auto [entries, error] = reading.get();
    EXPECT_EQ(error, 0);

    const QMap<QString, QString> after = serviceChildren(id);
    ASSERT_EQ(after.size(), before.size() - removed.size());
    std::set<ino_t> inodes;
    QStringList twice;
    QStringList shown;
    for (const auto &[name, ino] : entries) {
        if (!inodes.insert(ino).second)
            twice.append(name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            shown.append(name);
    }
    EXPECT_EQ(twice, QStringList()) << "items read twice";
    QStringList missing;
    for (const QString &name : after.keys()) {
        if (!shown.contains(name))
            missing.append(name);
    }
    EXPECT_EQ(missing, QStringList()) << "items that stayed, not read";
    QStringList gone;
    for (const QString &name : removed) {
        if (shown.contains(name))
            gone.append(name);
    }
    EXPECT_EQ(gone, QStringList()) << "items the service removed, read";
    EXPECT_EQ(shown.size(), after.size());
}

// The changes that tell whether a folder of several pages stayed as it was while it was read are
// asked for as its last page goes out, not after that page's answer: read while the last page is
// held, the folder is whole once that page comes.
TEST_F(MountNamesTest, TheChangesOfAPagedFolderAreReadWhileItsLastPageIsOnItsWay)
{
    const QString id = makeFolder(QStringLiteral("0"), QStringLiteral("Ending"));
    ASSERT_FALSE(id.isEmpty());
    fill(id, 450);
    const QString relative = m_own + QStringLiteral("/Ending");
    ASSERT_EQ(statError(relative), 0);

    // Pages at 0, 200, 400 (the last child) and 600, which is held. The pages at 400 and 600 are
    // on their way at once and may reach the service in either order: the one held is picked by
    // its offset.
    std::promise<void> gate;
    const QString children = QStringLiteral("/folders/%1/children").arg(id);
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children)
                                                .withQuery(QStringLiteral("offset"), QStringLiteral("600"))
                                                .heldUntil(gate.get_future().share())
                                                .times(1));
    const int changes = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")));
    const auto removeFaults = qScopeGuard([&] {
        try {
            gate.set_value();
        } catch (const std::future_error &) {
        }
        for (const int fault : {held, changes})
            m_service.faults().remove(fault);
    });
    const QString folder = at(relative);
    auto reading = readingFolder(folder);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
    EXPECT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(changes) > 0; }, 20s));
    EXPECT_EQ(reading.wait_for(0s), std::future_status::timeout);
    gate.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, Guard));
    const auto [entries, error] = reading.get();
    EXPECT_EQ(error, 0);
    const QMap<QString, QString> listed = serviceChildren(id);
    QStringList shown;
    for (const auto &[name, ino] : entries)
        shown.append(name);
    EXPECT_EQ(shown, listed.keys());
}

// A folder listed as soon as the mount starts, while it still asks where the changes stand, is
// listed once that answer is in, and once only: a listing made before it would serve no lookup
// after it and be made again.
TEST_F(MountNamesTest, AFolderListedAsTheMountStartsIsListedOnce)
{
    const QString id = makeFolder(QStringLiteral("0"), QStringLiteral("Early"));
    ASSERT_FALSE(id.isEmpty());
    fill(id, 450);
    m_mount->unmount();

    std::promise<void> gate;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).heldUntil(gate.get_future().share()).times(1));
    const auto removeFault = qScopeGuard([&] { m_service.faults().remove(held); });
    auto next = std::make_unique<FuseMount>(m_host);
    configure(*next);
    const QString folder = test::scratchDir(QStringLiteral("mount-names-first"));
    QString why;
    ASSERT_TRUE(next->mount(folder, &why)) << why.toStdString();
    const auto unmount = qScopeGuard([&] { next->unmount(); });
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }, Guard));
    const QString children = QStringLiteral("/folders/%1/children").arg(id);
    // Time enough for the lookups and the folder's listing, were they not waiting.
    auto reading = readingFolder(folder + m_own + QStringLiteral("/Early"));
    const auto openAtEnd = qScopeGuard([&] {
        try {
            gate.set_value();
        } catch (const std::future_error &) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), children), 0);
    gate.set_value();

    ASSERT_TRUE(test::waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, Guard));
    const auto [entries, error] = reading.get();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(int(entries.size()), 450);
    const QStringList pages = pagesAsked(id);
    QStringList once = pages;
    once.removeDuplicates();
    EXPECT_EQ(pages, once);
}

// Items of one name in a folder (which the service allows when they come from elsewhere) are
// each shown under a name of their own; an item keeps the name it was shown under while it lives,
// whatever else of that name goes.
class MountSameNamesTest : public MountNamesTest
{
protected:
    void SetUp() override
    {
        m_service.state().update([](QJsonObject &data) {
            QJsonArray items = data.value(QStringLiteral("items")).toArray();
            const auto add = [&items](const char *id, const char *name) {
                items.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                         {QStringLiteral("type"), QStringLiteral("file")},
                                         {QStringLiteral("name"), QLatin1String(name)},
                                         {QStringLiteral("parent"), QStringLiteral("201")},
                                         {QStringLiteral("content"), QStringLiteral("files/welcome.txt")},
                                         {QStringLiteral("uploader"), QStringLiteral("demo")},
                                         {QStringLiteral("modified_at"), QStringLiteral("2024-04-05T09:00:00+09:00")}});
            };
            add("9201", "same.bin");
            add("9202", "same.bin");
            add("9203", "same.bin");
            add("9204", "same (2).bin");
            data.insert(QStringLiteral("items"), items);
        });
        MountNamesTest::SetUp();
    }
};

TEST_F(MountSameNamesTest, ANameGivenToOneOfSeveralItemsOfOneNameStays)
{
    ASSERT_TRUE(test::waitUntil([&] { return m_mount->anchor().has_value(); }));
    const QString meetings = QStringLiteral("/Design Review/Meetings");
    const auto shown = [&] {
        std::map<QString, QString> names; // identifier → name
        const QStringList listed = onThread([&] { return QDir(at(meetings)).entryList(QDir::Files); });
        for (const QString &name : listed)
            names[identifierAt(meetings + QLatin1Char('/') + name)] = name;
        return names;
    };
    const auto nameOf = [](const std::map<QString, QString> &names, const char *id) {
        const auto found = names.find(QLatin1String(id));
        return found == names.end() ? QString() : found->second;
    };
    const std::map<QString, QString> first = shown();
    ASSERT_EQ(nameOf(first, "9202"), QStringLiteral("same (3).bin"));
    ASSERT_EQ(nameOf(first, "9203"), QStringLiteral("same (4).bin"));
    for (const char *gone : {"9204", "9201"}) {
        SCOPED_TRACE(gone);
        ASSERT_EQ(web("DELETE", QStringLiteral("/files/") + QLatin1String(gone))->status / 100, 2);
        poll();
        const std::map<QString, QString> now = shown();
        EXPECT_EQ(nameOf(now, gone), QString());
        EXPECT_EQ(nameOf(now, "9202"), QStringLiteral("same (3).bin"));
        EXPECT_EQ(nameOf(now, "9203"), QStringLiteral("same (4).bin"));
    }
}

// mkdir's answer may be lost after the service made the folder: the folder is looked for before
// mkdir fails, and found.
TEST_F(MountNamesTest, AMkdirWhoseAnswerWasLostFindsTheFolderItMade)
{
    const struct Case
    {
        const char *what;
        bool made;
        int expected;
    } cases[] = {
        {"made, its answer lost", true, 0},
        {"not made", false, EIO},
    };
    const std::string base = m_service.ipv4BaseUrl().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = c.made ? QStringLiteral("Made") : QStringLiteral("Not made");
        const int lost = m_service.faults().add(
            dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/folders"))
                .respondWith([made = c.made, base](const httplib::Request &request, httplib::Response &response) {
                    if (made) {
                        // Made as asked; then the connection fails before the answer is read.
                        httplib::Client client(base);
                        httplib::Headers headers;
                        for (const auto &[key, value] : request.headers) {
                            if (key == "Authorization" || key.starts_with("X-"))
                                headers.emplace(key, value);
                        }
                        client.Post("/folders", headers, request.body, "application/json");
                    }
                    response.status = 502;
                    response.set_content("<html>Bad gateway</html>", "text/html");
                })
                // Not made: each time the creation is asked again too.
                .times(c.made ? 1 : -1));
        EXPECT_EQ(onThread([&] { return errnoOf(::mkdir(encoded(at(m_own + QLatin1Char('/') + name)).constData(), 0700)); }), c.expected);
        m_service.faults().remove(lost);
        EXPECT_EQ(serviceChildren(QStringLiteral("0")).contains(name), c.made);
        EXPECT_EQ(statError(m_own + QLatin1Char('/') + name), c.made ? 0 : ENOENT);
    }
}
