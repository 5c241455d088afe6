#include "ItemIdentifier.h"

namespace ferrow::fileprovider {

const ItemIdentifier &ItemIdentifier::rootContainer()
{
    static const ItemIdentifier identifier(QStringLiteral("NSFileProviderRootContainerItemIdentifier"));
    return identifier;
}

const ItemIdentifier &ItemIdentifier::workingSet()
{
    static const ItemIdentifier identifier(QStringLiteral("NSFileProviderWorkingSetContainerItemIdentifier"));
    return identifier;
}

const ItemIdentifier &ItemIdentifier::trashContainer()
{
    static const ItemIdentifier identifier(QStringLiteral("NSFileProviderTrashContainerItemIdentifier"));
    return identifier;
}

} // namespace ferrow::fileprovider
