#pragma once

#include <QDateTime>
#include <QStyledItemDelegate>

namespace ferrow {

class SearchResultsModel;
class SearchThumbnails;

// Paints one search result row: the thumbnail (or the folder picture), the name without its
// extension with the term's words highlighted, the extension badge, the parent path (also
// highlighted) and "size - age". A row's content is worked out only when the row is painted.
// Names and paths are drawn as plain text with formats: service text is never markup.
class SearchResultItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 64;
    static constexpr int ThumbnailSize = 44;

    SearchResultItemDelegate(const SearchResultsModel &model, SearchThumbnails &thumbnails, QObject *parent = nullptr);

    // The moment ages are told against; none: the clock at painting.
    void setNow(const QDateTime &now) { m_now = now; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const SearchResultsModel &m_model;
    SearchThumbnails &m_thumbnails;
    QDateTime m_now;
};

} // namespace ferrow
