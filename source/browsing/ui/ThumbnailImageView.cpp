/*
 * Shows one item's thumbnail, taken from the image cache or downloaded. updateView() tries the
 * cache first; otherwise the answer passes from the client's callback to a pool thread for
 * decoding and caching, then to the main thread for display. The item may change or the view may
 * go away in between, so the steps carry their own copies of the identifier, key and cache plus a
 * guarded pointer to the view.
 */
#include "browsing/ui/ThumbnailImageView.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/ThreadHandOver.h"

#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>

namespace ferrow {

ThumbnailImageView::ThumbnailImageView(QWidget *parent)
    : QLabel(parent)
    , m_cache(SharedImageCache::shared())
{
    setAlignment(Qt::AlignCenter);
    setScaledContents(false);
}

ThumbnailImageView::~ThumbnailImageView()
{
    cancelDownload();
}

QString ThumbnailImageView::cacheKey() const
{
    if (m_itemID.isEmpty())
        return {};
    // Item "42" at size 50 gives "thumb_42_50". Both values go into one arg() call, so a "%2"
    // inside an identifier is not replaced.
    return QStringLiteral("thumb_%1_%2").arg(m_itemID, QString::number(m_size));
}

void ThumbnailImageView::show(const QImage &image)
{
    m_image = image;
    if (image.isNull()) {
        clear();
        return;
    }
    // An image 100 pixels wide in a view of size 50 gets ratio 2 and is drawn 50 wide. One of 40
    // pixels would get 0.8, which is raised to 1, so small images are not enlarged.
    QPixmap pixmap = QPixmap::fromImage(image);
    // Fetched at pixel ratio 2: drawn at half its pixel size.
    pixmap.setDevicePixelRatio(std::max(1.0, qreal(image.width()) / m_size));
    setPixmap(pixmap);
}

void ThumbnailImageView::updateView()
{
    if (m_itemID.isEmpty()) {
        show(QImage());
        return;
    }
    const QString key = cacheKey();
    if (const QImage cached = m_cache->imageForKey(key); !cached.isNull()) {
        show(cached);
        return;
    }
    const QString itemID = m_itemID;
    const QString size = QString::number(m_size);
    const QJsonObject parameters{{QStringLiteral("extension"), QStringLiteral("jpg")},
                                 {QStringLiteral("max_width"), size},
                                 {QStringLiteral("max_height"), size},
                                 {QStringLiteral("pixel_ratio"), QStringLiteral("2")},
                                 {QStringLiteral("style"), QStringLiteral("normal")}};
    QPointer<ThumbnailImageView> self(this);
    const std::shared_ptr<SharedImageCache> cache = m_cache;
    kvt::KVTRestClient::sharedClient().fileThumbnailWithItemID(
        itemID, parameters,
        [self, cache, key, itemID](const QByteArray &data) {
            // An empty answer, or a view that is already gone, ends here without decoding or
            // caching.
            if (data.isEmpty() || !self)
                return;
            handover::startInPool(*QThreadPool::globalInstance(), [self, cache, key, itemID, data] {
                // QImage may be used off the main thread; the QPixmap is made later in show().
                const QImage image = QImage::fromData(data);
                if (image.isNull())
                    return;
                cache->storeImage(image, key);
                dispatchMain([self, image, itemID] {
                    // The view may show another item by now; that answer is not for it.
                    if (!self || self->m_itemID != itemID)
                        return;
                    self->show(image);
                    Q_EMIT self->imageDidLoad(itemID);
                });
            });
        },
        [](const Error &error) {
            // Cancelling is a normal end and is not logged. After a real error the current picture
            // stays.
            if (!error.isCancellation())
                LOG_ERROR(QStringLiteral("[fileThumbnailWithID] Error: ") + error.debugDescription());
        });
}

void ThumbnailImageView::cancelDownload()
{
    // The download is found by the current identifier, so cancel before setItemID() replaces it.
    if (!m_itemID.isEmpty())
        kvt::KVTRestClient::sharedClient().cancelDownloadThumbnailTaskWithObjectID(m_itemID);
}

} // namespace ferrow
