#pragma once

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QTableWidget;

namespace ferrow {

class CommentMessageTableCellView;
class CommentWindowModel;
class Popover;
class ReplyCommentPopoverViewController;
class DeleteCommentPopoverViewController;

// The comment window's middle pane: the threads in a one-column table whose row heights come
// from the messages alone, with a loading view and an empty view laid over it, and the reply and
// delete popovers next to a row's buttons. It shows the window's model and hands the user's
// decisions back to it; it never talks to the service.
class CommentMessagesViewController : public QWidget
{
    Q_OBJECT

public:
    explicit CommentMessagesViewController(CommentWindowModel &model, QWidget *parent = nullptr);
    ~CommentMessagesViewController() override;

    QTableWidget *tableView() const { return m_tableView; }
    CommentMessageTableCellView *cellAt(int row) const;
    QWidget *loadingView() const { return m_loadingView; }
    QWidget *emptyView() const { return m_emptyView; }

    // Rebuilds every row from the model, then scrolls `rowToReveal` into view.
    void reloadData(std::optional<int> rowToReveal);
    // The loading and empty views as the model's placeholder says.
    void updatePlaceholderViews();

    void showReplyCommentPopover(CommentMessageTableCellView *cell);
    void showDeleteCommentPopover(CommentMessageTableCellView *cell);
    Popover *replyCommentPopover() const;
    Popover *deleteCommentPopover() const;
    ReplyCommentPopoverViewController *replyContent() const;
    DeleteCommentPopoverViewController *deleteContent() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void recalculateVisibleRowHeights();
    // Tells the model about rows that came into view (an unread comment is marked read when it
    // shows); a row that leaves the view and comes back is told again.
    void reportVisibleRows();
    std::pair<int, int> visibleRows() const;
    int heightOfRow(int row) const;

    CommentWindowModel &m_model;
    QTableWidget *m_tableView = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_emptyView = nullptr;
    QPointer<Popover> m_replyCommentPopover;
    QPointer<Popover> m_deleteCommentPopover;
    QSet<int> m_displayedRows;
};

} // namespace ferrow
