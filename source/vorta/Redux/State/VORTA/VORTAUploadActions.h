#pragma once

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
    struct DeleteOperation
    {
        static constexpr const char *name = "deleteOperation";
        VORTAContext context;
    };
    struct CancelOperaiton
    {
        static constexpr const char *name = "cancelOperaiton";
        VORTAContext context;
    };
    struct UpdateTransportInfo
    {
        static constexpr const char *name = "updateTransportInfo";
        VORTATransportInfo info;
        VORTAContext context;
    };
    struct FailedToGetTransferInfo
    {
        static constexpr const char *name = "failedToGetTransferInfo";
        VORTAClientAPIError error;
        VORTAContext context;
    };
    struct StartFirstOperation
    {
        static constexpr const char *name = "startFirstOperation";
    };
    struct CancelAll
    {
        static constexpr const char *name = "cancelAll";
    };
    struct ResetOperations
    {
        static constexpr const char *name = "resetOperations";
    };

    using Case = std::variant<CreateUploadContexts, StartNextOperation, DeleteOperation, CancelOperaiton,
                              UpdateTransportInfo, FailedToGetTransferInfo, StartFirstOperation, CancelAll,
                              ResetOperations>;
};

// One upload operation's actions (VORTAUploadOperationState.Action); each names its operation by
// its context, except the finish event, which names the gateway's file identifier.
struct VORTAUploadOperationStateAction
{
    static constexpr const char *typeName = "VORTAUploadOperationState.Action";

    struct RequestTransport
    {
        static constexpr const char *name = "requestTransport";
        VORTAContext context;
    };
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
    struct RequestMoveToTAMBLE
    {
        static constexpr const char *name = "requestMoveToTAMBLE";
        VORTAContext context;
    };
    struct RequestMoveToTAMBLESuccess
    {
        static constexpr const char *name = "requestMoveToTAMBLESuccess";
        VORTAContext context;
    };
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
    struct Cancel
    {
        static constexpr const char *name = "cancel";
        VORTAContext context;
    };
    struct CancelSuccess
    {
        static constexpr const char *name = "cancelSuccess";
        VORTAContext context;
    };
    struct CancelError
    {
        static constexpr const char *name = "cancelError";
        VORTAClientAPIError error;
        VORTAContext context;
    };
    struct Completed
    {
        static constexpr const char *name = "completed";
        VORTAContext context;
    };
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
    struct Cancel
    {
        static constexpr const char *name = "cancel";
    };

    using Case = std::variant<SelectUploadFiles, Cancel>;
};

} // namespace ferrow
