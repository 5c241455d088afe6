#pragma once

#include "support/ui/WindowController.h"

#include <QWidget>

#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace ferrow {

class TransferListCellView;
class TransferListModel;

// The transfer list's content: one row per job of the queue, in queue order. It only shows the
// model; a list of the download behaviour shows nothing of the upload queue.
class TransferListViewController : public QWidget
{
    Q_OBJECT

public:
    explicit TransferListViewController(TransferListModel &model, QWidget *parent = nullptr);
    ~TransferListViewController() override;

    TransferBehavior behavior() const { return m_behavior; }
    // The list's direction, as its window was last opened for; the rows follow it at once.
    void setBehavior(TransferBehavior behavior);
    int numberOfRows() const;
    // The row's cell; none for a row beyond the queue.
    TransferListCellView *cellAt(int row) const;
    // Fills the rows from the queue again.
    void reloadData();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void viewWillAppear();

    TransferListModel &m_model;
    TransferBehavior m_behavior = TransferBehavior::download;
    QScrollArea *m_transferListTableView;
    QVBoxLayout *m_rows;
    std::vector<TransferListCellView *> m_cells; // reused from one reload to the next
    int m_rowCount = 0;
    bool m_observing = false;
};

} // namespace ferrow
