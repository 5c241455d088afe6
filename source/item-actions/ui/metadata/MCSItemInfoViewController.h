#pragma once

#include "item-actions/metadata/ItemInfoRows.h"

#include "model/MCSItem.h"

#include <QFrame>
#include <QSize>

#include <vector>

class QTableWidget;

namespace ferrow {

// The popover of an item's facts (uploader, date, size, media and document details) as a
// two-column table that sizes itself to its rows and its widest value, so that no value is
// cut: 142 + widest + 20 wide (the widest at least 160), 24 per row + 60 high; 300 × 80 empty.
class MCSItemInfoViewController : public QFrame
{
    Q_OBJECT

public:
    static constexpr int MinimumValueWidth = 160;

    explicit MCSItemInfoViewController(QWidget *parent = nullptr);

    void setItem(const MCSItem &item) { m_item = item; }
    const MCSItem &item() const { return m_item; }
    // Rebuilds the rows from the item (relative to `now`) and resizes.
    void updateViews(const QDateTime &now = QDateTime::currentDateTime());

    const std::vector<ItemInfoRow> &infoItems() const { return m_infoItems; }
    int valueColumnWidth() const { return m_valueColumnWidth; }
    // The popover's size for the current rows; sets the value column's width.
    QSize computeContentSize();
    QTableWidget *tableView() const { return m_tableView; }

private:
    MCSItem m_item;
    std::vector<ItemInfoRow> m_infoItems;
    int m_valueColumnWidth = MinimumValueWidth;
    QTableWidget *m_tableView;
};

} // namespace ferrow
