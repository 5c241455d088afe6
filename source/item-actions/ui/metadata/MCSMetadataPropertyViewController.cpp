/*
 * Shows a title over a scrolling stack of property rows and passes each row's edits on with the
 * row's index. setRows() is the one way in: it drops the old rows, builds and measures the new
 * ones, links their editors for Tab and then applies the edit permission. That permission is
 * remembered, so later setUIEnable() calls can narrow it but not widen it.
 */
#include "item-actions/ui/metadata/MCSMetadataPropertyViewController.h"

#include "item-actions/ui/metadata/MCSPropertyRowView.h"
#include "support/localization/L10n.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ferrow {

MCSMetadataPropertyViewController::MCSMetadataPropertyViewController(QWidget *parent)
    : QWidget(parent)
    , m_titleLabel(new QLabel(L10n::metadataPropertyLabelTitle(), this))
    , m_stack(new QWidget)
    , m_stackLayout(new QVBoxLayout(m_stack))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    layout->addWidget(m_titleLabel);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_stackLayout->setContentsMargins(0, 0, 4, 0);
    // The stretch stays the last entry of the stack and pushes the rows to the top; setRows()
    // inserts before it at count() - 1, which is 0 for the first row.
    m_stackLayout->addStretch();
    scroll->setWidget(m_stack);
    layout->addWidget(scroll, 1);
}

// Deletes the rows at once, not through the event loop, so it must not run inside a signal sent by
// one of them. The lists are cleared together because they all describe the same rows.
void MCSMetadataPropertyViewController::removeCurrentSubviews()
{
    for (MCSPropertyRowView *row : std::as_const(m_rowViews)) {
        m_stackLayout->removeWidget(row);
        delete row;
    }
    m_rowViews.clear();
    m_heights.clear();
    m_controls.clear();
}

void MCSMetadataPropertyViewController::setRows(const std::vector<MetadataPropertyRow> &rows, bool canEditMetadata)
{
    removeCurrentSubviews();
    m_canEditMetadata = canEditMetadata;
    QList<QWidget *> controls;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The index is captured by value in the connections below. It stays right because a
        // rebuild deletes the row, and its connections with it, before any index is given out
        // again.
        const int index = static_cast<int>(i);
        auto *view = new MCSPropertyRowView(rows[i], m_stack);
        const int height = MCSPropertyRowView::heightOfRow(rows[i], view->titleLabel()->font());
        view->setFixedHeight(height);
        view->setEditable(canEditMetadata);
        m_stackLayout->insertWidget(m_stackLayout->count() - 1, view);
        // A row added to a shown window would only appear on the event loop's next turn; until
        // then the focus chain passes over its editor.
        view->show();
        m_rowViews.append(view);
        m_heights.append(height);
        // A placeholder row has no control, so this list can be shorter than the rows and its
        // positions are not row indexes.
        if (view->controlView())
            controls.append(view->controlView());
        connect(view, &MCSPropertyRowView::textEdited, this, [this, index](const QString &text) { Q_EMIT textEdited(index, text); });
        connect(view, &MCSPropertyRowView::datePicked, this, [this, index](const QDate &day) { Q_EMIT datePicked(index, day); });
        connect(view, &MCSPropertyRowView::dateCleared, this, [this, index] { Q_EMIT dateCleared(index); });
    }
    // Tab walks the editors in order; focusNextPrevChild() brings it round from the last.
    for (qsizetype i = 0; i + 1 < controls.size(); ++i)
        QWidget::setTabOrder(controls[i], controls[i + 1]);
    m_controls = controls;
    setUIEnable(canEditMetadata);
}

void MCSMetadataPropertyViewController::setUIEnable(bool enable)
{
    for (MCSPropertyRowView *row : std::as_const(m_rowViews))
        row->setEditable(enable && m_canEditMetadata);
}

// Wraps the focus at the two ends of the list and leaves other moves to Qt. With usable editors A,
// B and C, Tab in C goes to A and Shift+Tab in A goes to C, while either key in B takes the base
// path. Disabled and hidden editors don't count: if C is disabled, B is the last.
bool MCSMetadataPropertyViewController::focusNextPrevChild(bool next)
{
    QWidget *focused = focusWidget();
    if (!m_controls.isEmpty() && focused) {
        QList<QWidget *> usable;
        for (QWidget *control : std::as_const(m_controls)) {
            if (control->isEnabled() && control->isVisible())
                usable.append(control);
        }
        if (!usable.isEmpty() && focused == (next ? usable.back() : usable.front())) {
            (next ? usable.front() : usable.back())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

int MCSMetadataPropertyViewController::heightOfRow(int index) const
{
    // An index outside the current rows gives 0, so callers may ask before any rows are set.
    return index >= 0 && index < m_heights.size() ? m_heights[index] : 0;
}

} // namespace ferrow
