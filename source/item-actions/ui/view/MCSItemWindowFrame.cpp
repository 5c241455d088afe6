/*
 * Builds a modal window with an item summary on top and, below it, a stack that shows either the
 * panes or a loading view. Call make first, then setPanes with a child of the placeholder, and
 * only then switch the loading view. The struct holds plain pointers, so copies of it refer to the
 * same widgets and destroying it deletes none of them.
 */
#include "item-actions/ui/view/MCSItemWindowFrame.h"

#include "item-actions/ui/view/MCSItemSummaryViewController.h"
#include "item-actions/ui/view/MCSItemsViewController.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "support/ui/PopoverPlacement.h"

#include <QFrame>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ferrow {

MCSItemWindowFrame MCSItemWindowFrame::make(const QString &title, const QSize &size)
{
    MCSItemWindowFrame frame;
    frame.window = new QWidget(nullptr, Qt::Window);
    frame.window->setWindowTitle(title);
    // Closing only hides the window. It has no parent either, so whoever holds the frame has to
    // delete it.
    frame.window->setAttribute(Qt::WA_DeleteOnClose, false);
    frame.window->setWindowModality(Qt::ApplicationModal);
    frame.window->resize(size);
    frame.layout = new QVBoxLayout(frame.window);

    frame.itemSummary = new MCSItemSummaryViewController(frame.window);
    frame.layout->addWidget(frame.itemSummary);
    auto *line = new QFrame(frame.window);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    frame.layout->addWidget(line);

    frame.placeholder = new QWidget(frame.window);
    frame.stack = new QStackedLayout(frame.placeholder);
    frame.stack->setContentsMargins(0, 0, 0, 0);
    frame.loadingView = new MCSLoadingView(frame.placeholder);
    return frame;
}

void MCSItemWindowFrame::setPanes(QWidget *panes)
{
    this->panes = panes;
    // A stacked layout makes the first widget added its current one, so the panes must go in
    // before the loading view.
    stack->addWidget(panes);
    stack->addWidget(loadingView);
    layout->addWidget(placeholder, 1);
}

void MCSItemWindowFrame::showLoadingView(bool shown)
{
    stack->setCurrentWidget(shown ? static_cast<QWidget *>(loadingView) : panes);
    loadingView->setAnimated(shown);
}

bool MCSItemWindowFrame::isLoadingViewShown() const
{
    // A default-constructed frame has no stack yet and answers false.
    return stack && stack->currentWidget() == loadingView;
}

void MCSItemWindowFrame::showItems(const ItemTargets &targets, const QStringList &itemIDs)
{
    itemSummary->setTargets(targets);
    itemSummary->setItemIDs(itemIDs);
    itemSummary->updateViews();
}

void MCSItemWindowFrame::toggleItemsPopover(const ItemTargets &targets, QWidget *button)
{
    if (itemsPopover && itemsPopover->isVisible()) {
        itemsPopover->close();
        return;
    }
    // The earlier popover may have deleted itself on closing, so each opening makes a new one.
    itemsPopover = MCSItemsViewController::itemsViewController(window);
    // Filling the list also fixes the popover's size, so it comes before the placement.
    itemsPopover->setItems(targets);
    showPopover(itemsPopover, button, PopoverEdge::right);
}

void MCSItemWindowFrame::closeItemsPopover()
{
    if (itemsPopover)
        itemsPopover->close();
}

} // namespace ferrow
