#pragma once

#include "support/ItemTarget.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// The service identifiers of the items a window sends, made by the SDK's keyed path codec from
// their service paths.
struct ItemIdentifiers
{
    // One per target, in target order, up to the first that has none.
    QStringList identifiers;
    // The first target whose identifier the codec could not make.
    std::optional<ItemTarget> failed;

    // The identifier of one target: the folder codec for a folder, else the file codec, over the
    // service path with its kana composed; none when the codec cannot make one (no key, or a
    // path too long for an identifier).
    static std::optional<QString> of(const ItemTarget &target);
    // The identifiers of the first `count` targets (all of them for -1).
    static ItemIdentifiers of(const ItemTargets &targets, qsizetype count = -1);
};

} // namespace ferrow
