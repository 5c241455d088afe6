#pragma once

#include "vorta/Redux/Store/Action.h"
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
    struct Initial
    {
        static constexpr const char *name = "initial";
    };
    struct RequestingTransport
    {
        static constexpr const char *name = "requestingTransport";
    };
    struct RequestingMoveToTAMBLE
    {
        static constexpr const char *name = "requestingMoveToTAMBLE";
    };
    struct WaitingFinishUploadingEvent
    {
        static constexpr const char *name = "waitingFinishUploadingEvent";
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
    using OperationState = std::variant<Transporting, ReceivedFinishUploadingEvent, CancelError, Initial,
                                        RequestingTransport, RequestingMoveToTAMBLE, WaitingFinishUploadingEvent,
                                        Completed, Canceling, Canceled>;

    VORTAContext context;
    std::optional<VORTATransportInfo> transportInfo;
    OperationState operationState = Initial{};

    // The operation actions move the operation whatever its state; the caller routes them to the
    // operation their context names. Anything else leaves it as it is.
    static VORTAUploadOperationState reducer(const Action &action, VORTAUploadOperationState state);

    // The state's case name ("transporting").
    QString operationStateName() const;
    // "<VORTAUploadOperationState: <id> <state case> >", for logs.
    QString description() const;
};

} // namespace ferrow
