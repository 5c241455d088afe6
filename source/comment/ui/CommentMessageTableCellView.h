#pragma once

#include "comment/list/CommentCellContent.h"

#include "model/MCSComment.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace ferrow {

// One row of the comment list: the author's picture and name, the day and time, the message
// (selectable plain text, scrolling inside the row when it is longer than the row shows) and,
// while the pointer is over the row, Reply and Trash as the list allows at that moment. A
// top-level comment draws a line above itself, so that threads stand apart.
class CommentMessageTableCellView : public QWidget
{
    Q_OBJECT

public:
    explicit CommentMessageTableCellView(QWidget *parent = nullptr);

    void setComment(const MCSComment &comment, const CommentCellContent &content);
    const MCSComment &comment() const { return m_comment; }
    const CommentCellContent &content() const { return m_content; }

    // Asked when the pointer enters: whether Reply and Trash may show now.
    std::function<bool()> shouldShowReplyButton;
    std::function<bool()> shouldShowTrashButton;

    // The pointer entered (true) or left the row.
    void setHovered(bool hovered);
    bool isActionViewVisible() const;

    QPushButton *replyButton() const { return m_replyButton; }
    QToolButton *trashButton() const { return m_trashButton; }
    QPlainTextEdit *commentLabel() const { return m_commentLabel; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *dateLabel() const { return m_dateLabel; }
    QLabel *timeLabel() const { return m_timeLabel; }
    // The picture shown and the cache key it belongs to (empty: the placeholder).
    QImage picture() const { return m_picture; }
    const QString &pictureKey() const { return m_pictureKey; }

Q_SIGNALS:
    void replyButtonTapped(ferrow::CommentMessageTableCellView *cell);
    void trashButtonTapped(ferrow::CommentMessageTableCellView *cell);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPicture(const QImage &image);
    void pictureDidLoad(const QString &key);
    void layoutContent();
    void layoutName();

    MCSComment m_comment;
    CommentCellContent m_content;
    QLabel *m_pictureView = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_dateLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QPlainTextEdit *m_commentLabel = nullptr;
    QWidget *m_actionView = nullptr;
    QPushButton *m_replyButton = nullptr;
    QToolButton *m_trashButton = nullptr;
    QImage m_picture;
    QString m_pictureKey;
};

} // namespace ferrow
