#pragma once

#include "support/ItemTarget.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QToolButton;

namespace ferrow {

// The head of an item-action window: a picture of the first item, the item's name (or all
// names), how many items there are, and the button that opens the items popover.
class MCSItemSummaryViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemSummaryViewController(QWidget *parent = nullptr);

    void setTargets(const ItemTargets &targets) { m_targets = targets; }
    const ItemTargets &targets() const { return m_targets; }
    // The service identifiers of the first items, kept for the owner; none in direct mode.
    void setItemIDs(const QStringList &itemIDs) { m_itemIDs = itemIDs; }
    const QStringList &itemIDs() const { return m_itemIDs; }

    // Fills the labels, the button and the picture from the items.
    void updateViews();

    QLabel *thumbnailImageView() const { return m_thumbnail; }
    QLabel *filenameLabel() const { return m_filenameLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QToolButton *showItemsButton() const { return m_showItemsButton; }

Q_SIGNALS:
    void didClickShowItemsButton(QWidget *button);

private:
    void updateThumbnailImageView();

    ItemTargets m_targets;
    QStringList m_itemIDs;
    QLabel *m_thumbnail;
    QLabel *m_filenameLabel;
    QLabel *m_descriptionLabel;
    QToolButton *m_showItemsButton;
};

} // namespace ferrow
