#include "vorta/Redux/State/VORTA/VORTADownloadState.h"

namespace ferrow {

VORTADownloadState::Reduction VORTADownloadState::reducer(const Action &action, VORTADownloadState state)
{
    AppEffects effects;
    if (const auto *start = actionCase<AppStateAction::StartVORTATransportMonitor>(action)) {
        if (start->context.actionType() == VORTAURL::ActionType::download)
            effects.push_back(AppEffect::StartMonitor{state.transportMonitor, start->transportID, start->context});
    } else if (const auto *stop = actionCase<AppStateAction::StopVORTATransportMonitor>(action)) {
        // The monitor stops only while it watches this transfer: an upload finishing must not
        // freeze a download that runs beside it.
        effects.push_back(AppEffect::StopMonitor{state.transportMonitor, stop->context});
    } else if (const auto *downloadAction = std::get_if<VORTADownloadStateAction::Case>(&action)) {
        using A = VORTADownloadStateAction;
        std::visit(
            [&state](const auto &value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, A::StartOperation>) {
                    state.operationState = VORTADownloadOperationState{std::nullopt, std::nullopt, value.context,
                                                                       VORTADownloadOperationState::RequestingTransport{}};
                } else if constexpr (std::is_same_v<Case, A::CancelOperation>) {
                    if (state.operationState) {
                        state.operationState = VORTADownloadOperationState::reducer(
                            makeAction(VORTADownloadOperationStateAction::Cancel{state.operationState->context}),
                            *state.operationState);
                    }
                } else if constexpr (std::is_same_v<Case, A::UpdateTransportInfo>) {
                    if (state.operationState) {
                        state.operationState = VORTADownloadOperationState::reducer(
                            makeAction(VORTADownloadOperationStateAction::UpdateTransportInfo{value.context, value.info}),
                            *state.operationState);
                    }
                } else if constexpr (std::is_same_v<Case, A::ResetOperation>) {
                    state.preparatoryState = VORTADownloadPreparatoryState();
                    state.preparatoryContext.reset();
                    state.operationState.reset();
                }
                // failedToGetTransferInfo changes nothing here; the middleware decides.
            },
            *downloadAction);
    } else if (std::holds_alternative<VORTADownloadPreparatoryStateAction::Case>(action)) {
        state.preparatoryState = VORTADownloadPreparatoryState::reducer(action, state.preparatoryState);
    } else if (std::holds_alternative<VORTADownloadOperationStateAction::Case>(action)) {
        if (state.operationState)
            state.operationState = VORTADownloadOperationState::reducer(action, *state.operationState);
    }
    return {std::move(state), std::move(effects)};
}

bool VORTADownloadState::isUnderWay() const
{
    using P = VORTADownloadPreparatoryState;
    using O = VORTADownloadOperationState;
    if (operationState)
        return !std::holds_alternative<O::Completed>(operationState->operationState)
            && !std::holds_alternative<O::Canceled>(operationState->operationState);
    const auto &preparatory = preparatoryState.state;
    return !std::holds_alternative<P::Initial>(preparatory) && !std::holds_alternative<P::Canceled>(preparatory)
        && !std::holds_alternative<P::FailedCopyToVORTA>(preparatory);
}

} // namespace ferrow
