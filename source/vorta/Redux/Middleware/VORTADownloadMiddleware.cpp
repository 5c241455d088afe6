#include "vorta/Redux/Middleware/VORTADownloadMiddleware.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/infra/VORTAStagedDownloads.h"
#include "vorta/infra/VORTAUnansweredTransport.h"
#include "vorta/model/VORTAContext.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTADownloadMiddleware");

namespace ferrow {

namespace {

using Preparatory = VORTADownloadPreparatoryState;
using PreparatoryAction = VORTADownloadPreparatoryStateAction;
using OperationAction = VORTADownloadOperationStateAction;

const QString DownloadLogPrefix = QStringLiteral("\U0001F921 [vortaMiddleware] ");

template <typename State>
bool holdsPreparatory(const Preparatory &preparatory)
{
    return std::holds_alternative<State>(preparatory.state);
}

// The operation under way when it is the transfer of `context`.
const VORTADownloadOperationState *operationOf(const AppState &state, const VORTAContext &context)
{
    const auto &operation = state.vortaDownloadState.operationState;
    return operation && operation->context.id() == context.id() ? &*operation : nullptr;
}

bool isFinished(const VORTADownloadOperationState &operation)
{
    return std::holds_alternative<VORTADownloadOperationState::Completed>(operation.operationState);
}

bool isCancelAsked(const VORTADownloadOperationState &operation)
{
    return std::holds_alternative<VORTADownloadOperationState::Canceling>(operation.operationState)
           || std::holds_alternative<VORTADownloadOperationState::Canceled>(operation.operationState);
}

// An event for the download being prepared: the staged item, and nothing chosen yet.
bool isOwnEvent(const Preparatory &preparatory, const PusherVortaEnableDownloadEvent &event)
{
    const auto &context = preparatory.preparatoryContext;
    return context && context->download() && context->download()->sourceFileID == event.ferrowItemID;
}

class Middleware
{
public:
    Middleware(VORTADownloadMiddleware::Environment environment, Dispatch dispatch, GetState getState, Dispatch next)
        : m_environment(std::move(environment))
        , m_queue(m_environment.queue)
        , m_dispatch(std::move(dispatch))
        , m_getState(std::move(getState))
        , m_next(std::move(next))
    {
    }

    void operator()(Action action)
    {
        // Recorded before the gateway is asked, so no file it receives goes unrecorded.
        if (const auto *start = actionCase<VORTADownloadStateAction::StartOperation>(action); start && m_environment.staged)
            m_environment.staged->receiving(start->context);
        // With its transport the next start can ask the gateway how the download ended.
        if (const auto *taken = actionCase<OperationAction::RequestTransportSuccess>(action); taken && m_environment.staged)
            m_environment.staged->transporting(taken->context.id(), taken->transportID);
        const std::optional<AppState> state = m_getState();
        if (state) {
            bool passOn = true;
            if (const auto *download = std::get_if<VORTADownloadStateAction::Case>(&action))
                passOn = onDownloadAction(*download, *state);
            else if (const auto *preparatory = std::get_if<PreparatoryAction::Case>(&action))
                passOn = onPreparatoryAction(*preparatory, *state);
            else if (const auto *operation = std::get_if<OperationAction::Case>(&action))
                onOperationAction(*operation, *state);
            if (!passOn)
                return;
        }
        m_next(std::move(action));
    }

private:
    // Runs `work` with the store's dispatch on a later turn of the main queue.
    void later(std::function<void(const Dispatch &)> work) const
    {
        if (const auto queue = m_queue.lock())
            queue->async([dispatch = m_dispatch, work = std::move(work)] { work(dispatch); });
    }

    void failDownload(const QString &reason) const
    {
        later([reason](const Dispatch &dispatch) { dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{reason})); });
    }

    bool onDownloadAction(const VORTADownloadStateAction::Case &action, const AppState &state)
    {
        using A = VORTADownloadStateAction;
        if (const auto *start = std::get_if<A::StartOperation>(&action)) {
            Q_UNUSED(start);
            LOG_INFO(DownloadLogPrefix + QStringLiteral("[VORTADownloadState.Action] startOperation"));
        } else if (const auto *cancel = std::get_if<A::CancelOperation>(&action)) {
            LOG_INFO(DownloadLogPrefix + QStringLiteral("[VORTADownloadState.Action] cancelOperation"));
            const auto &operation = state.vortaDownloadState.operationState;
            if (!operation || isCancelAsked(*operation) || isFinished(*operation))
                return true;
            if (!m_environment.cancelTransport) {
                TLOG_ERROR(QStringLiteral("no way to cancel the gateway's transports"));
                return true;
            }
            later([thunk = m_environment.cancelTransport(cancel->context)](const Dispatch &dispatch) { dispatch(makeAction(thunk)); });
        } else if (const auto *update = std::get_if<A::UpdateTransportInfo>(&action)) {
            LOG_DEBUG(DownloadLogPrefix + QStringLiteral("[VORTADownloadState.Action] updateTransportInfo"));
            const VORTADownloadOperationState *operation = operationOf(state, update->context);
            if (!operation) {
                // A record of an earlier transfer: it belongs to no operation of this state.
                return false;
            }
            m_unanswered.answered(update->context.id());
            onTransportRecord(*operation, update->info, update->context, state);
        } else if (const auto *failed = std::get_if<A::FailedToGetTransferInfo>(&action)) {
            onFailedPoll(*failed, state);
        }
        return true;
    }

    // A poll without a record: a transport the gateway forgot, or a gateway silent for too
    // long, ends the download as an "err" record does.
    void onFailedPoll(const VORTADownloadStateAction::FailedToGetTransferInfo &failed, const AppState &state)
    {
        const VORTADownloadOperationState *operation = operationOf(state, failed.context);
        if (!operation || isFinished(*operation) || isCancelAsked(*operation))
            return;
        const auto queue = m_queue.lock();
        const auto now = (queue ? queue->clock() : Clock::shared())->monotonicNow();
        if (!m_unanswered.failedPoll(failed.error, failed.context.id(), now))
            return;
        TLOG_ERROR(QStringLiteral("the gateway lost the transport: ") + failed.error.description());
        const QString reason = failed.error.kind() == VORTAClientAPIError::Kind::transportNotFound
            ? L10n::vortaFailureTransportLost()
            : L10n::vortaFailureGatewaySilent();
        later([context = failed.context, staged = m_environment.staged, reason](const Dispatch &dispatch) {
            dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
            dispatch(makeAction(VORTADownloadThunkAction::cleanupDownloadingLocalData(context, staged)));
            dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{reason}));
        });
    }

    // The end of a transport, acted on once: when the status enters its family.
    void onTransportRecord(const VORTADownloadOperationState &operation, const VORTATransportInfo &info,
                           const VORTAContext &context, const AppState &state)
    {
        const auto status = info.transportStatus;
        const VORTATransportStatus *previous = operation.transportInfo ? &operation.transportInfo->transportStatus : nullptr;
        const auto entered = [previous, status](bool (*family)(VORTATransportStatus)) {
            return family(status) && !(previous && family(*previous));
        };
        if (isFinished(operation))
            return;
        if (entered(&VORTATransportStatuses::isCompleted)) {
            LOG_INFO(DownloadLogPrefix + QStringLiteral("[VORTADownloadState.Action] transportStatus.isCompleted"));
            // The gateway has checked the file: from here a killed run's file is finished, not removed.
            if (m_environment.staged)
                m_environment.staged->received(context.id(), info.size);
            later([context, helperAPI = state.vortaHelperAPI, fileID = info.fileID, queue = m_queue](const Dispatch &dispatch) {
                dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
                dispatch(makeAction(OperationAction::RequestCleanUp{context}));
                dispatch(makeAction(VORTADownloadThunkAction::cleanupDownloadingData(helperAPI, fileID, context, queue.lock())));
            });
        } else if (entered(&VORTATransportStatuses::isCancelled)) {
            LOG_INFO(DownloadLogPrefix + QStringLiteral("[VORTADownloadState.Action] transportStatus.isCancelled"));
            const bool asked = isCancelAsked(operation);
            later([context, asked, notify = m_environment.notify, staged = m_environment.staged](const Dispatch &dispatch) {
                dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
                dispatch(makeAction(VORTADownloadThunkAction::cleanupDownloadingLocalData(context, staged)));
                // A cancel this program asked for ends through the cancel's own answer.
                if (asked)
                    return;
                if (notify)
                    notify(VORTADownloadOutcome::cancelled, context, QString());
                dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download}));
            });
        } else if (entered(&VORTATransportStatuses::isError)) {
            TLOG_ERROR(QStringLiteral("the gateway failed the transport: ") + info.status);
            later([context, staged = m_environment.staged, reason = L10n::vortaFailureTransportError(info.status)](const Dispatch &dispatch) {
                dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
                dispatch(makeAction(VORTADownloadThunkAction::cleanupDownloadingLocalData(context, staged)));
                dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{reason}));
            });
        }
    }

    bool onPreparatoryAction(const PreparatoryAction::Case &action, const AppState &state)
    {
        const Preparatory &preparatory = state.vortaDownloadState.preparatoryState;
        LOG_INFO(DownloadLogPrefix + QStringLiteral("[VORTADownloadPreparatoryState.Action] ")
                 + std::visit([](const auto &value) { return QString::fromLatin1(std::decay_t<decltype(value)>::name); }, action));
        if (const auto *request = std::get_if<PreparatoryAction::RequestCopyToVORTA>(&action)) {
            later([thunk = VORTADownloadThunkAction::resolvePath(request->prepContext, m_queue.lock(), m_environment.resolvePath)](
                      const Dispatch &dispatch) { dispatch(makeAction(thunk)); });
        } else if (std::holds_alternative<PreparatoryAction::RequestCopyToVORTASuccess>(action)) {
            // The service may announce the staged file before its answer to the staging request.
            if (const auto *early = std::get_if<Preparatory::ReceivedEnableDownloadingEvent>(&preparatory.state);
                early && early->event.error.isEmpty()) {
                askForFolder();
            } else {
                awaitEnableEvent();
            }
        } else if (const auto *received = std::get_if<PreparatoryAction::ReceivedEnableDownloadingEvent>(&action)) {
            return onEnableEvent(received->event, preparatory);
        } else if (const auto *selected = std::get_if<PreparatoryAction::SelectedDownloadFolder>(&action)) {
            return onFolderChosen(selected->url, state);
        } else if (std::holds_alternative<PreparatoryAction::CancelRequestCopyToVORTA>(action)) {
            if (const auto &context = preparatory.preparatoryContext; context && m_environment.cancelResolution)
                m_environment.cancelResolution(context->targetItemID(), context->user().username);
            later([](const Dispatch &dispatch) { dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download})); });
        }
        return true;
    }

    // Fails the preparation with the alert when it still waits for the enable event after
    // `enableEventWait`; a later staging answer starts a wait of its own.
    void awaitEnableEvent()
    {
        const auto queue = m_queue.lock();
        if (!queue)
            return;
        const quint64 wait = ++*m_enableWaits;
        queue->asyncAfter(m_environment.enableEventWait, [waits = m_enableWaits, wait, getState = m_getState, dispatch = m_dispatch,
                                                          seconds = m_environment.enableEventWait.count() / 1000] {
            const std::optional<AppState> state = getState();
            if (*waits != wait || !state
                || !holdsPreparatory<Preparatory::WaitingEnableDownloadingEvent>(state->vortaDownloadState.preparatoryState)) {
                return;
            }
            TLOG_ERROR(QStringLiteral("the service did not say the staged file was ready within %1 s").arg(seconds));
            dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{L10n::vortaFailureNotReady()}));
        });
    }

    void askForFolder() const
    {
        later([](const Dispatch &dispatch) { dispatch(makeAction(PreparatoryAction::SelectDownloadFolder{})); });
    }

    bool onEnableEvent(const PusherVortaEnableDownloadEvent &event, const Preparatory &preparatory) const
    {
        const bool waiting = holdsPreparatory<Preparatory::WaitingEnableDownloadingEvent>(preparatory);
        if (!isOwnEvent(preparatory, event) || !(waiting || holdsPreparatory<Preparatory::RequestingCopyToVORTA>(preparatory))) {
            TLOG_INFO(QStringLiteral("an enable event not for the download being prepared: ")
                     + event.description());
            return false;
        }
        if (!event.error.isEmpty()) {
            TLOG_ERROR(QStringLiteral("the service could not stage the file: ") + event.error);
            failDownload(L10n::vortaFailureNotStaged(event.error));
        } else if (waiting) {
            askForFolder();
        }
        return true;
    }

    bool onFolderChosen(const QUrl &url, const AppState &state) const
    {
        const Preparatory &preparatory = state.vortaDownloadState.preparatoryState;
        if (!preparatory.vortaPath || !preparatory.preparatoryContext || !holdsPreparatory<Preparatory::WillSelectDownloadFolder>(preparatory)
            || state.vortaDownloadState.operationState) {
            TLOG_INFO(QStringLiteral("a folder chosen with no download waiting for one"));
            return false;
        }
        later([url, prepContext = *preparatory.preparatoryContext, path = *preparatory.vortaPath,
               gateway = m_environment.gateway, queue = m_queue](const Dispatch &dispatch) {
            const VORTAContext context(url, prepContext, path);
            dispatch(makeAction(VORTADownloadStateAction::StartOperation{context}));
            dispatch(makeAction(OperationAction::RequestTransport{context}));
            dispatch(makeAction(VORTADownloadThunkAction::requestTransport(context, queue.lock(), gateway)));
        });
        return true;
    }

    void onOperationAction(const OperationAction::Case &action, const AppState &state) const
    {
        const VORTAContext &context = std::visit([](const auto &value) -> const VORTAContext & { return value.context; }, action);
        LOG_INFO(DownloadLogPrefix + QStringLiteral("[VORTADownloadOperationState.Action] ")
                 + std::visit([](const auto &value) { return QString::fromLatin1(std::decay_t<decltype(value)>::name); }, action));
        const VORTADownloadOperationState *operation = operationOf(state, context);
        if (!operation || isFinished(*operation))
            return;
        if (const auto *refused = std::get_if<OperationAction::RequestTransportError>(&action)) {
            if (m_environment.staged)
                m_environment.staged->forget(context.id());
            failDownload(L10n::vortaFailureNotStarted(refused->error.localizedDescription()));
        } else if (std::holds_alternative<OperationAction::CancelSuccess>(action)) {
            // The monitor stops with the cancel, so no cancelled record may come to say so.
            later([context, staged = m_environment.staged](const Dispatch &dispatch) {
                dispatch(makeAction(VORTADownloadThunkAction::cleanupDownloadingLocalData(context, staged)));
            });
        } else if (std::holds_alternative<OperationAction::RequestCleanUpSuccess>(action)
                   || std::holds_alternative<OperationAction::RequestCleanUpError>(action)) {
            // The file has arrived either way; a staged copy left behind is the service's to
            // remove and no reason to fail the download.
            if (std::holds_alternative<OperationAction::RequestCleanUpError>(action))
                TLOG_ERROR(QStringLiteral("the staged copy was not removed; the download is complete"));
            later([thunk = VORTADownloadThunkAction::renameDownloadedLocalData(context, m_environment.notify, m_environment.staged)](
                      const Dispatch &dispatch) { dispatch(makeAction(thunk)); });
        }
    }

    VORTADownloadMiddleware::Environment m_environment;
    std::weak_ptr<MainQueue> m_queue;
    Dispatch m_dispatch;
    GetState m_getState;
    Dispatch m_next;
    VORTAUnansweredTransport m_unanswered;
    std::shared_ptr<quint64> m_enableWaits = std::make_shared<quint64>(0);
};

} // namespace

AppStore::Middleware VORTADownloadMiddleware::make(Environment environment)
{
    return [environment](const Dispatch &dispatch, const GetState &getState, const Dispatch &next) -> Dispatch {
        auto middleware = std::make_shared<Middleware>(environment, dispatch, getState, next);
        return [middleware](Action action) { (*middleware)(std::move(action)); };
    };
}

} // namespace ferrow
