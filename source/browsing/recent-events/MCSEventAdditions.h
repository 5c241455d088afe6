#pragma once

#include "model/MCSEvent.h"

#include <QString>

#include <optional>

namespace ferrow {

// What a click on an event's row opens: for a move or a rename the destination (none without
// one), for a create, modify or copy the item itself (a copy opens its source). Trash, tag and
// metadata events open nothing.
std::optional<MCSEventItem> eventItemToOpen(const MCSEvent &event);

// Whether the event's row can be clicked: the item a create or modify names, a rename's
// destination, or a copy's or move's destination when it has a path (else its source) has a
// path and an identifier; and the item a click opens has an identifier.
bool allowsActions(const MCSEvent &event);

// The identifier of the item a click opens; none when the row opens nothing.
std::optional<QString> targetItemIdentifier(const MCSEvent &event);

} // namespace ferrow
