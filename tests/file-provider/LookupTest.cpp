// Item lookup: the two containers, the user's own folder, the translation of failures, a
// cancellation, and the role lookup of creations and modifications.

#include "ProviderFixture.h"

#include "common/CommonError.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/VolumeStore.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

using namespace ferrow;
using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using provider::FerrowItemCache;

namespace {

struct Answers
{
    std::mutex mutex;
    std::vector<std::pair<ItemPtr, std::optional<Error>>> calls;

    fileprovider::ReplicatedExtension::ItemCompletion completion()
    {
        return [this](const ItemPtr &item, const std::optional<Error> &error) {
            std::lock_guard lock(mutex);
            calls.emplace_back(item, error);
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(calls.size());
    }
    bool wait() { return test::waitUntil([this] { return count() > 0; }); }
};

} // namespace

class LookupTest : public test::ProviderFixture
{
protected:
    void SetUp() override
    {
        ProviderFixture::SetUp();
        m_extension = makeExtension();
    }
    void TearDown() override
    {
        m_extension->invalidate();
        ProviderFixture::TearDown();
    }
    std::shared_ptr<provider::Extension> m_extension;
};

TEST_F(LookupTest, TheContainersAreAnsweredAtOnceWithoutTheService)
{
    Answers trash;
    m_extension->item(ItemIdentifier::trashContainer(), {}, trash.completion());
    ASSERT_EQ(trash.count(), 1); // before the entry returned
    EXPECT_EQ(trash.calls[0].second->code(), FileProviderError::NoSuchItem);

    Answers root;
    m_extension->item(ItemIdentifier::rootContainer(), {}, root.completion());
    ASSERT_EQ(root.count(), 1);
    EXPECT_EQ(root.calls[0].first->itemIdentifier(), ItemIdentifier::rootContainer());
    EXPECT_EQ(FerrowItemCache::shared().count(), 0);
    EXPECT_EQ(m_service.log().count(QString(), QStringLiteral("/items/.*")), 0);
}

TEST_F(LookupTest, ItemsAreFetchedAndCachedUnderTheirOwnIdentifier)
{
    const struct
    {
        QString asked;
        QString path;
        QString name;
    } cases[] = {{QStringLiteral("01"), QStringLiteral("/items/01"), QStringLiteral("demo")},
                 {QStringLiteral("202"), QStringLiteral("/items/202"), QStringLiteral("notes-week14.md")}};
    for (const auto &c : cases) {
        Answers answers;
        m_extension->item(ItemIdentifier(c.asked), {}, answers.completion());
        ASSERT_TRUE(answers.wait());
        ASSERT_TRUE(answers.calls[0].first) << c.asked.toStdString();
        EXPECT_EQ(answers.calls[0].first->filename(), c.name);
        EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), c.path), 1);
        const auto cached = FerrowItemCache::shared().object(c.asked);
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->itemIdentifier(), ItemIdentifier(c.asked));
    }
    // The user's own folder carries the owner's role; an item of a project the user's.
    EXPECT_EQ(FerrowItemCache::shared().object(QStringLiteral("01"))->entry().volumeRole, common::VolumeRole::owner);
    EXPECT_EQ(FerrowItemCache::shared().object(QStringLiteral("202"))->entry().volumeRole, common::VolumeRole::owner);
}

TEST_F(LookupTest, FailuresAreTranslatedForTheSystemAndLoggedWithTheirTag)
{
    const struct
    {
        const char *name;
        std::function<void(dev::FaultInjector &)> fault;
        int code;
        QString tag;
    } cases[] = {
        {"401", [](dev::FaultInjector &f) { f.add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/.*")).respondWith(401)); },
         FileProviderError::NotAuthenticated, QStringLiteral("(notAuthenticated)")},
        {"404", [](dev::FaultInjector &) {}, FileProviderError::NoSuchItem, QStringLiteral("(noSuchItem)")},
        {"500", [](dev::FaultInjector &f) { f.add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/.*")).respondWith(500)); },
         FileProviderError::ServerUnreachable, QStringLiteral("(serverUnreachable)")},
        {"dropped", [](dev::FaultInjector &f) { f.add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/.*")).dropConnection()); },
         FileProviderError::ServerUnreachable, QStringLiteral("unknown")},
    };
    const ItemIdentifier missing(QStringLiteral("987654"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_service.faults().clear();
        c.fault(m_service.faults());
        log::ScopedLogCapture capture;
        Answers answers;
        m_extension->item(missing, {}, answers.completion());
        ASSERT_TRUE(answers.wait());
        ASSERT_FALSE(answers.calls[0].first);
        const Error error = *answers.calls[0].second;
        EXPECT_EQ(error.domain(), FileProviderError::Domain);
        EXPECT_EQ(error.code(), c.code);
        if (c.code == FileProviderError::NoSuchItem)
            EXPECT_EQ(FileProviderError::itemIdentifier(error), missing);
        else if (c.code == FileProviderError::ServerUnreachable)
            EXPECT_TRUE(error.hasUnderlyingError()); // what happened, for a person to read
        else
            EXPECT_TRUE(error.userInfo().isEmpty());
        ASSERT_TRUE(test::waitUntil([&capture] { return capture.logger().count(log::Error) == 1; }))
            << [&capture] { QStringList all; for (const auto &m : capture.logger().messages()) all << m.message; return all.join('\n').toStdString(); }();
        const auto lines = capture.logger().messages();
        const auto line = std::find_if(lines.begin(), lines.end(), [](const auto &m) { return m.flag == log::Error; });
        EXPECT_TRUE(line->message.startsWith(QStringLiteral("[Extension] item(for: 987654) "))) << line->message.toStdString();
        EXPECT_TRUE(line->message.endsWith(QStringLiteral(" error: ") + c.tag)) << line->message.toStdString();
    }
}

TEST_F(LookupTest, ACancelledLookupIsAnsweredOnceWithTheCancellation)
{
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/202")).after(std::chrono::milliseconds(300)));
    log::ScopedLogCapture capture;
    Answers answers;
    const auto progress = m_extension->item(ItemIdentifier(QStringLiteral("202")), {}, answers.completion());
    ASSERT_TRUE(test::waitUntil([this] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/202")) == 1; }));
    progress->cancel();
    ASSERT_EQ(answers.count(), 1);
    EXPECT_TRUE(FileProviderError::isCancellation(*answers.calls[0].second));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[Extension] item(for: 202) Cancelled")));
    // The service's late answer changes nothing.
    ASSERT_TRUE(test::waitUntil([this] {
        const auto request = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/items/202"));
        return request->status != 0 || request->dropped;
    }));
    // A grace period for the task to take that answer: a dropped answer leaves no trace to await.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.count(), 1);
    EXPECT_FALSE(FerrowItemCache::shared().object(QStringLiteral("202")));
}

TEST_F(LookupTest, TheRoleOfAFolderComesFromItsStoredProjectOrFromTheService)
{
    const auto host = startHost();
    const auto manager = host->manager();
    // The system knows the item and its line to the root.
    const auto meetings = provider::FerrowItem::make([] {
        common::Entry entry;
        entry.identifier = ItemIdentifier(QStringLiteral("201"));
        entry.parentIdentifier = ItemIdentifier(QStringLiteral("200"));
        entry.filename = QStringLiteral("Meetings");
        entry.kind = common::EntryKind::folder;
        return entry;
    }());
    const auto project = provider::FerrowItem::make(
        common::ProjectFolderEntry(ItemIdentifier(QStringLiteral("200")), QStringLiteral("Design Review"), common::VolumeRole::owner));
    manager->recordItems({meetings, project});

    const auto roleOf = [this](const QString &identifier) {
        std::optional<fileprovider::Result<common::VolumeRole>> role;
        const auto task = fileprovider::Task::run([&] { role.emplace(m_extension->lookupItem(identifier)); });
        EXPECT_TRUE(test::waitUntil([&] { return task->isFinished(); }));
        return *role;
    };

    // Nothing stored yet: the item is fetched, and its own role answers.
    const auto fetched = roleOf(QStringLiteral("201"));
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(*fetched, common::VolumeRole::owner);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/201")), 1);

    // With the project stored (a viewer's role, as the root said), no request.
    provider::VolumeStore::shared().insert(ItemIdentifier(QStringLiteral("200")),
        provider::FerrowItem::make(common::ProjectFolderEntry(ItemIdentifier(QStringLiteral("200")), QStringLiteral("Design Review"),
                                                              common::VolumeRole::viewer)));
    const auto stored = roleOf(QStringLiteral("201"));
    EXPECT_EQ(*stored, common::VolumeRole::viewer);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/201")), 1);

    // An item the system never saw: its error; an item of a home folder carries no role.
    EXPECT_EQ(roleOf(QStringLiteral("555")).error().code(), FileProviderError::NoSuchItem);
    provider::VolumeStore::shared().removeAll();
    manager->recordItems({provider::FerrowItem::make([] {
        common::Entry entry;
        entry.identifier = ItemIdentifier(QStringLiteral("102"));
        entry.parentIdentifier = ItemIdentifier::rootContainer();
        entry.filename = QStringLiteral("Photos");
        return entry;
    }())});
    log::ScopedLogCapture capture;
    const auto roleless = roleOf(QStringLiteral("102"));
    ASSERT_FALSE(roleless.ok());
    EXPECT_EQ(roleless.error().domain(), common::EntryError::Domain);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[Extension] %1: 102").arg(common::EntryError::missingVolumeRole().localizedDescription())));
}

TEST_F(LookupTest, TheServiceIsAskedForEachFolderOnceWhenTheSystemKnowsNone)
{
    // Folders three deep in the user's own folder, made by another client: the system was handed
    // none of them, as after a restart that takes up files a run before left waiting there.
    const QString top = makeServiceFolder(QStringLiteral("Reports"), QStringLiteral("102"));
    const QString middle = makeServiceFolder(QStringLiteral("2026"), top);
    const QString deep = makeServiceFolder(QStringLiteral("December"), middle);
    const QString sibling = makeServiceFolder(QStringLiteral("November"), middle);
    ASSERT_FALSE(sibling.isEmpty());
    const QString mine = provider::FerrowItemIdentifier::myFolder().id();

    // Walks of these folders side by side, each on a task of its own as the system's requests
    // are: what each found, once they all ended.
    const auto walk = [this](const QStringList &folders) {
        std::vector<std::optional<fileprovider::Result<ItemIdentifier>>> found(size_t(folders.size()));
        std::vector<std::shared_ptr<fileprovider::Task>> tasks;
        for (qsizetype n = 0; n < folders.size(); ++n) {
            tasks.push_back(fileprovider::Task::run([this, &found, n, folder = folders[n]] {
                found[size_t(n)].emplace(m_extension->volumeFolderOf(ItemIdentifier(folder)));
            }));
        }
        EXPECT_TRUE(test::waitUntil([&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto &t) { return t->isFinished(); }); }));
        QStringList answers;
        for (const auto &one : found)
            answers << (!one ? QStringLiteral("none") : one->ok() ? one->value().rawValue() : QStringLiteral("error %1").arg(one->error().code()));
        return answers;
    };
    const auto asked = [this](const QString &folder) {
        return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/") + folder);
    };

    // Many files of one folder taken up side by side: each folder on the way is asked once, also
    // while the first answer is on its way.
    m_service.faults().add(
        dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/") + deep).after(std::chrono::milliseconds(100)).times(1));
    EXPECT_EQ(walk(QStringList(8, deep)), QStringList(8, mine));
    for (const QString &folder : {deep, middle, top, QStringLiteral("102")})
        EXPECT_EQ(asked(folder), 1) << folder.toStdString();

    // Later walks through the same folders ask only what they have not met.
    EXPECT_EQ(walk({middle, sibling, top}), QStringList(3, mine));
    for (const QString &folder : {deep, middle, top, sibling, QStringLiteral("102")})
        EXPECT_EQ(asked(folder), 1) << folder.toStdString();

    // A folder the service did not answer for is asked again by the next walk.
    const QString later = makeServiceFolder(QStringLiteral("January"), top);
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/") + later).respondWith(404).times(1));
    EXPECT_EQ(walk({later}), QStringList{QStringLiteral("error %1").arg(FileProviderError::NoSuchItem)});
    EXPECT_EQ(walk({later}), QStringList{mine});
    EXPECT_EQ(asked(later), 2);
    EXPECT_EQ(asked(top), 1);
}
