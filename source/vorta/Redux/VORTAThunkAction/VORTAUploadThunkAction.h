#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTATransportInfo.h"

#include <chrono>
#include <memory>

namespace ferrow {

class VORTAHelperAPI;
class VORTAOpenPanel;

// The upload's work: choosing the files, starting a file's transport at the gateway, and moving
// a transported file into its destination folder. Each reports only by dispatching, on the main
// queue; none does anything when the store has no state yet.
struct VORTAUploadThunkAction
{
    // A cancelled file panel closes the window this much later.
    static constexpr std::chrono::milliseconds panelCancelDelay{500};

    // Posts "file_send_direct" for the context's file: the monitor's start and
    // requestTransportSuccess with the new transport's number, or requestTransportError.
    static Thunk requestTransport(const VORTAContext &context, const VORTAStoreServices &services);

    // Asks the helper-job server to move the transported file (the record's file identifier)
    // into the context's folder under the local file's name: requestMoveToTAMBLESuccess or
    // requestMoveToTAMBLEError (also without a helper-job server).
    static Thunk moveVORTAtoTAMBLE(const std::shared_ptr<VORTAHelperAPI> &helperAPI, const VORTATransportInfo &transportInfo,
                                   const VORTAContext &context, const VORTAStoreServices &services);
};

// Shows the upload's file panel on the window: chosen files become the batch's operations and the
// first starts; a cancelled panel (or one confirmed without files) cancels the selection and
// closes the window `panelCancelDelay` later.
Thunk thunkVORTAUploadSelectFiles(const std::weak_ptr<VORTAOpenPanel> &panel, const VORTAPreparatoryContext &prepContext,
                                  const VORTAStoreServices &services);

} // namespace ferrow
