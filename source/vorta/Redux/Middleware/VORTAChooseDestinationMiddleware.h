#pragma once

#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/MainQueue.h"
#include "vorta/Redux/VORTAThunkAction/VORTAChooseDestinationThunkAction.h"

#include <memory>

namespace ferrow {

// The first middleware: a chooser's load request becomes the folder-loading thunk, dispatched on
// a later turn of `queue`, after the request itself has reached the reducer.
struct VORTAChooseDestinationMiddleware
{
    static AppStore::Middleware make(std::shared_ptr<MainQueue> queue, FolderNodesFetcher fetch);
};

} // namespace ferrow
