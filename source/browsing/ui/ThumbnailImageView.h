#pragma once

#include "browsing/thumbnails/SharedImageCache.h"

#include <QLabel>
#include <QString>

#include <memory>

namespace ferrow {

// Shows the thumbnail of one service item (item summaries, metadata and comment headers, search
// results). The owner sets `itemID`, calls updateView(), and cancelDownload() when it is done
// with the view (destroying the view cancels too).
//
// A thumbnail is fetched once at `size` × `size` (pixel ratio 2) and kept in the image cache
// under "thumb_<itemID>_<size>", where every view of the same item and size finds it. Decoding
// runs off the main thread. An answer arriving for an item the view no longer shows is cached
// but not shown.
class ThumbnailImageView : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString itemID READ itemID WRITE setItemID)

public:
    static constexpr int DefaultSize = 50;

    explicit ThumbnailImageView(QWidget *parent = nullptr);
    ~ThumbnailImageView() override;

    const QString &itemID() const { return m_itemID; }
    // Only stores the identifier; call updateView() afterwards.
    void setItemID(const QString &itemID) { m_itemID = itemID; }
    int size() const { return m_size; }

    // "thumb_<itemID>_<size>"; empty without an item.
    QString cacheKey() const;

    // Shows the current item's thumbnail: cleared without an item, at once from the cache, or
    // after the download (the current picture stays meanwhile).
    Q_INVOKABLE void updateView();
    // Aborts the running downloads of the current item's thumbnail.
    Q_INVOKABLE void cancelDownload();

    // The picture shown; null when none.
    QImage image() const { return m_image; }

    // The cache the view reads and fills (the shared one unless set).
    void setImageCache(std::shared_ptr<SharedImageCache> cache) { m_cache = std::move(cache); }

Q_SIGNALS:
    // A downloaded thumbnail was shown.
    void imageDidLoad(const QString &itemID);

private:
    void show(const QImage &image);

    QString m_itemID;
    const int m_size = DefaultSize;
    QImage m_image;
    std::shared_ptr<SharedImageCache> m_cache;
};

} // namespace ferrow
