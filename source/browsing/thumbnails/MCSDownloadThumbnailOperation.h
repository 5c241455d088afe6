#pragma once

#include "browsing/thumbnails/SharedImageCache.h"

#include "core/Operation.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// One thumbnail download for a list row: fetches the item's thumbnail from the service, decodes
// it on the queue's worker, stores it in the image cache under the row's key and then posts
// "com.brindlecove.Ferrow.DownloadThumbnailOperationDidSuccess" (user info "item_id",
// "cache_key") on the main thread. Rows listen for that notice and take the picture from the
// cache. A failed request, or bytes that are no picture, leave the cache alone and post nothing.
//
// The worker waits for the answer, so the operation holds one of its queue's slots from the
// request until the answer (or its cancellation). Cancelling aborts the network reply of every
// download of the item's thumbnail and frees the slot at once.
class MCSDownloadThumbnailOperation : public Operation
{
public:
    // Parameters as the service client takes them: "extension", "max_width", "max_height",
    // "pixel_ratio", "style" (text values; missing ones take the client's defaults).
    MCSDownloadThumbnailOperation(QString itemID, QJsonObject parameters, QString cacheKey,
                                  std::shared_ptr<SharedImageCache> cache = SharedImageCache::shared());
    MCSDownloadThumbnailOperation(QString itemID, QJsonObject parameters, QString cacheKey,
                                  std::shared_ptr<SharedImageCache> cache, kvt::KVTRestClient &client);
    ~MCSDownloadThumbnailOperation() override;

    const QString &itemID() const { return m_itemID; }
    const QJsonObject &parameters() const { return m_parameters; }
    const QString &cacheKey() const { return m_cacheKey; }

    // The notification's name and its user-info keys.
    static const QString DidSuccessNotification;
    static const QString ItemIDKey;   // "item_id"
    static const QString CacheKeyKey; // "cache_key"

protected:
    void main() override;
    void cancelled() override;

private:
    struct Reply;

    const QString m_itemID;
    const QJsonObject m_parameters;
    const QString m_cacheKey;
    const std::shared_ptr<SharedImageCache> m_cache;
    kvt::KVTRestClient &m_client;
    const std::shared_ptr<Reply> m_reply;
};

} // namespace ferrow
