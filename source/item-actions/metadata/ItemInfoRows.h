#pragma once

#include "model/MCSItem.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

// One line of the item information popover.
struct ItemInfoRow
{
    QString title;
    QString value;

    friend bool operator==(const ItemInfoRow &, const ItemInfoRow &) = default;
};

// The facts the item information popover shows, in order, each only when the item has it:
// uploader, modification date (how long ago, and the day), size, resolution, duration, page
// count and PDF version. `now` is the moment the relative date is measured from.
std::vector<ItemInfoRow> itemInfoRows(const MCSItem &item, const QDateTime &now);

// "hh:mm:ss" of whole seconds, the hours not wrapped at a day; none for a negative or
// unreadable duration.
std::optional<QString> durationText(double seconds);

// The header's line under the file name: "<Uploaded by> <name>", empty without an uploader.
QString uploaderLine(const std::optional<MCSItem> &item);
// Whether the header offers the detail popover: only for items with media or document details.
bool showsItemDetails(const std::optional<MCSItem> &item);

} // namespace ferrow
