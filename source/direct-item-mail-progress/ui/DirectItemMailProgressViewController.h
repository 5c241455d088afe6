#pragma once

#include "direct-item-mail-progress/DirectItemMailProgressList.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ferrow {

class DirectItemMailProgressTableCellView;

// The progress list: a row per direct item mail of its DirectItemMailProgressList, 60 high,
// and an empty view over it while there is none. Usable in a window or a popover.
class DirectItemMailProgressViewController : public QWidget
{
    Q_OBJECT

public:
    static DirectItemMailProgressViewController *instantiate(MCSDirectItemMailManager &manager = MCSDirectItemMailManager::sharedManager(),
                                                            std::shared_ptr<Clock> clock = {}, QWidget *parent = nullptr);

    // Shows the empty view (the list's background plain) or the rows (alternating colours).
    void updateEmptyView(bool isEmpty);
    bool isEmptyViewShown() const;
    // The queue's mails now, in fresh rows.
    void reloadData();

    DirectItemMailProgressList &list() const { return *m_list; }
    int numberOfRows() const { return m_list->rowCount(); }
    DirectItemMailProgressTableCellView *cellView(int row) const;
    QLabel *emptyLabel() const { return m_emptyLabel; }

private:
    DirectItemMailProgressViewController(MCSDirectItemMailManager &manager, std::shared_ptr<Clock> clock, QWidget *parent);
    void rebuildRows();

    DirectItemMailProgressList *m_list;
    QScrollArea *m_tableView;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_emptyView;
    QLabel *m_emptyLabel;
    QList<DirectItemMailProgressTableCellView *> m_cells;
};

} // namespace ferrow
