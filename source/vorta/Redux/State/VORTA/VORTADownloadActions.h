#pragma once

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

    struct StartOperation
    {
        static constexpr const char *name = "startOperation";
        VORTAContext context;
    };
    struct CancelOperation
    {
        static constexpr const char *name = "cancelOperation";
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
    struct ResetOperation
    {
        static constexpr const char *name = "resetOperation";
    };

    using Case = std::variant<StartOperation, CancelOperation, UpdateTransportInfo, FailedToGetTransferInfo,
                              ResetOperation>;
};

// The download operation's actions (VORTADownloadOperationState.Action); each carries the
// transfer's context.
struct VORTADownloadOperationStateAction
{
    static constexpr const char *typeName = "VORTADownloadOperationState.Action";

    struct RequestTransport
    {
        static constexpr const char *name = "requestTransport";
        VORTAContext context;
    };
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
    struct RequestCleanUp
    {
        static constexpr const char *name = "requestCleanUp";
        VORTAContext context;
    };
    struct RequestCleanUpSuccess
    {
        static constexpr const char *name = "requestCleanUpSuccess";
        VORTAContext context;
    };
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
        VORTAContext context;
        VORTAClientAPIError error;
    };
    struct Completed
    {
        static constexpr const char *name = "completed";
        VORTAContext context;
    };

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
    struct CancelRequestCopyToVORTA
    {
        static constexpr const char *name = "cancelRequestCopyToVORTA";
    };
    struct SelectDownloadFolder
    {
        static constexpr const char *name = "selectDownloadFolder";
    };
    struct CancelSelectDownloadFolder
    {
        static constexpr const char *name = "cancelSelectDownloadFolder";
    };

    using Case = std::variant<RequestCopyToVORTA, RequestCopyToVORTASuccess, RequestCopyToVORTAError,
                              ReceivedEnableDownloadingEvent, SelectedDownloadFolder, CancelRequestCopyToVORTA,
                              SelectDownloadFolder, CancelSelectDownloadFolder>;
};

} // namespace ferrow
