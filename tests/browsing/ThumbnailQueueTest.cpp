/*
 * Tests the way of a thumbnail from the service to the view: the image cache, the queue of
 * downloads, the client that sends the requests, and the view that shows the picture. The queue
 * tests share a fixture that can hold requests at a gate inside the service, so a download stays
 * in progress while the test counts, cancels or switches items. Opening the gate lets them all
 * end. Keys tie the parts together: a download stores its picture under the key by which the cache
 * is asked later.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/thumbnails/MCSDownloadThumbnailOperationManager.h"
#include "browsing/thumbnails/SharedImageCache.h"
#include "browsing/thumbnails/StringMD5.h"
#include "browsing/ui/ThumbnailImageView.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/NotificationCenter.h"

#include <QDir>
#include <QFileInfo>

#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

QImage picture(int width, int height, QColor colour = Qt::red)
{
    // Four bytes a pixel, so a 64 × 64 picture takes 64 · 64 · 4 = 16384 bytes, the size the cache
    // limit below is reckoned with.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(StringMD5Test, LowerCaseHexOfTheUtf8Bytes)
{
    EXPECT_EQ(stringMD5(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(stringMD5(QStringLiteral("The quick brown fox jumps over the lazy dog")),
              QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
    // Characters outside ASCII, where the digest depends on the encoding the bytes are taken from.
    EXPECT_EQ(stringMD5(QStringLiteral("資料")), QStringLiteral("d47e416e2d1d731823e077c4b1a4f815"));
}

TEST(SharedImageCacheTest, MemoryStaysUnderItsBoundAndDiskKeepsEverything)
{
    const QString folder = scratchDir(QStringLiteral("image-cache-bound"));
    // Room for two 64 × 64 pictures (16 KiB each) in memory.
    SharedImageCache cache(folder, 40 * 1024);
    // Five pictures come to 80 KiB against a limit of 40. Two take 32 KiB and a third would make
    // 48, so the older ones have to leave memory.
    for (int i = 0; i < 5; ++i)
        cache.storeImage(picture(64, 64), QStringLiteral("thumb_%1").arg(i));
    EXPECT_LE(cache.memoryCost(), cache.memoryLimit());
    // Memory is asked first, because imageForKey() further down puts what it reads from disk back
    // into memory and would hide the eviction.
    EXPECT_TRUE(cache.imageFromMemoryForKey(QStringLiteral("thumb_0")).isNull());
    EXPECT_FALSE(cache.imageFromMemoryForKey(QStringLiteral("thumb_4")).isNull());
    // Evicted from memory, still on disk, and back in memory after the read.
    EXPECT_EQ(cache.imageForKey(QStringLiteral("thumb_0")).size(), QSize(64, 64));
    EXPECT_FALSE(cache.imageFromMemoryForKey(QStringLiteral("thumb_0")).isNull());

    // A key is never a path: the file is named by its digest, inside the folder, private.
    const QString hostile = QStringLiteral("../../escape/%1").arg(QChar(0));
    // The key climbs out of the folder and holds a null character; used as a file name, it would
    // lead elsewhere or be cut short.
    cache.storeImage(picture(4, 4), hostile);
    const QFileInfo file(cache.diskPathForKey(hostile));
    EXPECT_EQ(file.absolutePath(), QDir(folder).absolutePath());
    EXPECT_TRUE(file.exists());
    // The mask keeps just the read rights of group and others, and nothing of them may remain.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    cache.removeAllObjects();
    // "thumb_4" was stored on disk as well, so a null picture shows that both places were emptied
    // and not memory alone.
    EXPECT_TRUE(cache.imageForKey(QStringLiteral("thumb_4")).isNull());
    EXPECT_EQ(cache.memoryCost(), 0);
    EXPECT_FALSE(QFileInfo::exists(cache.diskPathForKey(QStringLiteral("thumb_4"))));
}

TEST(SharedImageCacheTest, PicturesAndDownloadsEndWithTheAccount)
{
    auto cache = std::make_shared<SharedImageCache>(scratchDir(QStringLiteral("image-cache-account")));
    MCSUsersManager users;
    QObject context;
    SharedImageCache::emptyOnAccountChanges(cache, &users, &context);
    MCSDownloadThumbnailOperationManager manager;
    manager.cancelOnAccountChanges(&users);
    int accountChanges = 0;
    QObject::connect(&users, &MCSUsersManager::accountChanged, &context, [&] { ++accountChanges; });
    users.setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 20}, {QStringLiteral("login"), QStringLiteral("kaito")}}));
    // The first sign-in's change is delivered before anything of that account is stored.
    ASSERT_TRUE(waitUntil([&] { return accountChanges == 1; }));

    cache->storeImage(picture(8, 8), QStringLiteral("user_21"));
    // Suspended, the manager keeps the operation waiting, so it cannot finish before the account
    // changes.
    manager.setSuspended(true);
    const auto waiting = std::make_shared<MCSDownloadThumbnailOperation>(QStringLiteral("1102"), QJsonObject(), QStringLiteral("k"), cache);
    manager.addOperation(waiting);
    // Another user's id makes this a change of account: the stored picture must go, and the
    // waiting download must be cancelled although it never started.
    users.setMe(MCSUser(QJsonObject{{QStringLiteral("id"), 21}, {QStringLiteral("login"), QStringLiteral("aoi")}}));
    ASSERT_TRUE(waitUntil([&] { return cache->imageForKey(QStringLiteral("user_21")).isNull(); }));
    EXPECT_TRUE(waiting->isCancelled());
}

class ThumbnailQueueTest : public BrowsingTest
{
protected:
    void TearDown() override
    {
        // Held requests must end before the service can stop.
        m_gate.open();
        BrowsingTest::TearDown();
    }

    // Holds every thumbnail request until released, recording which item and which client
    // port each came from.
    void holdThumbnails()
    {
        devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/[^/]+/thumbnail\\..*"))
                                      .respondWith([this](const httplib::Request &request, httplib::Response &response) {
                                          {
                                              // Handlers run on threads of the service, so the map
                                              // needs the lock. The inner block gives it back
                                              // before the gate; a handler waiting there with the
                                              // lock would keep the others from arriving and block
                                              // portOf().
                                              std::lock_guard lock(m_mutex);
                                              const QString path = QString::fromStdString(request.path);
                                              // Split at "/", the path "/files/held/thumbnail.jpg"
                                              // gives an empty part, "files", "held" and the file
                                              // name, so part 2 is the item.
                                              m_ports.insert(path.section(QLatin1Char('/'), 2, 2), request.remote_port);
                                          }
                                          m_gate.wait();
                                          const QByteArray jpeg = sampleJpeg();
                                          response.set_content(jpeg.constData(), size_t(jpeg.size()), "image/jpeg");
                                      }));
    }

    std::optional<int> portOf(const QString &itemID)
    {
        std::lock_guard lock(m_mutex);
        // Empty until a request of the item has reached the service, so it also serves as the sign
        // of arrival.
        return m_ports.contains(itemID) ? std::optional<int>(m_ports.value(itemID)) : std::nullopt;
    }

    std::shared_ptr<MCSDownloadThumbnailOperation> operation(const QString &itemID)
    {
        // The key is built from the digest of the item's identifier; the tests repeat the same
        // formula when they look into the cache.
        return std::make_shared<MCSDownloadThumbnailOperation>(
            itemID, QJsonObject{{QStringLiteral("max_width"), QStringLiteral("50")}}, QStringLiteral("thumb_") + stringMD5(itemID),
            m_cache);
    }

    static int executing(const MCSDownloadThumbnailOperationManager &manager)
    {
        // Counts the operations that are running; those still waiting in the queue are left out.
        int count = 0;
        for (const auto &op : manager.operations())
            count += op->isExecuting() ? 1 : 0;
        return count;
    }

    std::mutex m_mutex;
    // Guarded by m_mutex, item to client port; a second request of the same item replaces the
    // first one's port.
    QHash<QString, int> m_ports;
    RequestGate m_gate;
};

TEST_F(ThumbnailQueueTest, TwentyFiveQueuedRunTenAtOnce)
{
    holdThumbnails();
    MCSDownloadThumbnailOperationManager manager;
    QStringList announced;
    NotificationCenter::defaultCenter().addObserver(MCSDownloadThumbnailOperation::DidSuccessNotification, &manager,
                                                    [&](const Notification &n) {
                                                        // The download runs elsewhere, but its notice has to
                                                        // arrive on the main thread, where the list can be
                                                        // changed without a lock.
                                                        EXPECT_TRUE(isMainThread());
                                                        announced.append(n.userInfo.value(QStringLiteral("item_id")).toString());
                                                    });
    int mostExecuting = 0;
    for (int i = 0; i < 25; ++i)
        manager.addOperation(operation(QStringLiteral("item%1").arg(i)));
    EXPECT_EQ(manager.operationCount(), 25);
    ASSERT_TRUE(waitUntil([&] {
        // Sampled at each turn of the wait, so a moment with more than ten running is likely to be
        // seen and not only the state at the end.
        mostExecuting = std::max(mostExecuting, executing(manager));
        return m_gate.waiting() > 0 && executing(manager) == 10;
    }));
    // An eleventh download that never starts has no event to wait on: a grace period shows it.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(executing(manager), 10);
    // Counted by the service, as a second view on the limit. It is an upper bound only, as a
    // running operation need not have its request at the gate yet.
    EXPECT_LE(m_gate.mostWaiting(), 10);

    m_gate.open();
    ASSERT_TRUE(waitUntil([&] {
        mostExecuting = std::max(mostExecuting, executing(manager));
        return manager.operationCount() == 0;
    }));
    EXPECT_EQ(mostExecuting, 10);
    EXPECT_LE(m_gate.mostWaiting(), 10);
    // Each item was asked for exactly once: nothing was lost in the queue and nothing sent again.
    EXPECT_EQ(m_gate.arrived(), 25);
    // Waited for separately, as the queue may be empty before the last notices are delivered.
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 25; }));
    EXPECT_FALSE(m_cache->imageForKey(QStringLiteral("thumb_") + stringMD5(QStringLiteral("item7"))).isNull());
}

TEST_F(ThumbnailQueueTest, CancellingAnItemClosesItsConnectionAndFreesItsSlot)
{
    holdThumbnails();
    MCSDownloadThumbnailOperationManager manager;
    const auto held = operation(QStringLiteral("held"));
    const auto other = operation(QStringLiteral("other"));
    manager.addOperation(held);
    // The request has reached the service, so there is an open connection whose closing can be
    // watched and whose port is known.
    ASSERT_TRUE(waitUntil([&] { return portOf(QStringLiteral("held")).has_value(); }));
    manager.addOperation(other);
    const int port = *portOf(QStringLiteral("held"));
    // The state is checked before the cancelling too, or the later change would prove nothing.
    EXPECT_EQ(serverConnectionState(devService().port(), port), 0x01);

    manager.cancelOperationWithItemID(QStringLiteral("held"));
    EXPECT_TRUE(held->isCancelled());
    EXPECT_FALSE(other->isCancelled());
    ASSERT_TRUE(waitUntil([&] { return held->isFinished(); }));
    // The client hung up: the service's end waits to close (or is gone already).
    ASSERT_TRUE(waitUntil([&] {
        const auto state = serverConnectionState(devService().port(), port);
        return !state || *state != 0x01;
    }));
    // The other item's download goes on and reaches the service.
    ASSERT_TRUE(waitUntil([&] { return portOf(QStringLiteral("other")).has_value(); }));
    // The cancelled operation has left the queue while the other is still held at the gate.
    EXPECT_EQ(manager.operationCount(), 1);

    m_gate.open();
    ASSERT_TRUE(waitUntil([&] { return manager.operationCount() == 0; }));
    // The gate did answer the cancelled request with a picture, yet nothing may be stored for it.
    EXPECT_TRUE(m_cache->imageForKey(QStringLiteral("thumb_") + stringMD5(QStringLiteral("held"))).isNull());
    EXPECT_FALSE(m_cache->imageForKey(QStringLiteral("thumb_") + stringMD5(QStringLiteral("other"))).isNull());
}

// Every download of the item is aborted, whatever its size; another item's is not.
TEST_F(ThumbnailQueueTest, CancellingReachesEveryDownloadOfTheItem)
{
    // One answered download first: the network manager, which downloads go through, then knows
    // how to reach the service and opens its further connections at once.
    bool warm = false;
    // Sent before holdThumbnails(), as it would otherwise wait at the gate. Success or failure
    // does not matter, so both set the flag.
    kvt::KVTRestClient::sharedClient().fileThumbnailWithItemID(QStringLiteral("11020"), QJsonObject{{QStringLiteral("max_width"), QStringLiteral("64")}},
                                                               [&](const QByteArray &) { warm = true; }, [&](const Error &) { warm = true; });
    ASSERT_TRUE(waitUntil([&] { return warm; }));
    holdThumbnails();
    struct Download
    {
        QString item;
        QString size;
        std::optional<Error> error;
        bool done = false;
    };
    // Two sizes of item 1102 and one of 11020, whose identifier begins with the same digits:
    // matching by prefix would cancel the third as well. The vector is shared with the callbacks,
    // so they stay valid even if the test ends early.
    const auto downloads = std::make_shared<std::vector<Download>>(std::vector<Download>{
        {QStringLiteral("1102"), QStringLiteral("50")}, {QStringLiteral("1102"), QStringLiteral("128")},
        {QStringLiteral("11020"), QStringLiteral("50")}});
    for (size_t i = 0; i < downloads->size(); ++i) {
        kvt::KVTRestClient::sharedClient().fileThumbnailWithItemID(
            (*downloads)[i].item, QJsonObject{{QStringLiteral("max_width"), (*downloads)[i].size}},
            [downloads, i](const QByteArray &) { (*downloads)[i].done = true; },
            [downloads, i](const Error &error) {
                (*downloads)[i].error = error;
                (*downloads)[i].done = true;
            });
    }
    // All three must be at the service first, so that the cancelling meets requests in progress.
    ASSERT_TRUE(waitUntil([&] { return m_gate.arrived() == 3; })) << m_gate.arrived() << " arrived";
    kvt::KVTRestClient::sharedClient().cancelDownloadThumbnailTaskWithObjectID(QStringLiteral("1102"));
    ASSERT_TRUE(waitUntil([&] { return (*downloads)[0].done && (*downloads)[1].done; }));
    // The failure callback has to run with an error marked as a cancellation, so that callers can
    // tell it from a real failure.
    for (size_t i : {0u, 1u})
        EXPECT_TRUE((*downloads)[i].error && (*downloads)[i].error->isCancellation());
    // The third download goes on: that it does not end has no event to wait on.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE((*downloads)[2].done);
    m_gate.open();
    ASSERT_TRUE(waitUntil([&] { return (*downloads)[2].done; }));
    EXPECT_FALSE((*downloads)[2].error);
}

TEST_F(ThumbnailQueueTest, NoPictureNoNotice)
{
    int notices = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(MCSDownloadThumbnailOperation::DidSuccessNotification, &context,
                                                    [&](const Notification &) { ++notices; });
    // One answer succeeds with bytes that are no picture, the other fails outright. Either way the
    // operation must leave the queue, or its slot would stay taken.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/1102/thumbnail\\..*")).respondWith(200, "not a picture", "image/jpeg"));
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/files/1103/thumbnail\\..*")).respondWith(500));
    MCSDownloadThumbnailOperationManager manager;
    for (const QString &item : {QStringLiteral("1102"), QStringLiteral("1103")})
        manager.addOperation(operation(item));
    ASSERT_TRUE(waitUntil([&] { return manager.operationCount() == 0; }));
    // A notice that never comes has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(m_cache->imageForKey(QStringLiteral("thumb_") + stringMD5(QStringLiteral("1102"))).isNull());
}

TEST_F(ThumbnailQueueTest, TheViewShowsItsOwnItemOnly)
{
    ThumbnailImageView view;
    view.setImageCache(m_cache);
    view.setItemID(QString());
    view.updateView();
    EXPECT_TRUE(view.image().isNull());

    // Cached: shown at once, nothing asked.
    m_cache->storeImage(picture(100, 100, Qt::blue), QStringLiteral("thumb_1003_50"));
    view.setItemID(QStringLiteral("1003"));
    EXPECT_EQ(view.cacheKey(), QStringLiteral("thumb_1003_50"));
    view.updateView();
    EXPECT_EQ(view.image().pixelColor(1, 1), QColor(Qt::blue));
    // Nothing was logged so far, so the picture came from the cache alone.
    EXPECT_EQ(devService().log().size(), 0);

    // An answer for an item the view no longer shows is cached, not shown.
    holdThumbnails();
    int loaded = 0;
    QObject::connect(&view, &ThumbnailImageView::imageDidLoad, [&] { ++loaded; });
    view.setItemID(QStringLiteral("1102"));
    view.updateView();
    ASSERT_TRUE(waitUntil([&] { return m_gate.waiting() == 1; }));
    // The view asks for a width of 50, the number that also ends its cache key, together with a
    // pixel ratio of 2.
    const auto request = devService().log().last(QStringLiteral("GET"), QStringLiteral("/files/1102/thumbnail.jpg"));
    EXPECT_EQ(request->queryValue(QStringLiteral("max_width")), QStringLiteral("50"));
    EXPECT_EQ(request->queryValue(QStringLiteral("pixel_ratio")), QStringLiteral("2"));
    // Switched back while the answer is still held, so it arrives when the view already belongs to
    // 1003.
    view.setItemID(QStringLiteral("1003"));
    view.updateView();
    m_gate.open();
    // The download is not thrown away with the switch: its picture is stored under its own key for
    // the next time.
    ASSERT_TRUE(waitUntil([&] { return !m_cache->imageForKey(QStringLiteral("thumb_1102_50")).isNull(); }));
    // The other item's picture never reaches the view: no event to wait on, a grace period shows it.
    spinFor(std::chrono::milliseconds(100));
    // Showing the cached picture of 1003 again does not count as a load either.
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(view.image().pixelColor(1, 1), QColor(Qt::blue));
}

} // namespace
