#pragma once

#include "vorta/Redux/Store/AppStore.h"

namespace ferrow {

// The last middleware: a thunk runs with the store's dispatch and current-state functions and
// goes no further; every other action goes on to the reducer unchanged.
struct ThunkMiddleware
{
    static AppStore::Middleware make();
};

} // namespace ferrow
