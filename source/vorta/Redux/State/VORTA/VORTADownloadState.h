#pragma once

#include "vorta/Redux/State/VORTA/VORTADownloadOperationState.h"
#include "vorta/Redux/State/VORTA/VORTADownloadPreparatoryState.h"
#include "vorta/Redux/Store/AppEffect.h"

#include <memory>
#include <optional>

namespace ferrow {

class VORTATransportMonitor;

// The single download: its preparation, its operation once the transport is asked for, and the
// monitor of download transports (the same in every copy of the state).
struct VORTADownloadState
{
    std::shared_ptr<VORTATransportMonitor> transportMonitor;
    VORTADownloadPreparatoryState preparatoryState;
    std::optional<VORTAPreparatoryContext> preparatoryContext;
    std::optional<VORTADownloadOperationState> operationState;

    struct Reduction;
    // Pure: the download monitor is started and stopped through the returned effects.
    static Reduction reducer(const Action &action, VORTADownloadState state);

    // Whether a download is being prepared or received: from the staging request until it has
    // completed, been cancelled or failed.
    bool isUnderWay() const;
};

struct VORTADownloadState::Reduction
{
    VORTADownloadState state;
    AppEffects effects;
};

} // namespace ferrow
