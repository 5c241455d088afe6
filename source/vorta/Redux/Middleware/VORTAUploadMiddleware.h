#pragma once

#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"

namespace ferrow {

// Turns upload actions into work, deciding from the state before the action and handing every
// action on unchanged: one transport at a time in list order; a file whose data has arrived
// stops the monitor, starts the next file and is moved into its folder (once, on its first
// completed record); the service's finish event ends it with a notice.
//
// Every way a file can end ends it for good and starts the next one: a refused transport
// request, an error record, a cancel the user did not ask for, a refused move and a finish event
// that carries an error each end the file with a notice, and never leave the batch waiting.
struct VORTAUploadMiddleware
{
    static AppStore::Middleware make(VORTAStoreServices services);
};

} // namespace ferrow
