#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/VORTACase.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTAClientAPIError.h"
#include "vorta/request/VORTATransportInfo.h"

#include "pusher/PusherVortaFinishUploadingEvent.h"

#include <optional>
#include <variant>

namespace ferrow {

// One file of an upload and where it stands.
struct VORTAUploadOperationState
{
    struct Transporting
    {
        static constexpr const char *name = "transporting";
        VORTATransportInfo info;
    };
    struct ReceivedFinishUploadingEvent
    {
        static constexpr const char *name = "receivedFinishUploadingEvent";
        PusherVortaFinishUploadingEvent event;
    };
    struct CancelError
    {
        static constexpr const char *name = "cancelError";
        VORTAClientAPIError error;
    };
    using Initial = VORTANamedCase<VORTAUploadOperationState, "initial">;
    using RequestingTransport = VORTANamedCase<VORTAUploadOperationState, "requestingTransport">;
    using RequestingMoveToTAMBLE = VORTANamedCase<VORTAUploadOperationState, "requestingMoveToTAMBLE">;
    using WaitingFinishUploadingEvent = VORTANamedCase<VORTAUploadOperationState, "waitingFinishUploadingEvent">;
    using Completed = VORTANamedCase<VORTAUploadOperationState, "completed">;
    using Canceling = VORTANamedCase<VORTAUploadOperationState, "canceling">;
    using Canceled = VORTANamedCase<VORTAUploadOperationState, "canceled">;
    // The file did not arrive; `reason` is for logs.
    struct Failed
    {
        static constexpr const char *name = "failed";
        QString reason;
    };
    using OperationState = std::variant<Transporting, ReceivedFinishUploadingEvent, CancelError, Initial,
                                        RequestingTransport, RequestingMoveToTAMBLE, WaitingFinishUploadingEvent,
                                        Completed, Canceling, Canceled, Failed>;

    VORTAContext context;
    std::optional<VORTATransportInfo> transportInfo;
    OperationState operationState = Initial{};

    // The operation actions move the operation; the caller routes them to the operation their
    // context names. A finished file (completed, canceled, failed) never changes again, so a late
    // answer or record cannot revive it. A refused transport request or move ends the file
    // failed. Anything else leaves it as it is.
    static VORTAUploadOperationState reducer(const Action &action, VORTAUploadOperationState state);

    // Completed, canceled or failed: nothing moves the file any more.
    bool isFinished() const;
    // The gateway may send records about this file's transport: it has not moved past it.
    bool acceptsTransportRecords() const;

    // The state's case name ("transporting").
    QString operationStateName() const;
    // "<VORTAUploadOperationState: <id> <state case> >", for logs.
    QString description() const;
};

} // namespace ferrow
