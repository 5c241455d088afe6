#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"
#include "vorta/model/VORTAContext.h"

#include <chrono>

namespace ferrow {

// The work both transfer directions share.
struct VORTACommonThunkAction
{
    // Between suspending and cancelling the gateway's transports.
    static constexpr std::chrono::milliseconds cancelDelay{3000};

    // Suspends every transport of the gateway, then, `cancelDelay` later on the clock, cancels
    // them all. The context's direction decides what reports the outcome: an upload's
    // cancelSuccess and the next file, or a download's cancelSuccess and the window's closing;
    // both stop the monitor of the cancelled transfer first. A failed suspend reports cancelError
    // and sends no cancel.
    static Thunk cancelTransport(const VORTAContext &context, const VORTAStoreServices &services);
};

} // namespace ferrow
