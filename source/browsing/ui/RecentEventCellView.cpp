/*
 * Draws one recent event as a picture, a coloured sentence and a footer, and swaps in the real
 * thumbnail when it is ready. The caller sets the event and then calls updateEvent(), which fills
 * the labels and picks the picture. On a cache miss the row queues a download and keeps a file
 * icon. The success notification carries only an item ID and a cache key, so the image itself
 * travels through m_cache, which the row and the download must share.
 */
#include "browsing/ui/RecentEventCellView.h"

#include "browsing/recent-events/MCSEventAdditions.h"
#include "browsing/recent-events/RecentEventMessageBuilder.h"
#include "browsing/thumbnails/MCSDownloadThumbnailOperationManager.h"
#include "browsing/ui/AttributedTextView.h"
#include "browsing/ui/BrowsingImages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace ferrow {

namespace {

constexpr int ThumbnailSize = 50;

} // namespace

RecentEventCellView::RecentEventCellView(QWidget *parent)
    : QWidget(parent)
    , m_cache(SharedImageCache::shared())
    , m_thumbnail(new QLabel(this))
    , m_eventLabel(new AttributedTextView(this))
    , m_projectLabel(new QLabel(this))
    , m_dateLabel(new QLabel(this))
{
    // Of the 80 pixels, the margins take 8 above and 8 below, leaving 64 for the 50-pixel
    // thumbnail and the text beside it.
    setFixedHeight(RowHeight);
    m_thumbnail->setFixedSize(ThumbnailSize, ThumbnailSize);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    // A QLabel guesses the format by default, so a project name containing markup would be
    // rendered as rich text; plain text shows it literally.
    m_projectLabel->setTextFormat(Qt::PlainText);
    m_dateLabel->setTextFormat(Qt::PlainText);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_projectLabel->setFont(small);
    m_dateLabel->setFont(small);
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addWidget(m_projectLabel, 1);
    footer->addWidget(m_dateLabel);
    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(4);
    text->addWidget(m_eventLabel, 1);
    text->addLayout(footer);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    layout->addWidget(m_thumbnail, 0, Qt::AlignTop);
    layout->addLayout(text, 1);

    // The handler changes widgets, so it is delivered on this row's thread. Each row hears of
    // every finished download, and thumbnailDidLoad() picks out its own.
    m_observer = NotificationCenter::defaultCenter().addObserver(
        MCSDownloadThumbnailOperation::DidSuccessNotification, this,
        [this](const Notification &notification) { thumbnailDidLoad(notification); },
        NotificationCenter::Delivery::ContextThread);
}

RecentEventCellView::~RecentEventCellView()
{
    // The handler captures a bare this, so it must not outlive the row.
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

// The sentence's colours are stored in its parts, so it has to be rebuilt, while the two footer
// labels only need a new palette colour.
void RecentEventCellView::setEmphasized(bool emphasized)
{
    m_emphasized = emphasized;
    if (m_event)
        updateEventText();
    const QPalette::ColorRole role = emphasized ? QPalette::HighlightedText : QPalette::PlaceholderText;
    for (QLabel *label : {m_projectLabel, m_dateLabel}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, this->palette().color(role));
        label->setPalette(palette);
    }
}

void RecentEventCellView::updateEvent()
{
    if (!m_event)
        return;
    updateEventText();
    const RecentEventRowContent content(*m_event);
    m_projectLabel->setText(content.projectName());
    m_dateLabel->setText(content.dateText());
    setCursor(allowsActions(*m_event) ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    if (content.picture() == RecentEventRowContent::Picture::typeIconOnly)
        showPicture(content.typeIconName());
    else
        loadThumbnail();
}

// Needs an event, which both callers check for. Emphasized segments normally stand out against
// muted ones; in a selected row both colours become the highlighted text colour.
void RecentEventCellView::updateEventText()
{
    const RecentEventMessageBuilder builder(*m_event, m_emphasized);
    const QColor emphasizedColor = m_emphasized ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::WindowText);
    const QColor normalColor = m_emphasized ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::PlaceholderText);
    std::vector<AttributedTextView::Part> parts;
    for (const auto &segment : builder.message())
        parts.push_back({segment.text, segment.emphasized ? emphasizedColor : normalColor});
    QFont font = this->font();
    font.setPixelSize(13);
    m_eventLabel->setParts(parts, font);
    m_eventLabel->setToolTip(builder.tooltip());
}

void RecentEventCellView::showPicture(const QString &name)
{
    m_pictureName = name;
    m_thumbnail->setPixmap(QPixmap::fromImage(BrowsingImages::image(name, ThumbnailSize)));
}

void RecentEventCellView::showThumbnail(const QImage &image)
{
    m_pictureName = QStringLiteral("thumbnail");
    QPixmap pixmap = QPixmap::fromImage(image);
    // Scales the drawing by pixel ratio instead of resampling the image. A 200 x 100 image gets
    // 200 / 50 = 4 and is drawn at 50 x 25; a 40 x 30 one would get 0.8, is held at 1 and keeps
    // its size.
    pixmap.setDevicePixelRatio(std::max(1.0, qreal(std::max(image.width(), image.height())) / ThumbnailSize));
    m_thumbnail->setPixmap(pixmap);
}

void RecentEventCellView::loadThumbnail()
{
    showPicture(QStringLiteral("thumbnail_placeholder"));
    if (!m_event)
        return;
    const RecentEventRowContent content(*m_event);
    if (content.typeIconName() == QLatin1String("folder")) {
        showPicture(QStringLiteral("folder"));
        return;
    }
    showPicture(QStringLiteral("file"));
    const auto itemID = content.itemID();
    const auto key = content.thumbnailCacheKey();
    if (!itemID || !key)
        return;
    if (const QImage cached = m_cache->imageForKey(*key); !cached.isNull()) {
        showThumbnail(cached);
        return;
    }
    // The operation is given this row's cache, the one thumbnailDidLoad() reads, so
    // setImageCache() has to be called before updateEvent().
    MCSDownloadThumbnailOperationManager::shared().addOperation(std::make_shared<MCSDownloadThumbnailOperation>(
        *itemID, RecentEventRowContent::thumbnailParameters(), *key, m_cache));
}

void RecentEventCellView::thumbnailDidLoad(const Notification &notification)
{
    const QVariant itemID = notification.userInfo.value(MCSDownloadThumbnailOperation::ItemIDKey);
    const QVariant cacheKey = notification.userInfo.value(MCSDownloadThumbnailOperation::CacheKeyKey);
    if (itemID.typeId() != QMetaType::QString || cacheKey.typeId() != QMetaType::QString || !m_event)
        return;
    // Compares with the event the row holds now, not the one that queued the download. A row whose
    // event has no item ID never matches.
    if (RecentEventRowContent(*m_event).itemID() != itemID.toString())
        return;
    // If the cache has no image under the key, the file icon stays.
    if (const QImage image = m_cache->imageForKey(cacheKey.toString()); !image.isNull())
        showThumbnail(image);
}

QString RecentEventCellView::eventText() const
{
    return m_eventLabel->plainText();
}

QString RecentEventCellView::eventToolTip() const
{
    return m_eventLabel->toolTip();
}

QString RecentEventCellView::projectText() const
{
    return m_projectLabel->text();
}

QString RecentEventCellView::dateText() const
{
    return m_dateLabel->text();
}

} // namespace ferrow
