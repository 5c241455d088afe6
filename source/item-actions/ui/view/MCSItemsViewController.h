#pragma once

#include "support/ItemTarget.h"

#include <QFrame>

class QListWidget;

namespace ferrow {

// The popover that lists every item a window sends, one name a row, in the window's order.
class MCSItemsViewController : public QFrame
{
    Q_OBJECT

public:
    static MCSItemsViewController *itemsViewController(QWidget *parent = nullptr);

    void setItems(const ItemTargets &items);
    const ItemTargets &items() const { return m_items; }
    QListWidget *listView() const { return m_list; }

private:
    explicit MCSItemsViewController(QWidget *parent);

    ItemTargets m_items;
    QListWidget *m_list;
};

} // namespace ferrow
