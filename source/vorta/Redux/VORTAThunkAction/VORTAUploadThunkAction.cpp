#include "vorta/Redux/VORTAThunkAction/VORTAUploadThunkAction.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"
#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/infra/VORTAMoveToTambleJob.h"
#include "vorta/request/VORTAClientAPI.h"
#include "vorta/request/VORTACommend.h"
#include "vorta/request/VORTATransportRequest.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTAUploadThunkAction");

namespace ferrow {

Thunk VORTAUploadThunkAction::requestTransport(const VORTAContext &context, const VORTAStoreServices &services)
{
    return Thunk{QStringLiteral("VORTAUploadThunkAction.requestTransport"), [context, services](const Dispatch &dispatch,
                                                                                                 const GetState &getState) {
        if (!getState())
            return;
        const auto command = std::make_shared<VORTAFileDirectSendCommand>(context);
        TLOG_INFO(QStringLiteral("postTransportRequest: command: ") + command->summary());
        const std::weak_ptr<MainQueue> mainQueue = services.mainQueue;
        services.gateway->send(VORTATransportRequest(command), [context, mainQueue, dispatch](
                                                                   const Result<qint64, VORTAClientAPIError> &result) {
            if (result) {
                const qint64 transportID = *result;
                TLOG_INFO(QStringLiteral("postTransportRequest: success: ") + QString::number(transportID));
                VORTAStoreServices::async(mainQueue, [dispatch, context, transportID] {
                    dispatch(makeAction(AppStateAction::StartVORTATransportMonitor{transportID, context}));
                    dispatch(makeAction(VORTAUploadOperationStateAction::RequestTransportSuccess{transportID, context}));
                });
                return;
            }
            const VORTAClientAPIError error = result.error();
            TLOG_ERROR(QStringLiteral("postTransportRequest: ") + error.localizedDescription());
            VORTAStoreServices::async(mainQueue, [dispatch, context, error] {
                dispatch(makeAction(VORTAUploadOperationStateAction::RequestTransportError{error, context}));
            });
        });
    }};
}

Thunk VORTAUploadThunkAction::moveVORTAtoTAMBLE(const std::shared_ptr<VORTAHelperAPI> &helperAPI,
                                                const VORTATransportInfo &transportInfo, const VORTAContext &context,
                                                const VORTAStoreServices &services)
{
    return Thunk{QStringLiteral("VORTAUploadThunkAction.moveVORTAtoTAMBLE"), [helperAPI, transportInfo, context, services](
                                                                                  const Dispatch &dispatch,
                                                                                  const GetState &getState) {
        if (!getState())
            return;
        const std::weak_ptr<MainQueue> mainQueue = services.mainQueue;
        if (!helperAPI) {
            const auto error = VORTAHelperAPIError::unknown(QStringLiteral("no helper-job server"));
            TLOG_ERROR(QStringLiteral("ERROR: requestHelperJob: VORTAMoveToTambleJob: ") + error.description());
            VORTAStoreServices::async(mainQueue, [dispatch, context, error] {
                dispatch(makeAction(VORTAUploadOperationStateAction::RequestMoveToTAMBLEError{error, context}));
            });
            return;
        }
        const VORTAMoveToTambleJob job(transportInfo.fileID, context);
        helperAPI->requestHelperJob(job.job(), [mainQueue, dispatch, context](const Result<bool, VORTAHelperAPIError> &result) {
            if (result) {
                TLOG_INFO(QStringLiteral("requestHelperJob: VORTAMoveToTambleJob: success"));
                VORTAStoreServices::async(mainQueue, [dispatch, context] {
                    dispatch(makeAction(VORTAUploadOperationStateAction::RequestMoveToTAMBLESuccess{context}));
                });
                return;
            }
            const VORTAHelperAPIError error = result.error();
            TLOG_ERROR(QStringLiteral("ERROR: requestHelperJob: VORTAMoveToTambleJob: ") + error.description());
            VORTAStoreServices::async(mainQueue, [dispatch, context, error] {
                dispatch(makeAction(VORTAUploadOperationStateAction::RequestMoveToTAMBLEError{error, context}));
            });
        });
    }};
}

Thunk thunkVORTAUploadSelectFiles(const std::weak_ptr<VORTAOpenPanel> &panel, const VORTAPreparatoryContext &prepContext,
                                  const VORTAStoreServices &services)
{
    return Thunk{QStringLiteral("thunkVORTAUploadSelectFiles"), [panel, prepContext, services](const Dispatch &dispatch,
                                                                                                const GetState &getState) {
        if (!getState())
            return;
        const auto held = panel.lock();
        if (!held) {
            TLOG_DEBUG(QStringLiteral("the window went before its file panel could open"));
            return;
        }
        const std::weak_ptr<MainQueue> mainQueue = services.mainQueue;
        held->beginSheet(makeOpenPanel(VORTAURL::ActionType::upload),
                         [mainQueue, dispatch, prepContext](bool confirmed, const QList<QUrl> &urls) {
                             if (confirmed && !urls.isEmpty()) {
                                 VORTAStoreServices::async(mainQueue, [dispatch, prepContext, urls] {
                                     dispatch(makeAction(VORTAUploadStateAction::CreateUploadContexts{urls, prepContext}));
                                     dispatch(makeAction(VORTAUploadStateAction::StartFirstOperation{}));
                                 });
                                 return;
                             }
                             VORTAStoreServices::asyncAfter(mainQueue, VORTAUploadThunkAction::panelCancelDelay, [dispatch] {
                                 dispatch(makeAction(VORTAUploadPreparatoryStateAction::Cancel{}));
                                 dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::upload}));
                             });
                         });
    }};
}

} // namespace ferrow
