#pragma once

#include "browsing/thumbnails/SharedImageCache.h"

#include "model/MCSItem.h"

#include "core/NotificationCenter.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace ferrow {

class MCSDownloadThumbnailOperationManager;

// The thumbnails of the search result rows, fetched only for rows that are painted. A row asks
// for its item's picture each time it paints; the first ask of an item not in the cache queues
// its download, and an arrival for a requested key is announced so the list repaints. Rows that
// scrolled away give their downloads up (keepOnly), so a long list never keeps downloads for
// rows nobody sees. Main thread.
class SearchThumbnails : public QObject
{
    Q_OBJECT

public:
    explicit SearchThumbnails(std::shared_ptr<SharedImageCache> cache = SharedImageCache::shared(),
                              MCSDownloadThumbnailOperationManager *queue = nullptr, QObject *parent = nullptr);
    ~SearchThumbnails() override;

    // The item's picture when the cache has it; otherwise a null image, and its download is
    // queued unless it already was. Folders have no thumbnail.
    QImage thumbnail(const MCSItem &item);

    // Cancels the downloads of every requested item but these (identifiers).
    void keepOnly(const QSet<QString> &itemIDs);
    // Cancels every download this list asked for.
    void cancelAll();

    // Items whose download was asked and not yet cancelled or arrived.
    QSet<QString> pendingItemIDs() const;

Q_SIGNALS:
    // The picture under `cacheKey` has arrived in the cache.
    void thumbnailArrived(const QString &cacheKey);

private:
    MCSDownloadThumbnailOperationManager &queue() const;
    void downloadDidSucceed(const Notification &notification);

    std::shared_ptr<SharedImageCache> m_cache;
    MCSDownloadThumbnailOperationManager *m_queue;
    QHash<QString, QString> m_pending; // item identifier -> cache key
    QSet<QString> m_missing;           // keys that were asked and found in neither cache nor answer
    ObserverToken m_observer;
};

} // namespace ferrow
