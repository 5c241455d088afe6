#pragma once

#include "support/ItemTarget.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace ferrow {

class MCSItemSummaryViewController;
class MCSItemsViewController;
class MCSLoadingView;

// The frame the item mail and share link windows share: an application-modal window with the
// items it acts on at the top, a line, then the window's own panes, in whose place a loading view
// shows while the window waits for the service. The window's footer goes below, in `layout`.
struct MCSItemWindowFrame
{
    QWidget *window = nullptr;
    QVBoxLayout *layout = nullptr;
    MCSItemSummaryViewController *itemSummary = nullptr;
    // The parent of the panes, and the layout that shows either them or the loading view.
    QWidget *placeholder = nullptr;
    QStackedLayout *stack = nullptr;
    MCSLoadingView *loadingView = nullptr;

    QWidget *panes = nullptr;
    // The list of the items, open beside the summary's button.
    QPointer<MCSItemsViewController> itemsPopover;

    static MCSItemWindowFrame make(const QString &title, const QSize &size);
    // Puts the panes (made as a child of `placeholder`) in place, shown first.
    void setPanes(QWidget *panes);

    // The loading view (animated) in the panes' place, or the panes.
    void showLoadingView(bool shown);
    bool isLoadingViewShown() const;
    // The items at the top, with the identifiers the summary shows.
    void showItems(const ItemTargets &targets, const QStringList &itemIDs);
    // The summary's button: opens the popover listing `targets`, or closes the open one.
    void toggleItemsPopover(const ItemTargets &targets, QWidget *button);
    void closeItemsPopover();
};

} // namespace ferrow
