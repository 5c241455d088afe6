#pragma once

#include "model/MCSEvent.h"

#include <QString>

#include <optional>

namespace ferrow {

// What a click on an event's row opens: for a copy, move or rename the destination when the
// user may see where it went (it has a path), else the source; for every other action the
// item itself. Trash, tag and metadata events open nothing.
std::optional<MCSEventItem> eventItemToOpen(const MCSEvent &event);

// Whether the event's row can be clicked: exactly when the item it opens has a path and an
// identifier, so that no row offers a click that can only fail.
bool allowsActions(const MCSEvent &event);

// The identifier of the item a click opens; none when the row opens nothing.
std::optional<QString> targetItemIdentifier(const MCSEvent &event);

} // namespace ferrow
