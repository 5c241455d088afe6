/*
 * Paints a search result row by hand: the style's background panel, a picture at the left, then up
 * to three lines of text beside it. paint looks up the item by row number in the model, turns it
 * into a SearchResultRowContent and sends each text line through drawHighlighted, whose returned
 * width places the badge. The delegate holds only references to the model and the thumbnails, so
 * both must exist whenever a row is painted.
 */
#include "browsing/ui/SearchResultItemDelegate.h"

#include "browsing/search/SearchResultRowContent.h"
#include "browsing/search/SearchResultsModel.h"
#include "browsing/search/SearchThumbnails.h"
#include "browsing/ui/BrowsingImages.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace ferrow {

namespace {

const QColor FindHighlightColor(0xff, 0xe5, 0x6b);

// Draws `text` on one line at `origin` (top left), clipped to `width`, its highlighted stretches
// on the find colour; answers the width the text took.
qreal drawHighlighted(QPainter *painter, const QPointF &origin, qreal width, const QString &text,
                      const std::vector<TextHighlight> &highlights, const QFont &font, const QColor &color)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const TextHighlight &highlight : highlights) {
        QTextLayout::FormatRange range;
        range.start = highlight.start;
        range.length = highlight.length;
        range.format.setBackground(FindHighlightColor);
        // Black whatever `color` is, as the text colour of a selected row may be too light for
        // this background.
        range.format.setForeground(QColor(Qt::black));
        formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    // The line gets no width of its own, so a long text runs on and is cut by the clip below,
    // without wrapping or an ellipsis.
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout.endLayout();
    painter->save();
    painter->setClipRect(QRectF(origin, QSizeF(width, line.isValid() ? line.height() : 0)), Qt::IntersectClip);
    painter->setPen(color);
    layout.draw(painter, origin);
    painter->restore();
    return line.isValid() ? std::min(line.naturalTextWidth(), width) : 0;
}

} // namespace

SearchResultItemDelegate::SearchResultItemDelegate(const SearchResultsModel &model, SearchThumbnails &thumbnails, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_thumbnails(thumbnails)
{
}

QSize SearchResultItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    // The height is the same for each row, which the list relies on with its uniform item sizes;
    // 400 stands in for the width when the option has no rectangle yet.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 400, RowHeight);
}

void SearchResultItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const MCSItem *item = m_model.itemAt(index.row());
    if (!item)
        return;
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are emptied because the content is painted by hand below; the style draws only
    // the panel, such as the selection.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor primary = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::PlaceholderText);

    const SearchResultRowContent content = SearchResultRowContent::forItem(
        *item, m_model.words(), m_now.isValid() ? m_now : QDateTime::currentDateTimeUtc());
    const QRect rect = option.rect;
    const int margin = 10;

    // Thumbnail, or the folder picture, or the file picture until the thumbnail is there.
    const QRect pictureRect(rect.left() + margin, rect.top() + (rect.height() - ThumbnailSize) / 2, ThumbnailSize, ThumbnailSize);
    QImage picture;
    if (content.isFolder)
        picture = BrowsingImages::image(QStringLiteral("folder"), ThumbnailSize);
    else if (picture = m_thumbnails.thumbnail(*item); picture.isNull())
        picture = BrowsingImages::image(QStringLiteral("file"), ThumbnailSize);
    if (!picture.isNull()) {
        // A picture of 88 by 44 becomes 44 by 22 and sits 11 pixels below the top of the square;
        // smaller pictures are enlarged to fit.
        const QSize fitted = picture.size().scaled(pictureRect.size(), Qt::KeepAspectRatio);
        const QRect target(pictureRect.left() + (pictureRect.width() - fitted.width()) / 2,
                           pictureRect.top() + (pictureRect.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, picture);
        painter->restore();
    }

    // right() is the last pixel inside, so in a row 400 wide starting at 0 the picture covers 10
    // to 53, the text starts at 65 and has 399 - 10 - 65 = 324 pixels.
    const int textLeft = pictureRect.right() + margin + 2;
    const int textWidth = std::max(0, rect.right() - margin - textLeft);
    QFont nameFont = option.font;
    nameFont.setBold(true);
    QFont smallFont = option.font;
    // A font sized in pixels reports a point size of -1, and the floor of 7 then applies.
    smallFont.setPointSizeF(std::max(7.0, option.font.pointSizeF() - 1));
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);
    const int lineGap = 2;
    // Room for three lines is kept even when the last is empty, so the name does not move between
    // rows. With font heights of 16 and 14 the block is 16 + 2 * 16 = 48, which puts the lines at
    // 8, 26 and 42 in a row of 64.
    const int blockHeight = nameMetrics.height() + 2 * (smallMetrics.height() + lineGap);
    int y = rect.top() + (rect.height() - blockHeight) / 2;

    // Name, then the extension badge right after it.
    const QFontMetrics badgeMetrics(smallFont);
    const int badgePadding = 8;
    const int badgeWidth = content.extension.isEmpty() ? 0 : badgeMetrics.horizontalAdvance(content.extension) + badgePadding;
    // The name gives way to the badge: of 324 pixels, a badge of 30 and the gap of 6 leave it 288,
    // so a long name is cut before it can push the badge out of the row.
    const qreal nameWidth = drawHighlighted(painter, QPointF(textLeft, y), std::max(0, textWidth - badgeWidth - 6),
                                            content.baseName, content.nameHighlights, nameFont, primary);
    if (badgeWidth > 0) {
        const QRectF badge(textLeft + nameWidth + 6, y + (nameMetrics.height() - badgeMetrics.height() - 2) / 2.0, badgeWidth,
                           badgeMetrics.height() + 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(badge, 4, 4);
        painter->fillPath(path, selected ? palette.color(QPalette::HighlightedText) : QColor(0x6d, 0x7b, 0x8f));
        painter->setPen(selected ? palette.color(QPalette::Highlight) : QColor(Qt::white));
        painter->setFont(smallFont);
        painter->drawText(badge, Qt::AlignCenter, content.extension);
        painter->restore();
    }
    y += nameMetrics.height() + lineGap;

    drawHighlighted(painter, QPointF(textLeft, y), textWidth, content.parentPath, content.pathHighlights, smallFont, secondary);
    y += smallMetrics.height() + lineGap;

    if (!content.sizeAndAge.isEmpty())
        drawHighlighted(painter, QPointF(textLeft, y), textWidth, content.sizeAndAge, {}, smallFont, secondary);
}

} // namespace ferrow
