/*
 * Cancels the gateway's transfers in two steps and tells the store how it ended. A thunk sends a
 * suspend request, waits, sends a cancel request, and posts the outcome to the main queue, where
 * one of two helpers turns it into actions for an upload or a download. The context is carried
 * through each step only to choose and fill those actions; neither request is built from it.
 * Between the thunk's start and the outcome nothing is dispatched, so the store hears of the
 * cancellation just once, at its end.
 */
#include "vorta/Redux/VORTAThunkAction/VORTACommonThunkAction.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/request/VORTACancelTransportRequest.h"
#include "vorta/request/VORTAClientAPI.h"
#include "vorta/request/VORTASuspendTransportRequest.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTACommonThunkAction");

namespace ferrow {

namespace {

// Log text for either outcome: a result holding true reads "success(true)", a failed one
// "failure(...)" with the error's description. T must be a type QVariant can hold and turn into
// text.
template <typename T>
QString resultText(const Result<T, VORTAClientAPIError> &result)
{
    if (result)
        return QStringLiteral("success(%1)").arg(QVariant::fromValue(*result).toString());
    return QStringLiteral("failure(") + result.error().description() + QLatin1Char(')');
}

// The two CancelError cases take their fields in opposite order, error first for uploads and
// context first for downloads.
void reportError(const Dispatch &dispatch, const VORTAContext &context, const VORTAClientAPIError &error)
{
    if (context.actionType() == VORTAURL::ActionType::upload)
        dispatch(makeAction(VORTAUploadOperationStateAction::CancelError{error, context}));
    else
        dispatch(makeAction(VORTADownloadOperationStateAction::CancelError{context, error}));
}

// The order matters: the monitor is stopped before the cancellation is reported, and an upload's
// next file starts only after its CancelSuccess has been dispatched.
void reportSuccess(const Dispatch &dispatch, const VORTAContext &context)
{
    dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
    if (context.actionType() == VORTAURL::ActionType::upload) {
        dispatch(makeAction(VORTAUploadOperationStateAction::CancelSuccess{context}));
        dispatch(makeAction(VORTAUploadStateAction::StartNextOperation{context}));
    } else {
        dispatch(makeAction(VORTADownloadOperationStateAction::CancelSuccess{context}));
        dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download}));
    }
}

} // namespace

Thunk VORTACommonThunkAction::cancelTransport(const VORTAContext &context, const VORTAStoreServices &services)
{
    return Thunk{QStringLiteral("VORTACommonThunkAction.cancelTransport"), [context, services](const Dispatch &dispatch,
                                                                                               const GetState &getState) {
        if (!getState())
            return;
        const auto gateway = services.gateway;
        // Held weakly so that a pending answer or the delay does not keep the queue alive; the
        // gateway is held strongly because the second request still needs it.
        const std::weak_ptr<MainQueue> mainQueue = services.mainQueue;
        gateway->send(VORTASuspendTransportRequest{}, [context, gateway, mainQueue, dispatch](
                                                          const Result<bool, VORTAClientAPIError> &suspended) {
            TLOG_INFO(QStringLiteral("cancelTransport() suspendTransfer: ") + resultText(suspended));
            // This asks whether the result holds a value, not whether that value is true.
            if (!suspended) {
                // Copied out because the result is only borrowed for this callback, while the
                // report runs later on the queue.
                const VORTAClientAPIError error = suspended.error();
                VORTAStoreServices::async(mainQueue, [dispatch, context, error] { reportError(dispatch, context, error); });
                return;
            }
            // The gateway needs a moment to settle its suspended transports before they can be
            // cancelled.
            VORTAStoreServices::asyncAfter(mainQueue, cancelDelay, [context, gateway, mainQueue, dispatch] {
                // Sent from the main queue, with the delay counted from the successful suspend
                // answer and not from the thunk's start.
                gateway->send(VORTACancelTransportRequest{}, [context, mainQueue, dispatch](
                                                                 const Result<bool, VORTAClientAPIError> &cancelled) {
                    TLOG_INFO(QStringLiteral("cancelTransport() cancelResult: ") + resultText(cancelled));
                    if (cancelled) {
                        VORTAStoreServices::async(mainQueue, [dispatch, context] { reportSuccess(dispatch, context); });
                    } else {
                        const VORTAClientAPIError error = cancelled.error();
                        VORTAStoreServices::async(mainQueue, [dispatch, context, error] { reportError(dispatch, context, error); });
                    }
                });
            });
        });
    }};
}

} // namespace ferrow
