/*
 * Compares each download state with what was seen before, to tell the window which alert, panel or
 * view to bring up once. The memory is the last staging state's name and the id of the transfer
 * shown. closeAction() uses neither and decides from the given state alone.
 */
#include "vorta/view/download/VORTADownloadWindowViewModel.h"

namespace ferrow {

VORTADownloadWindowViewModel::Reactions VORTADownloadWindowViewModel::update(const VORTADownloadState &state)
{
    using P = VORTADownloadPreparatoryState;
    Reactions reactions;
    const QString current = state.preparatoryState.stateName();
    // Two WillSelectDownloadFolder states in a row ask for one panel; leaving that state and
    // coming back asks for another.
    const bool entered = current != m_lastPreparatoryState;
    m_lastPreparatoryState = current;

    const auto &preparatory = state.preparatoryState.state;
    if (entered && std::holds_alternative<P::FailedCopyToVORTA>(preparatory))
        reactions.showFailureAlert = true;
    if (entered && std::holds_alternative<P::WillSelectDownloadFolder>(preparatory))
        reactions.showFolderPanel = true;
    // Tested by transfer id and not by entry, since the operation may appear after the folder
    // state was entered.
    if (std::holds_alternative<P::SelectedDownloadFolderURL>(preparatory) && state.operationState
        && state.operationState->context.id() != m_transportContextID) {
        m_transportContextID = state.operationState->context.id();
        reactions.showTransportView = state.operationState->context;
    }
    // Back at the start the id is forgotten, so even a transfer with the same id brings up its
    // view again.
    if (!state.operationState && std::holds_alternative<P::Initial>(preparatory))
        m_transportContextID.clear();
    return reactions;
}

std::optional<Action> VORTADownloadWindowViewModel::closeAction(const VORTADownloadState &state)
{
    using P = VORTADownloadPreparatoryState;
    using O = VORTADownloadOperationState;
    if (!state.operationState) {
        const auto &preparatory = state.preparatoryState.state;
        // The staging is already over, so there is nothing left to cancel.
        if (std::holds_alternative<P::FailedCopyToVORTA>(preparatory) || std::holds_alternative<P::Canceled>(preparatory))
            return makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download});
        return makeAction(VORTADownloadPreparatoryStateAction::CancelRequestCopyToVORTA{});
    }
    const VORTADownloadOperationState &operation = *state.operationState;
    const auto &phase = operation.operationState;
    if (std::holds_alternative<O::Completed>(phase) || std::holds_alternative<O::Canceled>(phase))
        return makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download});
    if (std::holds_alternative<O::Canceling>(phase))
        return std::nullopt;
    // All is received but the phase is not Completed yet. This follows the Completed test, so a
    // finished download can still be closed.
    if (operation.transportInfo && VORTATransportStatuses::isCompleted(operation.transportInfo->transportStatus))
        return std::nullopt;
    return makeAction(VORTADownloadStateAction::CancelOperation{operation.context});
}

} // namespace ferrow
