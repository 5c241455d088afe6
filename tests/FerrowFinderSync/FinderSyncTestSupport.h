#pragma once

#include "wormhole/FinderSyncChannel.h"

#include "core/UserDefaults.h"

#include <QStringList>

namespace ferrow::test {

// The flags the main program leaves for the extension are kept on disk in the test process's
// home, so a case that sets one would be seen by every case after it: each case that reads them
// starts by removing them all.
[[nodiscard]] inline bool forgetTheSharedFlags()
{
    UserDefaults *shared = UserDefaults::suite(FinderSyncChannel::DefaultsSuite);
    if (!shared)
        return false;
    for (const QString &key : shared->dictionaryRepresentation().keys())
        shared->removeObject(key);
    return shared->synchronize();
}

} // namespace ferrow::test
