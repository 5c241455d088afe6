#pragma once

#include "vorta/Redux/State/VORTA/VORTAUploadOperationState.h"
#include "vorta/Redux/State/VORTA/VORTAUploadPreparatoryState.h"
#include "vorta/Redux/Store/Action.h"

#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

class VORTATransportMonitor;

// The upload batch: one operation per chosen file, transported one at a time in list order, the
// file selection before it, and the monitor of the transport under way (the same monitor in
// every copy of the state).
struct VORTAUploadState
{
    std::shared_ptr<VORTATransportMonitor> transportMonitor;
    std::vector<VORTAUploadOperationState> operations;
    std::optional<VORTAPreparatoryContext> prepContext;
    VORTAUploadPreparatoryState uploadPreparatoryState;

    static VORTAUploadState reducer(const Action &action, VORTAUploadState state);

    // The first operation named by the context (by its identifier); nullptr when none is.
    const VORTAUploadOperationState *operation(const VORTAContext &context) const;
    // The operation to transport after the one `currentContext` names: the first "initial" one
    // from that operation on; none when it is the last or not in the list.
    std::optional<VORTAUploadOperationState> findNextOperation(const VORTAContext &currentContext) const;
    // The first unfinished operation with a record whose status is not completed.
    std::optional<VORTAUploadOperationState> activeTransportOperation() const;
    // Operations whose data transport is over.
    int transportCompletedCount() const;
    int canceledCount() const;
    int failedCount() const;
    // Operations that are over: transported, cancelled or failed.
    int overCount() const;
    // Whether a file of the batch is still to go or on its way.
    bool isUnderWay() const;

private:
    std::optional<size_t> indexOf(const QString &contextID) const;
};

} // namespace ferrow
