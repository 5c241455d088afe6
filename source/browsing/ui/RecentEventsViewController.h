#pragma once

#include "browsing/recent-events/RecentEventsViewModel.h"

#include <QWidget>

#include <memory>

class QListWidget;

namespace ferrow {

class RecentEventCellView;
class RecentEventLoadingView;

// The recent events pane of the projects window's popover: the list of the latest major
// events, or what stands in for it (spinner, empty text, failure). Clicking a row that can be
// opened opens its item on the mounted project. Each showing of the popover makes a new pane,
// which loads when it is made.
class RecentEventsViewController : public QWidget
{
    Q_OBJECT

public:
    // A new pane that starts loading at once.
    static RecentEventsViewController *instantiate(std::shared_ptr<LocalItemOpening> opener, QWidget *parent = nullptr);

    RecentEventsViewModel &viewModel() { return *m_viewModel; }
    QListWidget *tableView() const { return m_tableView; }
    RecentEventLoadingView *loadingView() const { return m_loadingView; }
    // The row's view; none outside the list.
    RecentEventCellView *cellAt(int row) const;

private:
    RecentEventsViewController(std::shared_ptr<LocalItemOpening> opener, QWidget *parent);
    void stateDidChange();
    void reloadData();
    void selectionDidChange();

    RecentEventsViewModel *m_viewModel;
    QListWidget *m_tableView;
    RecentEventLoadingView *m_loadingView;
    bool m_reloading = false;
};

} // namespace ferrow
