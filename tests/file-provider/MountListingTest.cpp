// Listings of the FUSE mount while the same user changes the folder from another machine: the
// suite's programs there send the client header, so the service records the change as the user's
// own ("app"), a change the change feed passes over. A folder of several pages read while such a
// change lands between its pages is read whole, and a listing kept for lookups is not served
// after such a change. Through a real mount on the local service; skipped where the machine cannot
// mount.

#include "MountFixture.h"

#include "mount/FuseMount.h"

#include <QJsonArray>
#include <QScopeGuard>

#include <dirent.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <set>

using namespace ferrow;
using provider::FuseMount;
using namespace std::chrono_literals;

namespace {

// A folder's entries as readdir gives them (name → inode), and the errno that ended the read.
std::pair<std::multimap<QString, ino_t>, int> readFolder(const QString &folder)
{
    std::multimap<QString, ino_t> entries;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {entries, errno};
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QString name = QString::fromUtf8(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries.emplace(name, entry->d_ino);
    }
    const int error = errno;
    ::closedir(dir);
    return {entries, error};
}

} // namespace

class MountListingTest : public test::MountFixture
{
protected:
    void mountDomain() override
    {
        startMount(std::make_unique<FuseMount>(m_host), QStringLiteral("mount-listing"));
        if (IsSkipped())
            return;
        const QString own = rootFolderName(*m_host, QStringLiteral("01"));
        ASSERT_FALSE(own.isEmpty());
        m_own = QLatin1Char('/') + own;
    }

    // A request of the same user's other machine: one of the suite's programs, which sends the
    // client header. Its JSON answer (empty unless 2xx).
    QJsonObject otherMachine(const std::string &method, const QString &path, const QJsonObject &body = {})
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}, {"X-KVT-Client", "osx"}};
        const std::string json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        httplib::Result answer = method == "POST"    ? client.Post(path.toStdString(), headers, json, "application/json")
                                 : method == "PATCH" ? client.Patch(path.toStdString(), headers, json, "application/json")
                                 : method == "PUT"   ? client.Put(path.toStdString(), headers, json, "application/json")
                                 : method == "DELETE" ? client.Delete(path.toStdString(), headers)
                                                      : client.Get(path.toStdString(), headers);
        EXPECT_TRUE(answer && answer->status / 100 == 2) << method << ' ' << path.toStdString() << ": "
                                                          << (answer ? answer->status : 0) << ' ' << (answer ? answer->body : std::string());
        if (!answer || answer->status / 100 != 2 || answer->body.empty())
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
    }
    QString makeFolder(const QString &parent, const QString &name)
    {
        return otherMachine("POST", QStringLiteral("/folders"),
                            QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), name},
                                        {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}})
            .value(QStringLiteral("id"))
            .toString();
    }
    // The service's children of a folder: name → id.
    QMap<QString, QString> serviceChildren(const QString &folder)
    {
        QMap<QString, QString> children;
        const QJsonObject page = otherMachine("GET", QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folder));
        for (const QJsonValue &entry : page.value(QStringLiteral("entries")).toArray())
            children.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("id")].toString());
        return children;
    }
    // A folder of the user's own folder with `count` files ("file-001.txt" on, for more than 99),
    // made by the other machine; its identifier.
    QString filledFolder(const QString &name, int count)
    {
        const QString id = makeFolder(QStringLiteral("0"), name);
        EXPECT_FALSE(id.isEmpty());
        fill(id, count);
        return id;
    }
    QString pathOf(const QString &name) const { return m_folder + m_own + QLatin1Char('/') + name; }
    int statError(const QString &path)
    {
        return onThread([&] {
            struct stat st;
            return ::stat(QFile::encodeName(path).constData(), &st) < 0 ? errno : 0;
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

// Pages of 200: while the pages after the first are held, the other machine takes an item of the
// first page out of the folder (trashed, moved elsewhere, renamed to the end), which shifts the
// item that opened the second page onto the first, already read (and with 450 items, no page
// brings an item twice). The feed passes the change over, as the user's own; the folder is listed
// again all the same, and every item that stayed is read, once. A change of an item the mount
// never saw, in another folder, lists no folder again.
TEST_F(MountListingTest, AFolderTheUsersOtherMachineChangesBetweenItsPagesIsReadWhole)
{
    const QString elsewhere = makeFolder(QStringLiteral("0"), QStringLiteral("Elsewhere"));
    ASSERT_FALSE(elsewhere.isEmpty());
    const QString aside = filledFolder(QStringLiteral("Aside"), 1);
    const QString unseen = serviceChildren(aside).first();
    const struct Case
    {
        const char *what;
        int files;
        std::function<void(const QString &id)> change; // of file-002.txt, whose identifier it gets
        bool listedAgain;
    } cases[] = {
        {"trashed", 250, [&](const QString &id) { otherMachine("DELETE", QStringLiteral("/files/") + id); }, true},
        {"renamed to the end",
         250,
         [&](const QString &id) {
             otherMachine("PATCH", QStringLiteral("/files/") + id, QJsonObject{{QStringLiteral("name"), QStringLiteral("zz-renamed.txt")}});
         },
         true},
        {"moved elsewhere",
         250,
         [&](const QString &id) {
             otherMachine("PUT", QStringLiteral("/files/%1/parent").arg(id), QJsonObject{{QStringLiteral("parent_id"), elsewhere}});
         },
         true},
        {"trashed, of three pages", 450, [&](const QString &id) { otherMachine("DELETE", QStringLiteral("/files/") + id); }, true},
        {"another folder's file trashed", 250, [&](const QString &) { otherMachine("DELETE", QStringLiteral("/files/") + unseen); }, false},
    };
    // Each case in a folder of its own, made before the mount first reads their parent.
    std::vector<QString> folders;
    for (const Case &c : cases)
        folders.push_back(filledFolder(QStringLiteral("Paged %1").arg(folders.size() + 1), c.files));
    for (size_t index = 0; index < std::size(cases); ++index) {
        const Case &c = cases[index];
        SCOPED_TRACE(c.what);
        const QString id = folders[index];
        const QString folder = pathOf(QStringLiteral("Paged %1").arg(index + 1));
        ASSERT_EQ(statError(folder), 0);
        const QMap<QString, QString> before = serviceChildren(id);
        ASSERT_EQ(before.size(), c.files);

        // The first page goes as it comes; the two after it (at 200 and 400, on their way at
        // once, in either order) are held until the folder changed.
        std::promise<void> gate;
        const QString children = QStringLiteral("/folders/%1/children").arg(id);
        const int first = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).times(1));
        const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).heldUntil(gate.get_future().share()).times(2));
        const auto removeFaults = qScopeGuard([&] {
            try {
                gate.set_value();
            } catch (const std::future_error &) {
            }
            m_service.faults().remove(first);
            m_service.faults().remove(held);
        });
        auto reading = std::async(std::launch::async, [folder] { return readFolder(folder); });
        const auto read = [&] { return reading.wait_for(0s) == std::future_status::ready; };
        ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 2 || read(); }, 60s));
        ASSERT_EQ(m_service.faults().appliedCount(held), 2);
        c.change(before.value(QStringLiteral("file-002.txt")));
        gate.set_value();
        ASSERT_TRUE(test::waitUntil(read, 60s));
        const auto [entries, error] = reading.get();
        EXPECT_EQ(error, 0);

        std::set<ino_t> inodes;
        QStringList twice;
        QStringList shown;
        for (const auto &[name, ino] : entries) {
            if (!inodes.insert(ino).second)
                twice.append(name);
            shown.append(name);
        }
        EXPECT_EQ(twice, QStringList()) << "items read twice";
        // The changed item may be read as it was, or as it is: it was not there all along.
        const QMap<QString, QString> after = serviceChildren(id);
        QStringList missing;
        for (auto child = after.cbegin(); child != after.cend(); ++child) {
            if (before.value(child.key()) == child.value() && !shown.contains(child.key()))
                missing.append(child.key());
        }
        EXPECT_EQ(missing, QStringList()) << "items that stayed, not read";
        for (const QString &name : std::as_const(shown))
            EXPECT_TRUE(before.contains(name) || after.contains(name)) << name.toStdString() << " is no item's name";
        EXPECT_GE(shown.size(), after.size());
        // The mount's pages (the test's own look at the folder asks for 1000).
        const QStringList pages = pagesAsked(id).filter(QStringLiteral(":200"));
        QStringList once = pages;
        once.removeDuplicates();
        EXPECT_EQ(pages.size() > once.size(), c.listedAgain) << pages.join(QLatin1Char(' ')).toStdString();
    }
}

// A listing kept for the lookups of its names is not served once the poll heard of the other
// machine's change of its folder, though the kernel's entries of the same age would still hold.
TEST_F(MountListingTest, AKeptListingIsNotServedAfterTheUsersOtherMachineChangedItsFolder)
{
    const QString id = filledFolder(QStringLiteral("Kept"), 3);
    const QString folder = pathOf(QStringLiteral("Kept"));
    ASSERT_EQ(statError(folder), 0);
    const QStringList names = serviceChildren(id).keys();
    ASSERT_EQ(names.size(), 3);
    const auto [entries, error] = onThread([folder] { return readFolder(folder); });
    ASSERT_EQ(error, 0);
    ASSERT_EQ(entries.size(), 3u);
    const QMap<QString, QString> ids = serviceChildren(id);
    otherMachine("DELETE", QStringLiteral("/files/") + ids.value(names[1]));
    otherMachine("PATCH", QStringLiteral("/files/") + ids.value(names[2]), QJsonObject{{QStringLiteral("name"), QStringLiteral("renamed.txt")}});
    poll();
    EXPECT_EQ(statError(folder + QLatin1Char('/') + names[0]), 0);
    EXPECT_EQ(statError(folder + QLatin1Char('/') + names[1]), ENOENT);
    EXPECT_EQ(statError(folder + QLatin1Char('/') + names[2]), ENOENT);
    EXPECT_EQ(statError(folder + QStringLiteral("/renamed.txt")), 0);
}
