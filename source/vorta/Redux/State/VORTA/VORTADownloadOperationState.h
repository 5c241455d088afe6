#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/VORTACase.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTATransportInfo.h"

#include <optional>
#include <variant>

namespace ferrow {

// The download's transport: the gateway's transport, its last record, and the phase.
struct VORTADownloadOperationState
{
    struct Transporting
    {
        static constexpr const char *name = "transporting";
        VORTATransportInfo info;
    };
    using Initial = VORTANamedCase<VORTADownloadOperationState, "initial">;
    using RequestingTransport = VORTANamedCase<VORTADownloadOperationState, "requestingTransport">;
    using RequestedTransrpot = VORTANamedCase<VORTADownloadOperationState, "requestedTransrpot">;
    using RequestingCleanUp = VORTANamedCase<VORTADownloadOperationState, "requestingCleanUp">;
    using RequestedCleanUp = VORTANamedCase<VORTADownloadOperationState, "requestedCleanUp">;
    using Completed = VORTANamedCase<VORTADownloadOperationState, "completed">;
    using Canceling = VORTANamedCase<VORTADownloadOperationState, "canceling">;
    using Canceled = VORTANamedCase<VORTADownloadOperationState, "canceled">;
    using OperationState = std::variant<Transporting, Initial, RequestingTransport, RequestedTransrpot,
                                        RequestingCleanUp, RequestedCleanUp, Completed, Canceling, Canceled>;

    std::optional<qint64> transportID;
    std::optional<VORTATransportInfo> transportInfo;
    VORTAContext context;
    OperationState operationState = RequestingTransport{};

    // The operation actions; the context they carry is never stored. Anything else leaves it.
    static VORTADownloadOperationState reducer(const Action &action, VORTADownloadOperationState state);

    QString operationStateName() const;
};

} // namespace ferrow
