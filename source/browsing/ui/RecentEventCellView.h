#pragma once

#include "browsing/recent-events/RecentEventRowContent.h"
#include "browsing/thumbnails/SharedImageCache.h"

#include "model/MCSEvent.h"

#include "core/NotificationCenter.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace ferrow {

class AttributedTextView;

// One row of the recent events list: the item's thumbnail, the event's sentence (with its
// paths as tooltip), the project and the time. A row whose event can be opened shows the arrow
// cursor, any other the not-allowed cursor.
//
// The thumbnail comes from the image cache, or on a miss from the thumbnail queue; the row takes
// it when the queue announces the row's item. Announcements for other items are ignored, so a
// reused row never shows its previous event's picture.
class RecentEventCellView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 80;

    explicit RecentEventCellView(QWidget *parent = nullptr);
    ~RecentEventCellView() override;

    const std::optional<MCSEvent> &event() const { return m_event; }
    void setEvent(const std::optional<MCSEvent> &event) { m_event = event; }
    // Shows the event (set it first); nothing without one. (Not QWidget::update(), which only
    // repaints.)
    void updateEvent();

    // The selection's colours: the whole sentence in the highlighted text colour.
    void setEmphasized(bool emphasized);

    void setImageCache(std::shared_ptr<SharedImageCache> cache) { m_cache = std::move(cache); }

    // What the row shows, for tests and screenshots.
    QString eventText() const;
    QString eventToolTip() const;
    QString projectText() const;
    QString dateText() const;
    // "thumbnail_placeholder", "file", "folder" or "thumbnail".
    const QString &pictureName() const { return m_pictureName; }

private:
    void updateEventText();
    void loadThumbnail();
    void showPicture(const QString &name);
    void showThumbnail(const QImage &image);
    void thumbnailDidLoad(const Notification &notification);

    std::optional<MCSEvent> m_event;
    bool m_emphasized = false;
    std::shared_ptr<SharedImageCache> m_cache;
    QLabel *m_thumbnail;
    AttributedTextView *m_eventLabel;
    QLabel *m_projectLabel;
    QLabel *m_dateLabel;
    QString m_pictureName;
    ObserverToken m_observer;
};

} // namespace ferrow
