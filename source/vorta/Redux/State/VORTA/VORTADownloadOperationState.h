#pragma once

#include "vorta/Redux/Store/Action.h"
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
    struct Initial
    {
        static constexpr const char *name = "initial";
    };
    struct RequestingTransport
    {
        static constexpr const char *name = "requestingTransport";
    };
    struct RequestedTransrpot
    {
        static constexpr const char *name = "requestedTransrpot";
    };
    struct RequestingCleanUp
    {
        static constexpr const char *name = "requestingCleanUp";
    };
    struct RequestedCleanUp
    {
        static constexpr const char *name = "requestedCleanUp";
    };
    struct Completed
    {
        static constexpr const char *name = "completed";
    };
    struct Canceling
    {
        static constexpr const char *name = "canceling";
    };
    struct Canceled
    {
        static constexpr const char *name = "canceled";
    };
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
