#include "item-actions/support/ItemIdentifiers.h"

#include "model/StringNormalization.h"

#include "KVTRestClient.h"

namespace ferrow {

std::optional<QString> ItemIdentifiers::of(const ItemTarget &target)
{
    if (target.identifier && !target.identifier->isEmpty())
        return target.identifier;
    const QString path = convertToNFC(target.servicePath);
    const QString identifier = target.isFolder ? kvt::KVTRestClient::folderIDForPath(path)
                                               : kvt::KVTRestClient::fileIDForPath(path);
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

ItemIdentifiers ItemIdentifiers::of(const ItemTargets &targets, qsizetype count)
{
    ItemIdentifiers result;
    for (const ItemTarget &target : targets) {
        if (count != -1 && result.identifiers.size() >= count)
            break;
        const std::optional<QString> identifier = of(target);
        if (!identifier) {
            result.failed = target;
            break;
        }
        result.identifiers.append(*identifier);
    }
    return result;
}

} // namespace ferrow
