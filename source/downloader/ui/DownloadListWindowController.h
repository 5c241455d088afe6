#pragma once

#include "support/ui/WindowController.h"

#include <memory>

class QListWidget;
class QPushButton;

namespace ferrow {

class DownloadCellView;
class DownloadJob;
class DownloadList;
class FolderDownloadDetailWindowController;

// The download list window: one row per job of its list, a button that removes the finished
// ones. Any number of these windows may show the same list; closing one stops nothing.
class DownloadListWindowController : public WindowController
{
    Q_OBJECT

public:
    explicit DownloadListWindowController(DownloadList &list, QObject *parent = nullptr);
    ~DownloadListWindowController() override;

    // A window over the program's list (DownloadList::shared()).
    static DownloadListWindowController *instantiate();

    DownloadList &list() const { return m_list; }
    // The remote item chooser's way in: the job joins the list this window shows.
    void registerJob(std::shared_ptr<DownloadJob> job);

    // The window's actions.
    void clear();
    void closeWindowAction();
    // A click on row `row`, -1 below the last one: a finished folder download shows its
    // details.
    void clickRow(int row);
    // The details window the rows open (made at the first use).
    FolderDownloadDetailWindowController &detailWindowController();

    QListWidget *downloadListTableView() const { return m_table; }
    QPushButton *clearButton() const { return m_clearButton; }
    int numberOfRows() const;
    DownloadCellView *cellAt(int row) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reloadData();

    DownloadList &m_list;
    QListWidget *m_table = nullptr;
    QPushButton *m_clearButton = nullptr;
    std::unique_ptr<FolderDownloadDetailWindowController> m_detailWindowController;
};

} // namespace ferrow
