#include "FolderIdentifier.h"

#include "fileprovider/FileProviderError.h"

namespace ferrow::common {

using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;

fileprovider::Result<ItemIdentifier> folderIdentifierForFerrowVolume(const fileprovider::Manager &manager,
                                                                     const ItemIdentifier &identifier)
{
    if (identifier == ItemIdentifier::rootContainer())
        return identifier;
    ItemIdentifier current = identifier;
    // Bounded: a record that loops must not hang the caller.
    for (int depth = 0; depth < 4096; ++depth) {
        const auto parent = manager.parentOf(current);
        if (!parent)
            break;
        if (*parent == ItemIdentifier::rootContainer())
            return current;
        if (*parent == current)
            break;
        current = *parent;
    }
    return FileProviderError::nonExistentItem(identifier);
}

} // namespace ferrow::common
