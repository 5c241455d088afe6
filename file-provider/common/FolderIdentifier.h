#pragma once

#include "fileprovider/Manager.h"

namespace ferrow::common {

// The project folder an item lies in, from the system's record of the items it was handed: the
// item's ancestor right below the root (the user's own folder "01" for what lies there), or the
// item itself when it is such a folder. The system's non-existent-item error for an item it was
// never handed, or whose line to the root it does not know.
fileprovider::Result<fileprovider::ItemIdentifier>
folderIdentifierForFerrowVolume(const fileprovider::Manager &manager, const fileprovider::ItemIdentifier &identifier);

} // namespace ferrow::common
