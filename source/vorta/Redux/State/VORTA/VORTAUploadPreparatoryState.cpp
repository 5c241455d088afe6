#include "vorta/Redux/State/VORTA/VORTAUploadPreparatoryState.h"

namespace ferrow {

VORTAUploadPreparatoryState VORTAUploadPreparatoryState::reducer(const Action &action, VORTAUploadPreparatoryState state)
{
    if (const auto *select = actionCase<VORTAUploadPreparatoryStateAction::SelectUploadFiles>(action)) {
        state.state = WillSelectUploadFiles{};
        state.prepContext = select->prepContext;
    } else if (actionCase<VORTAUploadPreparatoryStateAction::Cancel>(action)) {
        state.state = Canceled{};
    }
    return state;
}

} // namespace ferrow
