#pragma once

#include "browsing/search/SearchResultActions.h"
#include "browsing/search/SearchResultsModel.h"
#include "browsing/search/SearchThumbnails.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QToolButton;

namespace ferrow {

class RecentEventLoadingView;
class SearchResultItemDelegate;
class UserDefaults;

// What the result list asks of its window: carrying out an action on one or several items, and
// telling the user something.
class SearchResultsViewControllerDelegate
{
public:
    virtual ~SearchResultsViewControllerDelegate() = default;
    virtual void perform(SearchResultAction action, const MCSItem &item) = 0;
    virtual void perform(SearchResultAction action, const std::vector<MCSItem> &items) = 0;
    virtual void presentInformationalAlert(const QString &message) = 0;
};

// The lower pane of the search window: the summary line, the sort and action buttons with their
// menus, and the result list, covered by the loading view while a search runs and by the empty
// view when a result has no items. The action menu (also the list's context menu) offers what
// the first target item's permissions allow; targets are the selected rows plus the clicked row.
class SearchResultsViewController : public QWidget
{
    Q_OBJECT

public:
    explicit SearchResultsViewController(UserDefaults &defaults, QWidget *parent = nullptr);
    ~SearchResultsViewController() override;

    void setDelegate(SearchResultsViewControllerDelegate *delegate) { m_delegate = delegate; }

    // The shown result (none: an empty list).
    void setSearchResult(std::shared_ptr<const SearchResult> result);
    const std::shared_ptr<const SearchResult> &searchResult() const { return m_model->result(); }
    // Covers the list with the loading view, or takes it away; the empty view goes either way.
    void showLoading(bool loading);
    // After a new result: the empty view when it has no items, the summary, the rows.
    void updateContent();
    void setSummaryText(const QString &text);

    SearchResultsModel &model() { return *m_model; }
    SearchThumbnails &thumbnails() { return *m_thumbnails; }
    SearchResultItemDelegate *itemDelegate() const { return m_itemDelegate; }
    QListView *tableView() const { return m_tableView; }
    QLabel *summaryTextField() const { return m_summaryTextField; }
    QToolButton *sortButton() const { return m_sortButton; }
    QToolButton *actionButton() const { return m_actionButton; }
    QMenu *sortMenu() const { return m_sortMenu; }
    QMenu *actionMenu() const { return m_actionMenu; }
    RecentEventLoadingView *loadingView() const { return m_loadingView; }
    QWidget *emptyView() const { return m_emptyView; }
    QAction *actionEntry(SearchResultAction action) const { return m_actionEntries.value(action); }
    QAction *permissionDeniedEntry() const { return m_permissionDenied; }
    QAction *sortEntry(SearchResultSortType type) const;
    QAction *ascendingEntry() const { return m_sortAscending; }
    QAction *descendingEntry() const { return m_sortDescending; }

    // The row the context menu was opened on (-1: none); the action menu and its entries act on
    // the selection plus this row.
    void setClickedRow(int row) { m_clickedRow = row; }
    std::vector<MCSItem> targetItems() const;

    // Prepares the menus as their opening does.
    void menuWillOpen(QMenu *menu);
    // The double click: opens the targets, or says that one of them cannot be downloaded.
    void tableViewDoubleClick(int row);
    // An action entry: hands the targets to the delegate.
    void performAction(SearchResultAction action);

private:
    void buildMenus();
    void applySortCondition();
    void updateSortMenu();
    void updateActionMenu();
    void showContextMenu(const QPoint &position);
    void visibleRowsChanged();
    void layOutOverlays();
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::unique_ptr<SearchResultsModel> m_model;
    std::unique_ptr<SearchThumbnails> m_thumbnails;
    SearchResultItemDelegate *m_itemDelegate = nullptr;
    SearchResultsViewControllerDelegate *m_delegate = nullptr;
    QListView *m_tableView = nullptr;
    QLabel *m_summaryTextField = nullptr;
    QToolButton *m_sortButton = nullptr;
    QToolButton *m_actionButton = nullptr;
    RecentEventLoadingView *m_loadingView = nullptr;
    QWidget *m_emptyView = nullptr;
    QWidget *m_listArea = nullptr;
    QMenu *m_sortMenu = nullptr;
    QMenu *m_actionMenu = nullptr;
    QAction *m_finderHeading = nullptr;
    QAction *m_finderSeparator = nullptr;
    QMap<SearchResultAction, QAction *> m_actionEntries;
    QAction *m_permissionDenied = nullptr;
    QMap<SearchResultSortType, QAction *> m_sortEntries;
    QAction *m_sortAscending = nullptr;
    QAction *m_sortDescending = nullptr;
    int m_clickedRow = -1;
};

} // namespace ferrow
