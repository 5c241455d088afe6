// Item lookup: the two containers, the user's own folder, the translation of failures, a
// cancellation, and the role lookup of creations and modifications.

#include "ProviderFixture.h"

#include "common/CommonError.h"
#include "extension/FerrowItemCache.h"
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
