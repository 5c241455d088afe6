#include "vorta/Redux/State/VORTA/VORTADownloadOperationState.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTADownloadOperationState");

namespace ferrow {

VORTADownloadOperationState VORTADownloadOperationState::reducer(const Action &action, VORTADownloadOperationState state)
{
    using A = VORTADownloadOperationStateAction;
    const auto *operationAction = std::get_if<A::Case>(&action);
    if (!operationAction)
        return state;
    std::visit(
        [&state](const auto &value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, A::RequestTransport>) {
                state.operationState = RequestingTransport{};
            } else if constexpr (std::is_same_v<Case, A::RequestTransportSuccess>) {
                state.transportID = value.transportID;
                state.operationState = RequestedTransrpot{};
            } else if constexpr (std::is_same_v<Case, A::RequestTransportError>) {
                TLOG_ERROR(QStringLiteral("requestTransportError: ") + value.error.description());
            } else if constexpr (std::is_same_v<Case, A::RequestCleanUpError>) {
                TLOG_ERROR(QStringLiteral("requestCleanUpError: ") + value.error.description());
            } else if constexpr (std::is_same_v<Case, A::UpdateTransportInfo>) {
                state.transportInfo = value.info;
                // A record that left the gateway before the user cancelled (or before the end)
                // brings figures, not a way back to transporting.
                if (!std::holds_alternative<Canceling>(state.operationState) && !std::holds_alternative<Canceled>(state.operationState)
                    && !std::holds_alternative<Completed>(state.operationState))
                    state.operationState = Transporting{value.info};
            } else if constexpr (std::is_same_v<Case, A::Cancel>) {
                state.operationState = Canceling{};
            } else if constexpr (std::is_same_v<Case, A::CancelSuccess>) {
                state.operationState = Canceled{};
            } else if constexpr (std::is_same_v<Case, A::Completed>) {
                state.operationState = Completed{};
            }
            // requestCleanUp, requestCleanUpSuccess and cancelError leave the phase as it is.
        },
        *operationAction);
    return state;
}

QString VORTADownloadOperationState::operationStateName() const
{
    return std::visit([](const auto &value) { return QString::fromLatin1(std::decay_t<decltype(value)>::name); },
                      operationState);
}

} // namespace ferrow
