#include "browsing/recent-events/MCSEventAdditions.h"

#include "core/Log.h"

namespace ferrow {

namespace {

bool hasPath(const std::optional<MCSEventItem> &item)
{
    return item && item->path() && !item->path()->isEmpty();
}

bool hasPathAndIdentifier(const std::optional<MCSEventItem> &item)
{
    return hasPath(item) && item->identifier() && !item->identifier()->isEmpty();
}

std::optional<MCSEventItem> sourceOf(const MCSEvent &event)
{
    return event.target() ? event.target()->item() : std::nullopt;
}

std::optional<MCSEventItem> destinationOf(const MCSEvent &event)
{
    return event.target() ? event.target()->toItem() : std::nullopt;
}

} // namespace

std::optional<MCSEventItem> eventItemToOpen(const MCSEvent &event)
{
    switch (event.action()) {
    case MCSEventAction::MCSEventActionCreate:
    case MCSEventAction::MCSEventActionModify:
    case MCSEventAction::MCSEventActionCopy:
        return sourceOf(event);
    case MCSEventAction::MCSEventActionMove:
    case MCSEventAction::MCSEventActionRename:
        return destinationOf(event);
    default:
        return std::nullopt;
    }
}

namespace {

// The item whose path and identifier decide whether the row can be clicked: for a copy or a
// move the destination when it has a path, else the source; for a rename its destination.
std::optional<MCSEventItem> eventItemToCheck(const MCSEvent &event)
{
    switch (event.action()) {
    case MCSEventAction::MCSEventActionCopy:
    case MCSEventAction::MCSEventActionMove:
        return hasPath(destinationOf(event)) ? destinationOf(event) : sourceOf(event);
    default:
        return eventItemToOpen(event);
    }
}

// The identifier of the item a click would open, clickable row or not.
std::optional<QString> openedIdentifier(const MCSEvent &event)
{
    const auto item = eventItemToOpen(event);
    if (!item || !item->identifier() || item->identifier()->isEmpty())
        return std::nullopt;
    return item->identifier();
}

} // namespace

bool allowsActions(const MCSEvent &event)
{
    // A row offers no click that can only fail: the item it opens has an identifier too.
    if (hasPathAndIdentifier(eventItemToCheck(event)) && openedIdentifier(event))
        return true;
    if (event.action() != MCSEventAction::MCSEventActionTrash)
        LOG_DEBUG(QStringLiteral("unknown case. event: ") + event.description());
    return false;
}

std::optional<QString> targetItemIdentifier(const MCSEvent &event)
{
    if (!allowsActions(event))
        return std::nullopt;
    return openedIdentifier(event);
}

} // namespace ferrow
