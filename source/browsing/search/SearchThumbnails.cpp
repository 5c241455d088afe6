#include "browsing/search/SearchThumbnails.h"

#include "browsing/recent-events/RecentEventRowContent.h"
#include "browsing/search/SearchResultRowContent.h"
#include "browsing/thumbnails/MCSDownloadThumbnailOperationManager.h"

namespace ferrow {

SearchThumbnails::SearchThumbnails(std::shared_ptr<SharedImageCache> cache, MCSDownloadThumbnailOperationManager *queue,
                                   QObject *parent)
    : QObject(parent)
    , m_cache(std::move(cache))
    , m_queue(queue)
{
    m_observer = NotificationCenter::defaultCenter().addObserver(
        MCSDownloadThumbnailOperation::DidSuccessNotification, this,
        [this](const Notification &notification) { downloadDidSucceed(notification); },
        NotificationCenter::Delivery::ContextThread);
}

SearchThumbnails::~SearchThumbnails()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
    cancelAll();
}

MCSDownloadThumbnailOperationManager &SearchThumbnails::queue() const
{
    return m_queue ? *m_queue : MCSDownloadThumbnailOperationManager::shared();
}

QImage SearchThumbnails::thumbnail(const MCSItem &item)
{
    if (!item.identifier() || SearchResultRowContent::showsFolder(item))
        return {};
    const QString key = searchThumbnailCacheKey(item);
    // Painting reads memory only; the disk is read once per key, when it is first asked for.
    if (QImage image = m_cache->imageFromMemoryForKey(key); !image.isNull())
        return image;
    const QString &itemID = *item.identifier();
    if (m_pending.contains(itemID) || m_missing.contains(key))
        return {};
    if (QImage image = m_cache->imageForKey(key); !image.isNull())
        return image;
    m_pending.insert(itemID, key);
    queue().addOperation(std::make_shared<MCSDownloadThumbnailOperation>(itemID, RecentEventRowContent::thumbnailParameters(),
                                                                         key, m_cache));
    return {};
}

void SearchThumbnails::keepOnly(const QSet<QString> &itemIDs)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (itemIDs.contains(it.key())) {
            ++it;
            continue;
        }
        queue().cancelOperationWithItemID(it.key());
        it = m_pending.erase(it);
    }
}

void SearchThumbnails::cancelAll()
{
    keepOnly({});
}

QSet<QString> SearchThumbnails::pendingItemIDs() const
{
    return QSet<QString>(m_pending.keyBegin(), m_pending.keyEnd());
}

void SearchThumbnails::downloadDidSucceed(const Notification &notification)
{
    // Matched by key: an arrival for an item this list no longer asks for is ignored.
    const QVariant itemID = notification.userInfo.value(MCSDownloadThumbnailOperation::ItemIDKey);
    const QVariant cacheKey = notification.userInfo.value(MCSDownloadThumbnailOperation::CacheKeyKey);
    if (cacheKey.typeId() != QMetaType::QString || itemID.typeId() != QMetaType::QString)
        return;
    const auto pending = m_pending.constFind(itemID.toString());
    if (pending == m_pending.constEnd() || *pending != cacheKey.toString())
        return;
    m_pending.erase(pending);
    if (m_cache->imageFromMemoryForKey(cacheKey.toString()).isNull() && m_cache->imageForKey(cacheKey.toString()).isNull()) {
        m_missing.insert(cacheKey.toString());
        return;
    }
    Q_EMIT thumbnailArrived(cacheKey.toString());
}

} // namespace ferrow
