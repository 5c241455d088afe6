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

} // namespace

std::optional<MCSEventItem> eventItemToOpen(const MCSEvent &event)
{
    const std::optional<MCSEventItem> item = event.target() ? event.target()->item() : std::nullopt;
    const std::optional<MCSEventItem> toItem = event.target() ? event.target()->toItem() : std::nullopt;
    switch (event.action()) {
    case MCSEventAction::MCSEventActionCreate:
    case MCSEventAction::MCSEventActionModify:
        return item;
    case MCSEventAction::MCSEventActionCopy:
    case MCSEventAction::MCSEventActionMove:
    case MCSEventAction::MCSEventActionRename:
        return hasPath(toItem) ? toItem : item;
    default:
        return std::nullopt;
    }
}

bool allowsActions(const MCSEvent &event)
{
    if (hasPathAndIdentifier(eventItemToOpen(event)))
        return true;
    if (event.action() != MCSEventAction::MCSEventActionTrash)
        LOG_DEBUG(QStringLiteral("unknown case. event: ") + event.description());
    return false;
}

std::optional<QString> targetItemIdentifier(const MCSEvent &event)
{
    const auto item = eventItemToOpen(event);
    if (!hasPathAndIdentifier(item))
        return std::nullopt;
    return item->identifier();
}

} // namespace ferrow
