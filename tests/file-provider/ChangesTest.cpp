// Sync anchors and the changes since an anchor, from the service's activity feed.

#include "ProviderFixture.h"

#include "common/CommonError.h"
#include "extension/ItemEnumerator.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Clock.h"
#include "testing/ManualClock.h"

#include <QJsonArray>

#include <cmath>
#include <cstring>

using namespace ferrow;
using common::KVTEvent;
using common::KVTEventActionType;
using fileprovider::ItemIdentifier;
using fileprovider::SyncAnchor;
using provider::ItemEnumerator;

namespace {

// Talks to the service as someone else would: curl (no client header, so "web") or one of
// the suite's programs ("app").
class ServiceClient
{
public:
    // The login decides whose change the service records, and the client header whether it counts
    // as made through the suite's programs. The enumerator needs both to skip an event: the tests
    // below see a change skipped only if it is the user's own and came through the app.
    ServiceClient(dev::ScopedDevService &service, const QString &login, bool asApp)
        : m_client(service.ipv4BaseUrl().toStdString())
    {
        m_headers = {{"Authorization", service.bearerHeader(login).toStdString()}};
        if (asApp)
            m_headers.insert({"X-KVT-Client", "osx"});
    }
    // Sends a PATCH such as /files/202 with the new name as JSON. A result of 0 means that no
    // response came at all, so a caller that expects 200 also fails when the service cannot be
    // reached.
    int rename(const QString &kind, const QString &id, const QString &name)
    {
        const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("name"), name}}).toJson(QJsonDocument::Compact).toStdString();
        const auto result = m_client.Patch(QStringLiteral("/%1/%2").arg(kind, id).toStdString(), m_headers, body, "application/json");
        return result ? result->status : 0;
    }
    // Reports the status as rename() does, with 0 for no response. Success is 204 here, not 200.
    int trash(const QString &kind, const QString &id)
    {
        const auto result = m_client.Delete(QStringLiteral("/%1/%2").arg(kind, id).toStdString(), m_headers);
        return result ? result->status : 0;
    }

private:
    httplib::Client m_client;
    httplib::Headers m_headers;
};

// Builds an event for analyze() without the service. The defaults, access "web" and user 2, make
// it someone else's change; an own app change needs user 1 and access "app". The action and its
// raw name are passed separately, so that an unknown action can still carry a name such as
// "update_tags".
KVTEvent event(KVTEventActionType action, const char *raw, std::optional<QString> inode, std::optional<QString> path,
               qint64 seconds, qint64 userID = 2)
{
    KVTEvent made;
    made.access = QStringLiteral("web");
    made.account = {userID, QStringLiteral("someone")};
    made.action = action;
    made.actionRawValue = QString::fromLatin1(raw);
    // One value fills the first two members of the reference. The copy destination in the batch
    // test sets only the second, and that is enough for its item to be reported.
    made.target = {inode, inode, path};
    // The base is 2024-05-01T08:00:00Z, so an event made with 9 seconds happened at 08:00:09.
    // Small offsets are enough to order the events of a batch.
    made.performedAt = QDateTime::fromSecsSinceEpoch(1714550400 + seconds, Qt::UTC);
    return made;
}

} // namespace

TEST(SyncAnchorTest, AnchorsAreLittleEndianDoublesOfSeconds)
{
    const QDateTime date(QDate(2024, 5, 1), QTime(9, 0, 0, 123), Qt::UTC);
    const SyncAnchor anchor = ItemEnumerator::anchor(date);
    ASSERT_EQ(anchor.size(), 8);
    double seconds = 0;
    // Copies the bytes in the machine's own order, so the comparison proves the little-endian
    // layout when the test runs on a little-endian machine. 09:00:00.123 on that day is 1714554000
    // seconds plus 0.123.
    std::memcpy(&seconds, anchor.constData(), 8);
    EXPECT_DOUBLE_EQ(seconds, 1714554000.123);
    // The date must come back to the exact millisecond. A double of this size resolves less than a
    // microsecond, so rounding recovers the 123, while cutting off the fraction could give 122.
    EXPECT_EQ(ItemEnumerator::anchorDate(anchor), date);
    EXPECT_EQ(ItemEnumerator::anchorDate(SyncAnchor()), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    // Shorter anchors fill the low bytes; anchors that are no time read as 1970.
    EXPECT_EQ(ItemEnumerator::anchorDate(anchor.left(4)).toMSecsSinceEpoch() < 1000, true);
    // NaN has no integer value, and converting it to one is undefined in C++, so the reader has to
    // treat it apart from ordinary numbers to arrive at 1970.
    const double nan = std::nan("");
    EXPECT_EQ(ItemEnumerator::anchorDate(SyncAnchor(reinterpret_cast<const char *>(&nan), 8)), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

// Gives each test a host and the enumerator of its working set, and turns their asynchronous calls
// into blocking ones: the helpers start a call, wait for its end and return what it delivered.
class ChangesTest : public test::ProviderFixture
{
protected:
    void SetUp() override
    {
        ProviderFixture::SetUp();
        m_host = startHost();
        // The cast reaches the concrete class, since the batch test calls its analyzeChanges()
        // directly instead of going through the feed.
        m_enumerator = std::dynamic_pointer_cast<ItemEnumerator>(m_host->extension()->enumerator(ItemIdentifier::workingSet(), {}).value());
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp(): the enumerator before the host whose
        // extension made it, and both before the base fixture. Resetting the shared clock keeps a
        // test's ManualClock from reaching the next test.
        m_enumerator.reset();
        m_host.reset();
        Clock::setShared(nullptr);
        ProviderFixture::TearDown();
    }

    // Blocks until the callback has run. The anchor is stored before the atomic flag is set, so
    // the waiting thread sees the complete value once it sees the flag. No value means that the
    // enumerator could not give an anchor, for instance because the feed request failed.
    std::optional<SyncAnchor> currentAnchor()
    {
        std::atomic<bool> done{false};
        std::optional<SyncAnchor> anchor;
        m_enumerator->currentSyncAnchor([&](const std::optional<SyncAnchor> &a) {
            anchor = a;
            done = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        return anchor;
    }

    // Returns the observer after the enumeration has ended, be it with an anchor or with an error;
    // wait() succeeds in both cases, so a caller that expects a failure looks at the observer's
    // error.
    std::shared_ptr<test::RecordingChangeObserver> changesSince(const SyncAnchor &anchor)
    {
        auto observer = std::make_shared<test::RecordingChangeObserver>();
        m_enumerator->enumerateChanges(observer, anchor);
        EXPECT_TRUE(observer->wait());
        return observer;
    }

    // Runs analyzeChanges() inside a Task and waits for it from the test's thread. The optional
    // lets the result be constructed within the task, and it is read only after the task has
    // finished.
    fileprovider::Result<ItemEnumerator::ChangeBatch> analyze(const std::vector<KVTEvent> &events)
    {
        std::optional<fileprovider::Result<ItemEnumerator::ChangeBatch>> batch;
        const auto task = fileprovider::Task::run([&] { batch.emplace(m_enumerator->analyzeChanges(events)); });
        EXPECT_TRUE(test::waitUntil([&] { return task->isFinished(); }));
        return *batch;
    }

    std::shared_ptr<fileprovider::DomainHost> m_host;
    std::shared_ptr<ItemEnumerator> m_enumerator;
};

TEST_F(ChangesTest, TheCurrentAnchorIsTheLatestEventOrNow)
{
    ServiceClient hanako(m_service, QStringLiteral("hanako"), false);
    ASSERT_EQ(hanako.rename(QStringLiteral("files"), QStringLiteral("202"), QStringLiteral("notes.md")), 200);
    log::ScopedLogCapture capture;
    const auto anchor = currentAnchor();
    ASSERT_TRUE(anchor);
    const auto request = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/events"));
    // Asking from 1970 with a limit of one gives just the latest event, because the feed sends the
    // newest first.
    EXPECT_EQ(request->queryValue(QStringLiteral("since")), QStringLiteral("1970-01-01T00:00:00.000Z"));
    EXPECT_EQ(request->queryValue(QStringLiteral("limit")), QStringLiteral("1"));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] Get latest event from cloud")));
    // The service stamps the rename itself, so the anchor can only be compared with the present
    // roughly: within ten seconds, in either direction.
    EXPECT_LE(std::llabs(ItemEnumerator::anchorDate(*anchor).msecsTo(QDateTime::currentDateTimeUtc())), 10000);

    // Right after it, nothing has happened: the same anchor comes back, and nothing else.
    const auto observer = changesSince(*anchor);
    EXPECT_EQ(observer->calls, QStringList{QStringLiteral("finish")});
    EXPECT_EQ(observer->anchor, anchor);
    EXPECT_FALSE(observer->moreComing);
    const QDateTime since = QDateTime::fromString(m_service.log().last(QStringLiteral("GET"), QStringLiteral("/events"))->queryValue(QStringLiteral("since")), Qt::ISODateWithMs);
    // The feed is asked from one millisecond after the anchor, so the event the anchor was taken
    // from does not come back. An anchor of 09:00:00.123 asks since 09:00:00.124.
    EXPECT_EQ(ItemEnumerator::anchorDate(*anchor).msecsTo(since), 1);

    // The feed cannot be read: no anchor.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).respondWith(500));
    EXPECT_FALSE(currentAnchor());
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] currentSyncAnchor() ")));
}

TEST_F(ChangesTest, AnEmptyFeedAnchorsAtTheCurrentTime)
{
    m_service.state().update([](QJsonObject &data) { data.insert(QStringLiteral("events"), QJsonArray()); });
    auto clock = std::make_shared<test::ManualClock>(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 5), Qt::UTC));
    // With the time held still, the fallback anchor can be compared exactly. The 5 ms in it also
    // show that the anchor and the logged date keep their milliseconds.
    Clock::setShared(clock);
    log::ScopedLogCapture capture;
    const auto anchor = currentAnchor();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(ItemEnumerator::anchorDate(*anchor), clock->now());
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] No events in cloud")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] Anchor: 2024-06-01T12:00:00.005Z")));
}

TEST_F(ChangesTest, ChangesMadeElsewhereAreReportedAndTheUsersOwnAppChangesSkipped)
{
    // Taken before the changes below, so that each of them lies after the anchor.
    const SyncAnchor start = *currentAnchor();
    std::atomic<bool> looked{false};
    // Looks the item up once to bring it into the cache. Without that, its absence from the cache
    // at the end of the test would prove nothing.
    m_host->item(ItemIdentifier(QStringLiteral("203")), [&](const fileprovider::ItemPtr &, const std::optional<Error> &) { looked = true; });
    ASSERT_TRUE(test::waitUntil([&] { return looked.load(); }));
    ASSERT_TRUE(provider::FerrowItemCache::shared().object(QStringLiteral("203")));
    ServiceClient web(m_service, m_service.demoLogin(), false);
    ServiceClient app(m_service, m_service.demoLogin(), true);
    ServiceClient otherApp(m_service, QStringLiteral("hanako"), true);
    // Four events that differ in author and access: 202 by the user on the web is reported, 203 by
    // the user through the app is skipped, 301 by another user through the app is reported, and
    // the trashed folder 104 becomes a deletion.
    ASSERT_EQ(web.rename(QStringLiteral("files"), QStringLiteral("202"), QStringLiteral("renamed-on-the-web.md")), 200);
    ASSERT_EQ(app.rename(QStringLiteral("files"), QStringLiteral("203"), QStringLiteral("renamed-by-me.mp4")), 200);
    ASSERT_EQ(otherApp.rename(QStringLiteral("files"), QStringLiteral("301"), QStringLiteral("renamed-by-hanako.csv")), 200);
    ASSERT_EQ(web.trash(QStringLiteral("folders"), QStringLiteral("104")), 204);

    // Counted after the lookup that filled the cache, so a further request for 203 could only come
    // from the enumeration, which must not ask for an item it skips.
    const int lookedUp = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/203"));
    log::ScopedLogCapture capture;
    const auto observer = changesSince(start);
    // Deletions are told before updates, each kind in one call, and finish comes last.
    EXPECT_EQ(observer->calls, (QStringList{QStringLiteral("delete"), QStringLiteral("update"), QStringLiteral("finish")}));
    EXPECT_EQ(observer->deletedIdentifiers(), QStringList{QStringLiteral("104")});
    // Updates keep the feed's order, newest first: 301 was renamed after 202 and so precedes it.
    EXPECT_EQ(observer->updatedIdentifiers(), (QStringList{QStringLiteral("301"), QStringLiteral("202")}));
    EXPECT_EQ(test::namesOf(observer->updated).last(), QStringLiteral("renamed-on-the-web.md"));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] 👺 Ignore event: rename")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] Notify 1 deletion")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] Notify 2 updates")));
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/203")), lookedUp);
    // The trashed folder is searched for in the trash by the path it had.
    EXPECT_EQ(m_service.log().last(QStringLiteral("GET"), QStringLiteral("/trash/items"))->queryValue(QStringLiteral("path")),
              QStringLiteral("/Drafts"));

    // The new anchor is the last event's; the item cache follows the batch (on the enumeration's
    // task, right after the system heard of it).
    ASSERT_TRUE(observer->anchor);
    EXPECT_GT(ItemEnumerator::anchorDate(*observer->anchor), ItemEnumerator::anchorDate(start));
    EXPECT_TRUE(test::waitUntil([] {
        const auto cached = provider::FerrowItemCache::shared().object(QStringLiteral("202"));
        return cached && cached->filename() == QStringLiteral("renamed-on-the-web.md");
    }));
    // The item the user changed through the suite's programs (maybe on another machine) is asked
    // of the service when next needed, not taken as it was.
    EXPECT_TRUE(test::waitUntil([] { return !provider::FerrowItemCache::shared().object(QStringLiteral("203")); }));
    // Read from the new anchor, none of the four events returns, not even the one that was
    // skipped.
    EXPECT_EQ(changesSince(*observer->anchor)->calls, QStringList{QStringLiteral("finish")});
}

TEST_F(ChangesTest, AFailedItemRequestKeepsTheAnchorAndTheNextEnumerationReportsTheChange)
{
    const SyncAnchor start = *currentAnchor();
    ServiceClient web(m_service, QStringLiteral("hanako"), false);
    ASSERT_EQ(web.rename(QStringLiteral("files"), QStringLiteral("202"), QStringLiteral("a.md")), 200);
    ASSERT_EQ(web.rename(QStringLiteral("files"), QStringLiteral("301"), QStringLiteral("b.csv")), 200);
    // Only the request for 202 fails; 301 can still be fetched. This shows what one failed item
    // does to the rest of its batch.
    const int fault = m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/202")).respondWith(500));
    log::ScopedLogCapture capture;
    const auto failed = changesSince(start);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(common::RailsError::status(*failed->error), 500);
    // The batch is told as a whole or not at all: 301 is not reported alone, and no new anchor is
    // given. Otherwise a later read would start after the change of 202 and lose it.
    EXPECT_FALSE(failed->calls.contains(QStringLiteral("update")));
    EXPECT_FALSE(failed->anchor);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] analyzeChanges(from:) ")));

    m_service.faults().remove(fault);
    // Starts from the same old anchor, as a caller that was given no new one must, and now gets
    // both changes.
    const auto retried = changesSince(start);
    EXPECT_EQ(retried->updatedIdentifiers().size(), 2);
    EXPECT_TRUE(retried->updatedIdentifiers().contains(QStringLiteral("202")));

    // An item the service no longer has is reported deleted.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/items/301")).respondWith(404));
    // Unlike the 500 above, a 404 does not fail the enumeration. It turns the update of 301 into a
    // deletion, and 202 is still reported beside it.
    const auto gone = changesSince(start);
    EXPECT_EQ(gone->deletedIdentifiers(), QStringList{QStringLiteral("301")});
    EXPECT_EQ(gone->updatedIdentifiers(), QStringList{QStringLiteral("202")});
}

TEST_F(ChangesTest, ABatchSkipsIncompleteEventsAndLetsDeletionsWin)
{
    // A copy changes its destination, not its source: the batch below reports 203 and leaves out
    // 201.
    KVTEvent copy = event(KVTEventActionType::copy, "copy", QStringLiteral("201"), QStringLiteral("/Design Review/Meetings"), 5);
    copy.copyDestination = KVTEvent::ItemReference{std::nullopt, QStringLiteral("203"), std::nullopt};
    KVTEvent copyWithoutInode = event(KVTEventActionType::copy, "copy", QStringLiteral("201"), std::nullopt, 6);
    // The destination is present but empty, which is a different case from an event with no
    // destination. It must be logged and skipped.
    copyWithoutInode.copyDestination = KVTEvent::ItemReference{};
    KVTEvent ownApp = event(KVTEventActionType::rename, "rename", QStringLiteral("301"), std::nullopt, 9, /*userID*/ 1);
    ownApp.access = QStringLiteral("app");
    // The user's own change again, but made on the web, so it is reported: the author alone does
    // not make an event skippable.
    KVTEvent ownWeb = event(KVTEventActionType::modify, "modify", QStringLiteral("403"), std::nullopt, 1, 1);

    // Newest first, as the feed sends them.
    const std::vector<KVTEvent> events{
        ownApp,
        event(KVTEventActionType::trash, "trash", std::nullopt, std::nullopt, 8),
        event(KVTEventActionType::move, "move", std::nullopt, QStringLiteral("/x"), 7),
        copyWithoutInode,
        copy,
        event(KVTEventActionType::rename, "rename", QStringLiteral("202"), std::nullopt, 4),
        event(KVTEventActionType::rename, "rename", QStringLiteral("202"), std::nullopt, 3),
        event(KVTEventActionType::unknown, "update_tags", QStringLiteral("999"), std::nullopt, 2),
        ownWeb,
    };
    // 999 is said deleted by the trash search of another event: only its deletion is reported.
    KVTEvent trashed = event(KVTEventActionType::trash, "trash", QStringLiteral("999"), QStringLiteral("/gone"), 0);
    std::vector<KVTEvent> all = events;
    // At second 0 it is older than the rest, so appending it keeps the list newest first.
    all.push_back(trashed);
    // Answers a trash search with item 999, whatever path is asked for, as no such item needs to
    // exist in the service.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/trash/items"))
                               .respondWithJson(200, QJsonObject{{QStringLiteral("id"), QStringLiteral("999")}}));
    log::ScopedLogCapture capture;
    const auto batch = analyze(all);
    ASSERT_TRUE(batch.ok()) << batch.error().debugDescription().toStdString();
    // One line for each kind of event passed over: a trash without a path, a move without an
    // inode, a copy whose destination has no inode, and the user's own rename through the app.
    // None of them fails the batch.
    for (const char *line : {"👺 The .trash action does not contain a path", "👺 Some action does not contain a inode",
                             "👺 The .copy action does not contain a inode", "👺 Ignore event: rename"})
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemEnumerator] ") + QString::fromUtf8(line))) << line;
    EXPECT_EQ(batch->deleted, std::vector<ItemIdentifier>{ItemIdentifier(QStringLiteral("999"))});
    QStringList updated;
    for (const auto &item : batch->updated)
        updated.append(item->itemIdentifier().rawValue());
    // In event order: 203 from the copy at second 5, 202 from the renames at 4 and 3, which count
    // once, and 403 at 1. The unknown action on 999 would be an update too, but the deletion wins.
    EXPECT_EQ(updated, (QStringList{QStringLiteral("203"), QStringLiteral("202"), QStringLiteral("403")}));
    // The user's own change is named, for whoever must know that something changed.
    EXPECT_EQ(batch->passedOver, std::vector<ItemIdentifier>{ItemIdentifier(QStringLiteral("301"))});
    // Two events for 202 lead to one request, and 999 is not asked for, since its deletion is
    // already known.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/202")), 1);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/999")), 0);
    // The anchor is the latest event's, whatever the order they came in.
    EXPECT_EQ(ItemEnumerator::anchorDate(batch->anchor), ownApp.performedAt);
    // The newest event is the user's own at second 9, which is passed over but still sets the
    // anchor. Reversing the list shows that the times are compared, instead of the first event
    // being taken.
    std::vector<KVTEvent> oldestFirst(events.rbegin(), events.rend());
    EXPECT_EQ(ItemEnumerator::anchorDate(analyze(oldestFirst)->anchor), ownApp.performedAt);
}

TEST_F(ChangesTest, AFeedLongerThanAPageIsReadAPageAtATimeAndEachItemToldOnce)
{
    const SyncAnchor start = *currentAnchor();
    ServiceClient web(m_service, m_service.demoLogin(), false);
    ServiceClient app(m_service, m_service.demoLogin(), true);
    // 250 changes of three items, the user's own through the suite's programs among them.
    for (int n = 0; n < 250; ++n) {
        // Of 250 renames, the 50 with n divisible by 5 are the user's own on 203. The others go to
        // 202 for odd n and to 301 for even n, so the last one, 249, names 202 "web-249.md".
        if (n % 5 == 0)
            ASSERT_EQ(app.rename(QStringLiteral("files"), QStringLiteral("203"), QStringLiteral("mine-%1.mp4").arg(n)), 200);
        else
            ASSERT_EQ(web.rename(QStringLiteral("files"), n % 2 ? QStringLiteral("202") : QStringLiteral("301"), QStringLiteral("web-%1.md").arg(n)), 200);
    }
    // Getting the start anchor has already read the feed, so the requests of the enumeration are
    // counted from here.
    const int feedsBefore = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/events"));
    const int itemsBefore = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/.*"));

    const auto observer = changesSince(start);
    ASSERT_FALSE(observer->error) << observer->error->debugDescription().toStdString();
    QStringList updated = observer->updatedIdentifiers();
    updated.sort();
    EXPECT_EQ(updated, (QStringList{QStringLiteral("202"), QStringLiteral("301")}));
    // The item is told with the name it has now, not with one of the many names it had in between.
    EXPECT_EQ(test::namesOf(observer->updated).filter(QStringLiteral("web-249")).size(), 1);
    // Each item asked for once, at the page that told of it first.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/items/.*")) - itemsBefore, 2);

    // Three pages of at most a hundred, newest first, each asked for once the one before was told.
    std::vector<dev::LoggedRequest> feeds;
    // Collects the feed requests in the order they were sent; the ones before index feedsBefore
    // belong to the earlier anchor request.
    for (const dev::LoggedRequest &request : m_service.log().entries()) {
        if (request.method == QLatin1String("GET") && request.path == QLatin1String("/events"))
            feeds.push_back(request);
    }
    // 250 events make pages of 100, 100 and 50. The short third page ends the reading: there is no
    // request with offset 300.
    ASSERT_EQ(int(feeds.size()) - feedsBefore, 3);
    for (int n = 0; n < 3; ++n) {
        const dev::LoggedRequest &page = feeds[size_t(feedsBefore + n)];
        EXPECT_EQ(page.queryValue(QStringLiteral("offset")), QString::number(n * 100));
        EXPECT_EQ(page.queryValue(QStringLiteral("limit")), QStringLiteral("100"));
    }

    // The anchor is the newest event's: nothing is left after it.
    ASSERT_TRUE(observer->anchor);
    EXPECT_EQ(changesSince(*observer->anchor)->calls, QStringList{QStringLiteral("finish")});
}

// The host hands the changes on a page at a time when asked to (the mount after a burst of
// uploads): each page's as it comes, before the next page is read, recorded by then; together
// they are what the whole read gives, and the read's end gives only the anchor.
TEST_F(ChangesTest, TheHostTellsEachPageOfChangesAsItComes)
{
    using fileprovider::DomainHost;
    const SyncAnchor start = *currentAnchor();
    ServiceClient web(m_service, m_service.demoLogin(), false);
    ServiceClient app(m_service, m_service.demoLogin(), true);
    // Two pages, newest first: the item 202 changed last, on the newest page only; 301 and the
    // user's own 203 on the older one only.
    for (int n = 0; n < 150; ++n) {
        // The first 50 renames alternate between 301 for even n and the user's own 203 for odd n.
        // The 100 that follow all go to 202 and exactly fill the newest page, which leaves the
        // first 50 for the second.
        if (n < 50)
            ASSERT_EQ(n % 2 ? app.rename(QStringLiteral("files"), QStringLiteral("203"), QStringLiteral("mine-%1.mp4").arg(n))
                            : web.rename(QStringLiteral("files"), QStringLiteral("301"), QStringLiteral("web-%1.md").arg(n)),
                      200);
        else
            ASSERT_EQ(web.rename(QStringLiteral("files"), QStringLiteral("202"), QStringLiteral("last-%1.md").arg(n)), 200);
    }
    // Reads the changes since the start anchor once and returns what the final callback delivers.
    // The two lists are touched only when reading by page, so the other read may pass null for
    // them.
    const auto read = [&](bool byPage, std::vector<DomainHost::Changes> *told, std::vector<int> *pagesRead) {
        // Guards what the callbacks share with the waiting test, since they may run on another
        // thread.
        std::mutex mutex;
        std::optional<DomainHost::Changes> whole;
        std::optional<Error> error;
        const int feedsBefore = m_service.log().count(QStringLiteral("GET"), QStringLiteral("/events"));
        // Left empty unless reading by page; an empty callback makes the host gather the changes
        // and hand them over at the end.
        DomainHost::ChangesToldCallback toldOne;
        if (byPage) {
            toldOne = [&](const DomainHost::Changes &changes) {
                std::lock_guard lock(mutex);
                told->push_back(changes);
                // Notes how many feed requests had been sent when this page was told. A 1 for the
                // first page proves that the second had not yet been asked for.
                pagesRead->push_back(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/events")) - feedsBefore);
                // Recorded as told by the time it is told.
                for (const auto &item : changes.updated) {
                    const auto recorded = m_host->manager()->recordedItem(item->itemIdentifier());
                    EXPECT_TRUE(recorded && recorded->filename() == item->filename()) << item->filename().toStdString();
                }
            };
        }
        m_host->changes(
            ItemIdentifier::workingSet(), start,
            [&](const DomainHost::Changes &changes, const std::optional<Error> &failure) {
                std::lock_guard lock(mutex);
                whole = changes;
                error = failure;
            },
            toldOne);
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return whole.has_value();
        }));
        std::lock_guard lock(mutex);
        EXPECT_FALSE(error);
        return whole.value_or(DomainHost::Changes());
    };
    // Turns a list of identifiers or of items into sorted raw identifiers, so that lists can be
    // compared whatever their order. Duplicates stay, so the number of entries is compared as
    // well. The branch is chosen at compile time because the two element types are read through
    // different members.
    const auto identifiers = [](const auto &list) {
        QStringList raw;
        for (const auto &one : list) {
            if constexpr (std::is_same_v<std::decay_t<decltype(one)>, ItemIdentifier>)
                raw.append(one.rawValue());
            else
                raw.append(one->itemIdentifier().rawValue());
        }
        raw.sort();
        return raw;
    };

    std::vector<DomainHost::Changes> told;
    std::vector<int> pagesRead;
    const DomainHost::Changes end = read(true, &told, &pagesRead);
    // The same read from the same anchor, with no change made in between, so the two ways of
    // telling must agree.
    const DomainHost::Changes gathered = read(false, nullptr, nullptr);
    EXPECT_EQ(identifiers(gathered.updated), (QStringList{QStringLiteral("202"), QStringLiteral("301")}));
    // The user's own 25 renames of 203 each leave an entry, so the duplicates go before the
    // comparison with a single identifier.
    QStringList passedOverOnce = identifiers(gathered.passedOver); // (once an event)
    passedOverOnce.removeDuplicates();
    EXPECT_EQ(passedOverOnce, QStringList{QStringLiteral("203")});
    EXPECT_TRUE(end.updated.empty());
    EXPECT_TRUE(end.deleted.empty());
    EXPECT_TRUE(end.passedOver.empty());
    // Telling page by page must not alter the anchor, or the next read would repeat changes or
    // miss some.
    EXPECT_EQ(end.anchor, gathered.anchor);
    std::vector<fileprovider::ItemPtr> updated;
    std::vector<ItemIdentifier> deleted;
    std::vector<ItemIdentifier> passedOver;
    for (const DomainHost::Changes &changes : told) {
        // The host must not call back for a page that has nothing to tell.
        EXPECT_FALSE(changes.updated.empty() && changes.deleted.empty() && changes.passedOver.empty());
        updated.insert(updated.end(), changes.updated.begin(), changes.updated.end());
        deleted.insert(deleted.end(), changes.deleted.begin(), changes.deleted.end());
        passedOver.insert(passedOver.end(), changes.passedOver.begin(), changes.passedOver.end());
    }
    EXPECT_EQ(identifiers(updated), identifiers(gathered.updated));
    EXPECT_EQ(identifiers(deleted), identifiers(gathered.deleted));
    // Here the repeated entries count: the pages together must name 203 as often as the whole read
    // does.
    EXPECT_EQ(identifiers(passedOver), identifiers(gathered.passedOver));
    // The newest page's change was told before the older page was read.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(identifiers(told.front().updated), QStringList{QStringLiteral("202")});
    EXPECT_EQ(pagesRead.front(), 1);
    EXPECT_EQ(pagesRead.back(), 2);
}
