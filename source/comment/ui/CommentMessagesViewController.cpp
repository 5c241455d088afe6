/*
 * Turns the model's arranged comments into table rows and keeps the row heights, and the model's
 * knowledge of what is on screen, up to date. reloadData builds one cell per comment; scrolling
 * and resizing then measure the visible rows again and report newly shown ones through
 * willDisplay. A click on a cell's button arrives as a signal carrying the cell and opens a
 * popover, whose outcome goes to the model's reply or requestDelete. Row numbers index
 * arrangedComments directly, so the table must be reloaded whenever that list changes.
 */
#include "comment/ui/CommentMessagesViewController.h"

#include "comment/CommentWindowModel.h"
#include "comment/list/CommentCellContent.h"
#include "comment/list/CommentRowHeight.h"
#include "comment/ui/CommentMessageTableCellView.h"
#include "comment/ui/DeleteCommentPopoverViewController.h"
#include "comment/ui/ReplyCommentPopoverViewController.h"

#include "browsing/ui/Popover.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

FERROW_LOG_TAG("CommentMessagesViewController");

namespace ferrow {

namespace {

const QSize ReplyPopoverSize(300, 120);
const QSize DeletePopoverSize(200, 64);

} // namespace

CommentMessagesViewController::CommentMessagesViewController(CommentWindowModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new QTableWidget(this);
    m_tableView->setColumnCount(1);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->setShowGrid(false);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setFrameShape(QFrame::NoFrame);
    // Rows differ in height, so the table scrolls by pixels; scrolling by item would jump a whole
    // row at a time.
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_tableView);

    // Laid over the whole pane while shown.
    m_loadingView = new QWidget(this);
    m_loadingView->setAutoFillBackground(true);
    auto *loading = new QVBoxLayout(m_loadingView);
    loading->addStretch();
    auto *spinner = new QProgressBar(m_loadingView);
    // Equal minimum and maximum turn the bar into a busy indicator, since no progress value is
    // ever set on it.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *loadingLabel = new QLabel(L10n::commentWindowMessagesLabelLoading(), m_loadingView);
    loading->addWidget(loadingLabel, 0, Qt::AlignHCenter);
    loading->addStretch();
    m_loadingView->hide();

    m_emptyView = new QWidget(this);
    m_emptyView->setAutoFillBackground(true);
    auto *empty = new QVBoxLayout(m_emptyView);
    auto *emptyLabel = new QLabel(L10n::commentWindowMessagesLabelEmpty(), m_emptyView);
    emptyLabel->setObjectName(QStringLiteral("emptyLabel"));
    empty->addWidget(emptyLabel, 0, Qt::AlignCenter);
    m_emptyView->hide();

    // Heights are corrected before the report: a changed height moves the rows below it and so can
    // change which rows are in view.
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        recalculateVisibleRowHeights();
        reportVisibleRows();
    });
}

// The popovers are children of the top-level window, not of this pane, and their handlers capture
// this pane, so they must go with it. If the window has already destroyed them, the QPointers are
// null and the deletes do nothing.
CommentMessagesViewController::~CommentMessagesViewController()
{
    delete m_replyCommentPopover.data();
    delete m_deleteCommentPopover.data();
}

// Null when the row is out of range or holds no cell.
CommentMessageTableCellView *CommentMessagesViewController::cellAt(int row) const
{
    return qobject_cast<CommentMessageTableCellView *>(m_tableView->cellWidget(row, 0));
}

// Rows are rebuilt rather than updated, so cell pointers obtained before the call must not be kept
// across it.
void CommentMessagesViewController::reloadData(std::optional<int> rowToReveal)
{
    const std::vector<MCSComment> &comments = m_model.arrangedComments();
    m_tableView->clearContents();
    m_tableView->setRowCount(static_cast<int>(comments.size()));
    const MCSUsersManager &users = *MCSUsersManager::sharedManager();
    for (int row = 0; row < m_tableView->rowCount(); ++row) {
        const MCSComment &comment = comments[static_cast<size_t>(row)];
        auto *cell = new CommentMessageTableCellView;
        cell->setComment(comment, CommentCellContent::make(comment, m_model.needsToShowGroupIcon(),
                                                           m_model.needsToShowHonorific(), users));
        // The row decides at the moment the pointer enters, from the model's state then.
        cell->shouldShowReplyButton = [this, row] { return m_model.showsReplyButton(row); };
        // The captured number matches the model only while the list keeps its order; the next
        // reload replaces the cells together with their numbers.
        cell->shouldShowTrashButton = [this, row] { return m_model.showsTrashButton(row); };
        connect(cell, &CommentMessageTableCellView::replyButtonTapped, this, &CommentMessagesViewController::showReplyCommentPopover);
        connect(cell, &CommentMessageTableCellView::trashButtonTapped, this, &CommentMessagesViewController::showDeleteCommentPopover);
        m_tableView->setCellWidget(row, 0, cell);
        m_tableView->setRowHeight(row, heightOfRow(row));
    }
    // The old numbers may now stand for other comments. Forgetting them makes the report below
    // tell the model about each visible row afresh.
    m_displayedRows.clear();
    updatePlaceholderViews();
    reportVisibleRows();
    if (rowToReveal && *rowToReveal < m_tableView->rowCount()) {
        const int row = *rowToReveal;
        // After the table has laid out its new rows.
        ferrow::dispatchTo(m_tableView, [table = m_tableView, row] {
            // The row count is read again here because another reload may have run before this
            // call does. The last row scrolls to the very bottom, and a row that no longer exists
            // is ignored.
            if (row == table->rowCount() - 1)
                table->scrollToBottom();
            else if (row < table->rowCount())
                table->scrollTo(table->model()->index(row, 0));
        });
        // Reports once more from the event loop, for rows whose place was not yet settled when the
        // direct report above ran.
        QTimer::singleShot(0, this, &CommentMessagesViewController::reportVisibleRows);
    }
}

// The viewport's width is an input, so a height holds only for the current pane width. A row
// outside the model's list gets the minimum height, and a comment without a message is measured as
// empty text.
int CommentMessagesViewController::heightOfRow(int row) const
{
    const std::vector<MCSComment> &comments = m_model.arrangedComments();
    if (row < 0 || static_cast<size_t>(row) >= comments.size())
        return CommentRowHeight::MinimumRowHeight;
    const MCSComment &comment = comments[static_cast<size_t>(row)];
    return CommentRowHeight::rowHeight(comment.message().value_or(QString()), m_tableView->viewport()->width(),
                                       comment.isChild());
}

// Gives the first and last visible row, both inclusive. With no row at the top edge it gives {0,
// -1}, which makes the callers' loops run zero times.
std::pair<int, int> CommentMessagesViewController::visibleRows() const
{
    const int first = m_tableView->rowAt(0);
    if (first < 0)
        return {0, -1};
    // rowAt answers -1 below the last row. With three rows of 60 pixels in a viewport of 400,
    // rowAt(399) is -1, so last becomes 2.
    int last = m_tableView->rowAt(m_tableView->viewport()->height() - 1);
    if (last < 0)
        last = m_tableView->rowCount() - 1;
    return {first, last};
}

// Compares the rows in view with those of the previous report and passes on just the difference.
// If rows 2 to 4 were shown and 3 to 5 are now, only row 5 goes to willDisplay, and the remembered
// set becomes 3 to 5.
void CommentMessagesViewController::reportVisibleRows()
{
    const auto [first, last] = visibleRows();
    const std::vector<MCSComment> &comments = m_model.arrangedComments();
    QSet<int> shown;
    // The bound on the list's size guards the index should the table hold more rows than the
    // model.
    for (int row = first; row <= last && static_cast<size_t>(row) < comments.size(); ++row) {
        shown.insert(row);
        if (!m_displayedRows.contains(row))
            m_model.willDisplay(comments[static_cast<size_t>(row)]);
    }
    m_displayedRows = shown;
}

// Only visible rows are measured, which keeps a resize cheap in a long list. Rows out of view keep
// their former height until scrolling brings them in and the scroll handler calls this again.
void CommentMessagesViewController::recalculateVisibleRowHeights()
{
    const auto [first, last] = visibleRows();
    for (int row = first; row <= last; ++row) {
        const int height = heightOfRow(row);
        // Setting a height makes the table lay out again, so unchanged rows are left alone.
        if (m_tableView->rowHeight(row) != height)
            m_tableView->setRowHeight(row, height);
    }
}

// The model names one placeholder at a time, so at most one of the two views shows. Neither is in
// the layout: each must be sized to the pane by hand and raised above the table.
void CommentMessagesViewController::updatePlaceholderViews()
{
    const CommentWindowModel::Placeholder placeholder = m_model.placeholder();
    m_loadingView->setVisible(placeholder == CommentWindowModel::Placeholder::loading);
    m_emptyView->setVisible(placeholder == CommentWindowModel::Placeholder::empty);
    m_loadingView->setGeometry(rect());
    m_emptyView->setGeometry(rect());
    m_loadingView->raise();
    m_emptyView->raise();
}

void CommentMessagesViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_loadingView->setGeometry(rect());
    m_emptyView->setGeometry(rect());
    // A new width can wrap messages differently, and a new height can uncover rows, hence both the
    // measuring and the report.
    recalculateVisibleRowHeights();
    reportVisibleRows();
}

Popover *CommentMessagesViewController::replyCommentPopover() const
{
    return m_replyCommentPopover;
}

Popover *CommentMessagesViewController::deleteCommentPopover() const
{
    return m_deleteCommentPopover;
}

// Null until a reply popover has been opened, or when its content is of another type.
ReplyCommentPopoverViewController *CommentMessagesViewController::replyContent() const
{
    return m_replyCommentPopover ? qobject_cast<ReplyCommentPopoverViewController *>(m_replyCommentPopover->contentViewController())
                                 : nullptr;
}

DeleteCommentPopoverViewController *CommentMessagesViewController::deleteContent() const
{
    return m_deleteCommentPopover ? qobject_cast<DeleteCommentPopoverViewController *>(m_deleteCommentPopover->contentViewController())
                                  : nullptr;
}

// One popover is kept and reused for all rows, while its content is made new each time, so text
// typed for one comment never turns up under another. A popover destroyed along with its window
// leaves the QPointer null and is created again.
void CommentMessagesViewController::showReplyCommentPopover(CommentMessageTableCellView *cell)
{
    if (!m_replyCommentPopover)
        m_replyCommentPopover = new Popover(window());
    if (m_replyCommentPopover->isShown())
        m_replyCommentPopover->performClose();
    // The model's answer is returned unchanged: a text is shown as the error and keeps the popover
    // open, while none leads to didReply, which closes it.
    auto *content = new ReplyCommentPopoverViewController(cell->comment(), [this](const MCSComment &comment, const QString &text) {
        TLOG_DEBUG(QStringLiteral("reply to comment ") + QString::number(longLongValue(comment.identifier())));
        return m_model.reply(comment, text);
    });
    connect(content, &ReplyCommentPopoverViewController::didReply, m_replyCommentPopover.data(), &Popover::performClose);
    m_replyCommentPopover->setContentViewController(content);
    m_replyCommentPopover->setContentSize(ReplyPopoverSize);
    m_replyCommentPopover->showRelativeTo(cell->replyButton());
    content->textField()->setFocus();
}

void CommentMessagesViewController::showDeleteCommentPopover(CommentMessageTableCellView *cell)
{
    if (!m_deleteCommentPopover)
        m_deleteCommentPopover = new Popover(window());
    if (m_deleteCommentPopover->isShown())
        m_deleteCommentPopover->performClose();
    auto *content = new DeleteCommentPopoverViewController(cell->comment());
    connect(content, &DeleteCommentPopoverViewController::didSelectOK, this, [this, content] {
        // The comment is copied out before the popover closes, so that requestDelete does not
        // depend on the content still being there.
        const MCSComment comment = content->comment();
        m_deleteCommentPopover->performClose();
        m_model.requestDelete(comment);
    });
    connect(content, &DeleteCommentPopoverViewController::didSelectCancel, m_deleteCommentPopover.data(), &Popover::performClose);
    m_deleteCommentPopover->setContentViewController(content);
    m_deleteCommentPopover->setContentSize(DeletePopoverSize);
    m_deleteCommentPopover->showRelativeTo(cell->trashButton());
}

} // namespace ferrow
