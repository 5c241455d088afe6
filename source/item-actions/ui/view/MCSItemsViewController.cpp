/*
 * Lists items with icon and name in a popup frame that is sized by their number. Create it through
 * the static function, fill it with setItems, then show it; closing it destroys it, so keep it
 * only in a guarded pointer.
 */
#include "item-actions/ui/view/MCSItemsViewController.h"

#include "item-actions/viewmodel/ItemSummary.h"

#include "ui/FileIcon.h"

#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace ferrow {

MCSItemsViewController *MCSItemsViewController::itemsViewController(QWidget *parent)
{
    return new MCSItemsViewController(parent);
}

MCSItemsViewController::MCSItemsViewController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_list(new QListWidget(this))
{
    // The click that closes the popover on its own button must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list);
}

void MCSItemsViewController::setItems(const ItemTargets &items)
{
    m_items = items;
    // Clearing deletes the old rows, so repeated calls replace the list instead of adding to it.
    m_list->clear();
    for (const ItemTarget &item : items) {
        const QIcon icon = item.isFolder ? style()->standardIcon(QStyle::SP_DirIcon) : FileIcon::workspaceFileIconForURL(item.url);
        // Passing the list to the constructor appends the row and makes the list its owner.
        auto *row = new QListWidgetItem(icon, item.fileName(), m_list);
        row->setSizeHint(QSize(0, 40));
    }
    // The size follows the item count, so it has to be set again with each new list.
    setFixedSize(ItemSummary::itemsPopoverSize(items.size()));
}

} // namespace ferrow
