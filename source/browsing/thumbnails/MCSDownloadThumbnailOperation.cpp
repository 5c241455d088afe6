#include "browsing/thumbnails/MCSDownloadThumbnailOperation.h"

#include "support/AppNotification.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"

#include <condition_variable>
#include <mutex>
#include <optional>

FERROW_LOG_TAG("MCSDownloadThumbnailOperation");

namespace ferrow {

const QString MCSDownloadThumbnailOperation::DidSuccessNotification = AppNotification::downloadThumbnailOperationDidSuccess();
const QString MCSDownloadThumbnailOperation::ItemIDKey = QStringLiteral("item_id");
const QString MCSDownloadThumbnailOperation::CacheKeyKey = QStringLiteral("cache_key");

// What the request answered, handed from the client's thread to the waiting worker. Shared with
// the request's callbacks, which may run after the operation was cancelled and has gone.
struct MCSDownloadThumbnailOperation::Reply
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool cancelled = false;
    bool sent = false;
    std::optional<QByteArray> data;
    std::optional<Error> error;
};

MCSDownloadThumbnailOperation::MCSDownloadThumbnailOperation(QString itemID, QJsonObject parameters, QString cacheKey,
                                                             std::shared_ptr<SharedImageCache> cache)
    : MCSDownloadThumbnailOperation(std::move(itemID), std::move(parameters), std::move(cacheKey), std::move(cache),
                                    kvt::KVTRestClient::sharedClient())
{
}

MCSDownloadThumbnailOperation::MCSDownloadThumbnailOperation(QString itemID, QJsonObject parameters, QString cacheKey,
                                                             std::shared_ptr<SharedImageCache> cache,
                                                             kvt::KVTRestClient &client)
    : m_itemID(std::move(itemID))
    , m_parameters(std::move(parameters))
    , m_cacheKey(std::move(cacheKey))
    , m_cache(std::move(cache))
    , m_client(client)
    , m_reply(std::make_shared<Reply>())
{
    setName(QStringLiteral("thumbnail ") + m_itemID);
}

MCSDownloadThumbnailOperation::~MCSDownloadThumbnailOperation() = default;

void MCSDownloadThumbnailOperation::main()
{
    if (isCancelled())
        return;
    const std::shared_ptr<Reply> reply = m_reply;
    {
        std::lock_guard lock(reply->mutex);
        if (reply->cancelled)
            return;
        reply->sent = true;
    }
    const auto answer = [reply](std::optional<QByteArray> data, std::optional<Error> error) {
        std::lock_guard lock(reply->mutex);
        if (reply->done)
            return;
        reply->done = true;
        reply->data = std::move(data);
        reply->error = std::move(error);
        reply->answered.notify_all();
    };
    m_client.fileThumbnailWithItemID(
        m_itemID, m_parameters, [answer](const QByteArray &data) { answer(data, std::nullopt); },
        [answer](const Error &error) { answer(std::nullopt, error); });

    std::optional<QByteArray> data;
    {
        std::unique_lock lock(reply->mutex);
        reply->answered.wait(lock, [&] { return reply->done || reply->cancelled; });
        if (reply->cancelled)
            return;
        if (reply->error) {
            TLOG_ERROR(QStringLiteral("Error | ") + reply->error->debugDescription());
            return;
        }
        data = std::move(reply->data);
    }
    if (!data || data->isEmpty() || isCancelled())
        return;
    const QImage image = QImage::fromData(*data);
    if (image.isNull()) {
        TLOG_DEBUG(QStringLiteral("the answer for %1 is no picture").arg(m_itemID));
        return;
    }
    m_cache->storeImage(image, m_cacheKey);
    const QVariantMap userInfo{{ItemIDKey, m_itemID}, {CacheKeyKey, m_cacheKey}};
    dispatchMain([userInfo] { NotificationCenter::defaultCenter().post(DidSuccessNotification, nullptr, userInfo); });
}

void MCSDownloadThumbnailOperation::cancelled()
{
    bool sent = false;
    {
        std::lock_guard lock(m_reply->mutex);
        m_reply->cancelled = true;
        sent = m_reply->sent && !m_reply->done;
        m_reply->answered.notify_all();
    }
    // Only a request on its way has a reply to abort.
    if (sent)
        m_client.cancelDownloadThumbnailTaskWithObjectID(m_itemID);
}

} // namespace ferrow
