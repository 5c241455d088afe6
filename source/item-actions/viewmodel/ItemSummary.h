#pragma once

#include "support/ItemTarget.h"

#include <QSize>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

// What the head of an item-action window says about the items it sends, and the size of the
// popover that lists them.
class ItemSummary
{
public:
    // The one item's name, or the names of all items joined by ", ".
    static QString nameLine(const ItemTargets &targets);
    // Empty for fewer than two items, else how many there are.
    static QString countLine(const ItemTargets &targets);
    // The button that opens the items popover shows unless there is exactly one item.
    static bool showsItemsButton(const ItemTargets &targets) { return targets.size() != 1; }
    // The first item's local file, when there is one to take an icon from.
    static std::optional<QUrl> iconURL(const ItemTargets &targets);
    // 320 wide, 40 per item and 10 more high, at most 400.
    static QSize itemsPopoverSize(qsizetype count);
};

} // namespace ferrow
