/*
 * Drives the upload batch from the store's action stream: a batch or file action is examined
 * against the state it is about to change, then passed to the next middleware. Decisions come out
 * as new actions or thunks, mostly posted to the main queue so that they run once the current
 * action has reached the reducer. The loop closes through the store: a dispatched
 * StartNextOperation comes back here, finds the next file and posts its transport request, and
 * polled records and failed polls arrive here in turn. Apart from the tracking of unanswered
 * polls, decisions rest on the store's state, so the order of the posted actions matters.
 */
#include "vorta/Redux/Middleware/VORTAUploadMiddleware.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/VORTAThunkAction/VORTACommonThunkAction.h"
#include "vorta/Redux/VORTAThunkAction/VORTAUploadThunkAction.h"
#include "vorta/infra/VORTANotificationFactory.h"
#include "vorta/infra/VORTAUnansweredTransport.h"

#include "vorta/Redux/Store/MainQueue.h"

#include "core/Log.h"

namespace ferrow {

namespace {

using Operation = VORTAUploadOperationState;

const QString UploadLogPrefix = QStringLiteral("🤡 [vortaMiddleware] [VORTAUploadState.Action] ");

// One instance serves one store: make() shares it among the calls, so that what m_unanswered has
// gathered survives from one action to the next.
class UploadMiddleware
{
public:
    UploadMiddleware(VORTAStoreServices services, Dispatch dispatch)
        : m_services(std::move(services))
        , m_dispatch(std::move(dispatch))
    {
    }

    // Handles the actions of the batch. The lookups here do not yet show what the reducer will
    // make of the action.
    void handle(const AppState &app, const VORTAUploadStateAction::Case &action) const
    {
        const VORTAUploadState &upload = app.vortaUploadState;
        using A = VORTAUploadStateAction;
        if (std::holds_alternative<A::StartFirstOperation>(action)) {
            LOG_INFO(UploadLogPrefix + QStringLiteral("startFirstOperation"));
            // An empty list, or a first file that is already over, starts nothing; this branch
            // does not look further down the list.
            if (!upload.operations.empty() && !upload.operations.front().isFinished())
                later({VORTAUploadThunkAction::requestTransport(upload.operations.front().context, m_services)});
        } else if (const auto *next = std::get_if<A::StartNextOperation>(&action)) {
            LOG_INFO(UploadLogPrefix + QStringLiteral("findNextOperation"));
            // In the dispatches of this class, currentContext is the file whose turn is over: its
            // data has arrived, or it failed, was refused or was cancelled.
            const auto operation = upload.findNextOperation(next->currentContext);
            if (!operation) {
                LOG_INFO(UploadLogPrefix + QStringLiteral("no next operation"));
                return;
            }
            LOG_INFO(UploadLogPrefix + QStringLiteral("dispatch(VORTAUploadThunkAction.requestTransport)"));
            later({VORTAUploadThunkAction::requestTransport(operation->context, m_services)});
        } else if (const auto *cancel = std::get_if<A::CancelOperaiton>(&action)) {
            LOG_INFO(UploadLogPrefix + QStringLiteral("cancelOperaiton"));
            // Only a Transporting file gets a gateway cancel; in any other state the action just
            // goes on to the reducer.
            const Operation *operation = upload.operation(cancel->context);
            // At once: the file is cancelling before the gateway answers.
            if (operation && std::holds_alternative<Operation::Transporting>(operation->operationState))
                m_dispatch(makeAction(VORTACommonThunkAction::cancelTransport(cancel->context, m_services)));
        } else if (std::holds_alternative<A::CancelAll>(action)) {
            LOG_INFO(UploadLogPrefix + QStringLiteral("cancelAll"));
            // The active file is picked before the reducer handles CancelAll, and the thunk is
            // bound to its context now, so the posted cancel does not have to look for it in the
            // changed state.
            if (const auto active = upload.activeTransportOperation())
                later({VORTACommonThunkAction::cancelTransport(active->context, m_services)});
        } else if (const auto *update = std::get_if<A::UpdateTransportInfo>(&action)) {
            // A record shows that the gateway still answers for this transport, so it is noted
            // before updateTransportInfo can drop the record as late.
            m_unanswered.answered(update->context.id());
            updateTransportInfo(app, *update);
        } else if (const auto *failed = std::get_if<A::FailedToGetTransferInfo>(&action)) {
            failedPoll(app, *failed);
        }
    }

    // Handles the events of a single file. Each branch first checks that the file is known and not
    // over, so a repeated event for a finished file brings no second notice.
    void handle(const AppState &app, const VORTAUploadOperationStateAction::Case &action) const
    {
        const VORTAUploadState &upload = app.vortaUploadState;
        using A = VORTAUploadOperationStateAction;
        if (const auto *finish = std::get_if<A::ReceivedFinishUploadingEvent>(&action)) {
            // The event names the file by ID and not by context, so it is matched against the
            // fileID of the stored transport record; a file without a record cannot match.
            const auto match = std::find_if(upload.operations.begin(), upload.operations.end(), [finish](const Operation &op) {
                return op.transportInfo && !op.isFinished() && op.transportInfo->fileID == finish->event.vortaFileID;
            });
            if (match == upload.operations.end())
                return;
            const VORTAContext context = match->context;
            const VORTATransportInfo record = *match->transportInfo;
            // An empty error means success. Neither branch dispatches StartNextOperation: that is
            // done in updateTransportInfo, on the completed record.
            if (finish->event.error.isEmpty()) {
                later({makeAction(VORTAUploadOperationStateAction::Completed{context})},
                      VORTANotificationFactory::makeNotification(VORTANotificationResult::succeeded, context, record));
            } else {
                later({makeAction(VORTAUploadOperationStateAction::Failed{finish->event.error, context})},
                      VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, context, record));
            }
        } else if (const auto *refused = std::get_if<A::RequestTransportError>(&action)) {
            // The reducer has not seen this refusal yet, so isFinished() means that the file ended
            // earlier, and then neither a notice nor another start is due.
            const Operation *operation = upload.operation(refused->context);
            if (!operation || operation->isFinished())
                return;
            // A refused request leaves no transport record to describe, so the notice is made from
            // the context alone.
            later({makeAction(VORTAUploadStateAction::StartNextOperation{refused->context})},
                  VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, refused->context));
        } else if (const auto *moveRefused = std::get_if<A::RequestMoveToTAMBLEError>(&action)) {
            const Operation *operation = upload.operation(moveRefused->context);
            if (!operation || operation->isFinished())
                return;
            // The next file started when this one's data had arrived.
            later({}, operation->transportInfo
                          ? VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, operation->context,
                                                                       *operation->transportInfo)
                          : VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, operation->context));
        }
    }

private:
    // Sorts a polled record by its status: completed, error and cancelled stop the monitor and
    // start the next file, while any other status leaves the record to the reducer.
    void updateTransportInfo(const AppState &app, const VORTAUploadStateAction::UpdateTransportInfo &update) const
    {
        const Operation *operation = app.vortaUploadState.operation(update.context);
        const VORTATransportStatus status = update.info.transportStatus;
        if (!operation || !operation->acceptsTransportRecords()
            || std::holds_alternative<Operation::Canceling>(operation->operationState)) {
            // A file being cancelled is finished by the cancel's own answer; a late record of a
            // file that is over changes nothing.
            LOG_DEBUG(UploadLogPrefix + QStringLiteral("updateTransportInfo"));
            return;
        }
        // Copied because update refers into the action, which make() moves on as soon as handle()
        // returns, while the posted work runs later.
        const VORTAContext context = update.context;
        const VORTATransportInfo record = update.info;
        if (VORTATransportStatuses::isCompleted(status)) {
            // The stored info is the one from before this record. With the records unfinished,
            // completed, completed, the second finds an unfinished status and runs the steps; the
            // third finds a completed one and stops. Without this test the file would be moved
            // twice.
            const auto *transporting = std::get_if<Operation::Transporting>(&operation->operationState);
            if (transporting && VORTATransportStatuses::isCompleted(transporting->info.transportStatus)) {
                // The completion steps of this file are under way already.
                LOG_DEBUG(UploadLogPrefix + QStringLiteral("updateTransportInfo: completed again"));
                return;
            }
            const auto helperAPI = app.vortaHelperAPI;
            const VORTAStoreServices services = m_services;
            VORTAStoreServices::async(m_services.mainQueue, [dispatch = m_dispatch, context, record, helperAPI, services] {
                LOG_DEBUG(UploadLogPrefix + QStringLiteral("updateTransportInfo: info.transportStatus.isCompleted"));
                // StartNextOperation goes ahead of the move so that the next transfer does not
                // wait for it. The transport request it leads to is itself posted, and so runs on
                // a later turn than the two move dispatches below.
                dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
                dispatch(makeAction(VORTAUploadStateAction::StartNextOperation{context}));
                dispatch(makeAction(VORTAUploadOperationStateAction::RequestMoveToTAMBLE{context}));
                dispatch(makeAction(VORTAUploadThunkAction::moveVORTAtoTAMBLE(helperAPI, record, context, services)));
            });
        } else if (VORTATransportStatuses::isError(status)) {
            LOG_ERROR(UploadLogPrefix + QStringLiteral("updateTransportInfo: ") + record.status + QStringLiteral(" | ") + context.id());
            // Failed goes before StartNextOperation, so the search for the next file runs after
            // the reducer has seen this one fail. The gateway's status text serves as the reason.
            later({makeAction(AppStateAction::StopVORTATransportMonitor{context}),
                   makeAction(VORTAUploadOperationStateAction::Failed{record.status, context}),
                   makeAction(VORTAUploadStateAction::StartNextOperation{context})},
                  VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, context, record));
        } else if (VORTATransportStatuses::isCancelled(status)) {
            // Cancelled at the gateway, not by this program.
            LOG_INFO(UploadLogPrefix + QStringLiteral("updateTransportInfo: cancelled at the gateway | ") + context.id());
            // A file already in Canceling has returned above, so this does not compete with the
            // answer to its own cancel.
            later({makeAction(AppStateAction::StopVORTATransportMonitor{context}),
                   makeAction(VORTAUploadOperationStateAction::CancelSuccess{context}),
                   makeAction(VORTAUploadStateAction::StartNextOperation{context})},
                  VORTANotificationFactory::makeNotification(VORTANotificationResult::cancelled, context, record));
        } else {
            LOG_DEBUG(UploadLogPrefix + QStringLiteral("updateTransportInfo"));
        }
    }

    // A poll without a record: a transport the gateway forgot, or a gateway silent for too
    // long, fails the file as an "err" record does, and the next one starts.
    void failedPoll(const AppState &app, const VORTAUploadStateAction::FailedToGetTransferInfo &failed) const
    {
        const Operation *operation = app.vortaUploadState.operation(failed.context);
        // The same filter as for records: a poll that fails while the file is being cancelled must
        // not turn the cancel into a failure.
        if (!operation || !operation->acceptsTransportRecords() || std::holds_alternative<Operation::Canceling>(operation->operationState))
            return;
        // Silence is measured on a monotonic clock, which changes of the wall time do not disturb.
        // The queue's own clock is preferred, so a clock given to the queue governs this wait too.
        const auto now = (m_services.mainQueue ? m_services.mainQueue->clock() : Clock::shared())->monotonicNow();
        // False means that the transport is not given up yet: nothing is posted and the monitor is
        // not stopped.
        if (!m_unanswered.failedPoll(failed.error, failed.context.id(), now))
            return;
        LOG_ERROR(UploadLogPrefix + QStringLiteral("the gateway lost the transport: ") + failed.error.description() + QStringLiteral(" | ")
                  + failed.context.id());
        const VORTAContext context = failed.context;
        // The reason kept with the file is the localized text; the log line above has the other
        // description.
        later({makeAction(AppStateAction::StopVORTATransportMonitor{context}),
               makeAction(VORTAUploadOperationStateAction::Failed{failed.error.localizedDescription(), context}),
               makeAction(VORTAUploadStateAction::StartNextOperation{context})},
              operation->transportInfo
                  ? VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, context, *operation->transportInfo)
                  : VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, context));
    }

    // The actions, in order, on the main queue after the current dispatch; a notice first.
    void later(std::vector<Action> actions, std::optional<UserNotification> notice = std::nullopt) const
    {
        // Services and dispatch are captured by value, and this is not, so the posted work does
        // not depend on the middleware's lifetime. With an empty list, as for a refused move, just
        // the notice is delivered.
        VORTAStoreServices::async(m_services.mainQueue, [services = m_services, dispatch = m_dispatch,
                                                          actions = std::move(actions), notice = std::move(notice)] {
            if (notice)
                services.deliver(*notice);
            // Each dispatch returns before the next begins, so an action further down the list is
            // decided on the state the earlier ones left.
            for (const Action &action : actions)
                dispatch(action);
        });
    }

    VORTAStoreServices m_services;
    // The store's own dispatch, unlike the next of make(): this is how a StartNextOperation sent
    // from here comes back to handle().
    Dispatch m_dispatch;
    // Whether failed polls end a file: the one piece of state of its own.
    mutable VORTAUnansweredTransport m_unanswered;
};

} // namespace

// Works in three stages: the outer function keeps the services, the middle one receives the
// store's dispatch and creates the handler, and the inner one runs for each action.
AppStore::Middleware VORTAUploadMiddleware::make(VORTAStoreServices services)
{
    return [services](const Dispatch &dispatch, const GetState &getState, const Dispatch &next) -> Dispatch {
        auto middleware = std::make_shared<UploadMiddleware>(services, dispatch);
        return [middleware, getState, next](Action action) {
            if (const auto *upload = std::get_if<VORTAUploadStateAction::Case>(&action)) {
                // Without a state there is nothing to decide on, and the action still goes to
                // next.
                if (const auto state = getState())
                    middleware->handle(*state, *upload);
            } else if (const auto *operation = std::get_if<VORTAUploadOperationStateAction::Case>(&action)) {
                if (const auto state = getState())
                    middleware->handle(*state, *operation);
            }
            // Has to come last: the handlers need the state from before the action and use
            // pointers into the action, which is moved from here.
            next(std::move(action));
        };
    };
}

} // namespace ferrow
