#pragma once

#include "vorta/Redux/Store/VORTACase.h"
#include "vorta/infra/VORTAHelperAPIError.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/model/VORTAPath.h"
#include "vorta/model/VORTAPreparatoryContext.h"
#include "vorta/request/VORTAClientAPIError.h"
#include "vorta/request/VORTATransportInfo.h"

#include "pusher/PusherVortaEnableDownloadEvent.h"

#include "core/Error.h"

#include <QUrl>

#include <variant>

namespace ferrow {

// The download's actions (VORTADownloadState.Action).
struct VORTADownloadStateAction
{
    static constexpr const char *typeName = "VORTADownloadState.Action";

    using StartOperation = VORTAContextCase<VORTADownloadStateAction, "startOperation">;
    using CancelOperation = VORTAContextCase<VORTADownloadStateAction, "cancelOperation">;
    using UpdateTransportInfo = VORTATransportMonitorCases<VORTADownloadStateAction>::UpdateTransportInfo;
    using FailedToGetTransferInfo = VORTATransportMonitorCases<VORTADownloadStateAction>::FailedToGetTransferInfo;
    using ResetOperation = VORTANamedCase<VORTADownloadStateAction, "resetOperation">;

    using Case = std::variant<StartOperation, CancelOperation, UpdateTransportInfo, FailedToGetTransferInfo,
                              ResetOperation>;
};

// The download operation's actions (VORTADownloadOperationState.Action); each carries the
// transfer's context.
struct VORTADownloadOperationStateAction
{
    static constexpr const char *typeName = "VORTADownloadOperationState.Action";

    using RequestTransport = VORTAContextCase<VORTADownloadOperationStateAction, "requestTransport">;
    struct RequestTransportSuccess
    {
        static constexpr const char *name = "requestTransportSuccess";
        VORTAContext context;
        qint64 transportID = 0;
    };
    struct RequestTransportError
    {
        static constexpr const char *name = "requestTransportError";
        VORTAContext context;
        VORTAClientAPIError error;
    };
    using RequestCleanUp = VORTAContextCase<VORTADownloadOperationStateAction, "requestCleanUp">;
    using RequestCleanUpSuccess = VORTAContextCase<VORTADownloadOperationStateAction, "requestCleanUpSuccess">;
    struct RequestCleanUpError
    {
        static constexpr const char *name = "requestCleanUpError";
        VORTAContext context;
        VORTAHelperAPIError error;
    };
    struct UpdateTransportInfo
    {
        static constexpr const char *name = "updateTransportInfo";
        VORTAContext context;
        VORTATransportInfo info;
    };
    using Cancel = VORTAContextCase<VORTADownloadOperationStateAction, "cancel">;
    using CancelSuccess = VORTAContextCase<VORTADownloadOperationStateAction, "cancelSuccess">;
    struct CancelError
    {
        static constexpr const char *name = "cancelError";
        VORTAContext context;
        VORTAClientAPIError error;
    };
    using Completed = VORTAContextCase<VORTADownloadOperationStateAction, "completed">;

    using Case = std::variant<RequestTransport, RequestTransportSuccess, RequestTransportError, RequestCleanUp,
                              RequestCleanUpSuccess, RequestCleanUpError, UpdateTransportInfo, Cancel, CancelSuccess,
                              CancelError, Completed>;
};

// The download preparation's actions (VORTADownloadPreparatoryState.Action).
struct VORTADownloadPreparatoryStateAction
{
    static constexpr const char *typeName = "VORTADownloadPreparatoryState.Action";

    struct RequestCopyToVORTA
    {
        static constexpr const char *name = "requestCopyToVORTA";
        VORTAPreparatoryContext prepContext;
    };
    struct RequestCopyToVORTASuccess
    {
        static constexpr const char *name = "requestCopyToVORTASuccess";
        VORTAPath vortaPath;
    };
    struct RequestCopyToVORTAError
    {
        static constexpr const char *name = "requestCopyToVORTAError";
        Error error;
    };
    struct ReceivedEnableDownloadingEvent
    {
        static constexpr const char *name = "receivedEnableDownloadingEvent";
        PusherVortaEnableDownloadEvent event;
    };
    struct SelectedDownloadFolder
    {
        static constexpr const char *name = "selectedDownloadFolder";
        QUrl url;
    };
    using CancelRequestCopyToVORTA = VORTANamedCase<VORTADownloadPreparatoryStateAction, "cancelRequestCopyToVORTA">;
    using SelectDownloadFolder = VORTANamedCase<VORTADownloadPreparatoryStateAction, "selectDownloadFolder">;
    using CancelSelectDownloadFolder = VORTANamedCase<VORTADownloadPreparatoryStateAction, "cancelSelectDownloadFolder">;

    using Case = std::variant<RequestCopyToVORTA, RequestCopyToVORTASuccess, RequestCopyToVORTAError,
                              ReceivedEnableDownloadingEvent, SelectedDownloadFolder, CancelRequestCopyToVORTA,
                              SelectDownloadFolder, CancelSelectDownloadFolder>;
};

} // namespace ferrow
