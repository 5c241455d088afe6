#pragma once

#include "support/ui/WindowController.h"
#include "downloader/controller/FolderDownloadDetailViewController.h"

class QListWidget;

namespace ferrow {

class FolderDownloadDetailCellView;

// The details window of a finished folder download: its files with their results (the rows
// of FolderDownloadDetailViewController). The download list keeps one and shows it again for
// each folder row clicked; the rows are those of the latest job shown.
class FolderDownloadDetailWindowController : public WindowController
{
    Q_OBJECT

public:
    explicit FolderDownloadDetailWindowController(QObject *parent = nullptr);
    ~FolderDownloadDetailWindowController() override;

    static FolderDownloadDetailWindowController *instantiate();

    // Shows the steps of one job, replacing what the window showed.
    void showWindow(const FolderDownloadSteps &steps);
    using WindowController::showWindow;

    FolderDownloadDetailViewController &viewController() { return m_viewController; }
    QListWidget *tableView() const { return m_table; }
    int numberOfRows() const;
    FolderDownloadDetailCellView *cellAt(int row) const;

private:
    void reloadData();

    FolderDownloadDetailViewController m_viewController;
    QListWidget *m_table = nullptr;
};

} // namespace ferrow
