#pragma once

#include <QSize>
#include <QString>

class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace ferrow {

class MCSItemSummaryViewController;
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

    static MCSItemWindowFrame make(const QString &title, const QSize &size);
    // Puts the panes (made as a child of `placeholder`) in place, shown first.
    void setPanes(QWidget *panes);
};

} // namespace ferrow
