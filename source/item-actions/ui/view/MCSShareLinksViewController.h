#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace ferrow {

class ShareLinksModel;

// The share links pane of the share link window: one row per link, its download limit and its
// name; the add-link button and the rows' delete buttons while the links are not made yet.
class MCSShareLinksViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSShareLinksViewController(ShareLinksModel &model, QWidget *parent = nullptr);

    ShareLinksModel &model() const { return m_model; }

    void addLinkAction();
    // The cells' rows, whatever they are now; -1 for a cell no row shows any more.
    int rowOf(QWidget *cell) const;
    // The cell of a row and column (ShareLinksModel::Column), once made.
    QWidget *cellAt(int row, int column) const;

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *nameTooltipLabel() const { return m_nameTooltipLabel; }
    QPushButton *addLinkButton() const { return m_addLinkButton; }
    QTableView *tableView() const { return m_tableView; }

private:
    void makeCells(int first, int last);
    void refreshCells(int first, int last);
    void applyEditMode();

    ShareLinksModel &m_model;
    QLabel *m_titleLabel;
    QLabel *m_nameTooltipLabel;
    QPushButton *m_addLinkButton;
    QTableView *m_tableView;
};

} // namespace ferrow
