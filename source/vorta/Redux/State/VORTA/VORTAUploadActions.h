#pragma once

#include "vorta/Redux/Store/VORTACase.h"
#include "vorta/infra/VORTAHelperAPIError.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/model/VORTAPreparatoryContext.h"
#include "vorta/request/VORTAClientAPIError.h"
#include "vorta/request/VORTATransportInfo.h"

#include "pusher/PusherVortaFinishUploadingEvent.h"

#include <QList>
#include <QUrl>

#include <variant>

namespace ferrow {

// The upload list's actions (VORTAUploadState.Action).
struct VORTAUploadStateAction
{
    static constexpr const char *typeName = "VORTAUploadState.Action";

    struct CreateUploadContexts
    {
        static constexpr const char *name = "createUploadContexts";
        QList<QUrl> selectedURLs;
        VORTAPreparatoryContext preparatoryContext;
    };
    struct StartNextOperation
    {
        static constexpr const char *name = "startNextOperation";
        VORTAContext currentContext;
    };
    using DeleteOperation = VORTAContextCase<VORTAUploadStateAction, "deleteOperation">;
    using CancelOperaiton = VORTAContextCase<VORTAUploadStateAction, "cancelOperaiton">;
    using UpdateTransportInfo = VORTATransportMonitorCases<VORTAUploadStateAction>::UpdateTransportInfo;
    using FailedToGetTransferInfo = VORTATransportMonitorCases<VORTAUploadStateAction>::FailedToGetTransferInfo;
    using StartFirstOperation = VORTANamedCase<VORTAUploadStateAction, "startFirstOperation">;
    using CancelAll = VORTANamedCase<VORTAUploadStateAction, "cancelAll">;
    using ResetOperations = VORTANamedCase<VORTAUploadStateAction, "resetOperations">;

    using Case = std::variant<CreateUploadContexts, StartNextOperation, DeleteOperation, CancelOperaiton,
                              UpdateTransportInfo, FailedToGetTransferInfo, StartFirstOperation, CancelAll,
                              ResetOperations>;
};

// One upload operation's actions (VORTAUploadOperationState.Action); each names its operation by
// its context, except the finish event, which names the gateway's file identifier.
struct VORTAUploadOperationStateAction
{
    static constexpr const char *typeName = "VORTAUploadOperationState.Action";

    using RequestTransport = VORTAContextCase<VORTAUploadOperationStateAction, "requestTransport">;
    struct RequestTransportSuccess
    {
        static constexpr const char *name = "requestTransportSuccess";
        qint64 transportID = 0;
        VORTAContext context;
    };
    struct RequestTransportError
    {
        static constexpr const char *name = "requestTransportError";
        VORTAClientAPIError error;
        VORTAContext context;
    };
    using RequestMoveToTAMBLE = VORTAContextCase<VORTAUploadOperationStateAction, "requestMoveToTAMBLE">;
    using RequestMoveToTAMBLESuccess = VORTAContextCase<VORTAUploadOperationStateAction, "requestMoveToTAMBLESuccess">;
    struct RequestMoveToTAMBLEError
    {
        static constexpr const char *name = "requestMoveToTAMBLEError";
        VORTAHelperAPIError error;
        VORTAContext context;
    };
    struct ReceivedFinishUploadingEvent
    {
        static constexpr const char *name = "receivedFinishUploadingEvent";
        PusherVortaFinishUploadingEvent event;
    };
    using Cancel = VORTAContextCase<VORTAUploadOperationStateAction, "cancel">;
    using CancelSuccess = VORTAContextCase<VORTAUploadOperationStateAction, "cancelSuccess">;
    struct CancelError
    {
        static constexpr const char *name = "cancelError";
        VORTAClientAPIError error;
        VORTAContext context;
    };
    using Completed = VORTAContextCase<VORTAUploadOperationStateAction, "completed">;
    // The file will not arrive: the gateway reported an error, or the service refused the move.
    struct Failed
    {
        static constexpr const char *name = "failed";
        QString reason;
        VORTAContext context;
    };

    using Case = std::variant<RequestTransport, RequestTransportSuccess, RequestTransportError, RequestMoveToTAMBLE,
                              RequestMoveToTAMBLESuccess, RequestMoveToTAMBLEError, ReceivedFinishUploadingEvent,
                              Cancel, CancelSuccess, CancelError, Completed, Failed>;
};

// The file selection's actions (VORTAUploadPreparatoryState.Action).
struct VORTAUploadPreparatoryStateAction
{
    static constexpr const char *typeName = "VORTAUploadPreparatoryState.Action";

    struct SelectUploadFiles
    {
        static constexpr const char *name = "selectUploadFiles";
        VORTAPreparatoryContext prepContext;
    };
    using Cancel = VORTANamedCase<VORTAUploadPreparatoryStateAction, "cancel">;

    using Case = std::variant<SelectUploadFiles, Cancel>;
};

} // namespace ferrow
