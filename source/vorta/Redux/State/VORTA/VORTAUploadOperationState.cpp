#include "vorta/Redux/State/VORTA/VORTAUploadOperationState.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTAUploadOperationState");

namespace ferrow {

VORTAUploadOperationState VORTAUploadOperationState::reducer(const Action &action, VORTAUploadOperationState state)
{
    TLOG_DEBUG(QStringLiteral("reducer(action:state:) context.id: ") + state.context.id());
    const auto *operationAction = std::get_if<VORTAUploadOperationStateAction::Case>(&action);
    if (!operationAction)
        return state;
    if (state.isFinished()) {
        TLOG_DEBUG(QStringLiteral("finished, kept: ") + state.description());
        return state;
    }
    using A = VORTAUploadOperationStateAction;
    std::visit(
        [&state](const auto &value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, A::RequestTransport>) {
                state.operationState = RequestingTransport{};
            } else if constexpr (std::is_same_v<Case, A::RequestTransportError>) {
                TLOG_ERROR(QStringLiteral("requestTransportError: (error: ")
                          + value.error.description() + QStringLiteral(", context: ") + value.context.id()
                          + QLatin1Char(')'));
                state.operationState = Failed{value.error.description()};
            } else if constexpr (std::is_same_v<Case, A::RequestMoveToTAMBLE>) {
                state.operationState = RequestingMoveToTAMBLE{};
            } else if constexpr (std::is_same_v<Case, A::RequestMoveToTAMBLESuccess>) {
                state.operationState = WaitingFinishUploadingEvent{};
            } else if constexpr (std::is_same_v<Case, A::RequestMoveToTAMBLEError>) {
                TLOG_ERROR(QStringLiteral("requestMoveToTAMBLEError: (error: ")
                          + value.error.description() + QStringLiteral(", context: ") + value.context.id()
                          + QLatin1Char(')'));
                state.operationState = Failed{value.error.description()};
            } else if constexpr (std::is_same_v<Case, A::ReceivedFinishUploadingEvent>) {
                state.operationState = ReceivedFinishUploadingEvent{value.event};
            } else if constexpr (std::is_same_v<Case, A::Cancel>) {
                state.operationState = Canceling{};
            } else if constexpr (std::is_same_v<Case, A::CancelSuccess>) {
                state.operationState = Canceled{};
            } else if constexpr (std::is_same_v<Case, A::CancelError>) {
                state.operationState = CancelError{value.error};
            } else if constexpr (std::is_same_v<Case, A::Completed>) {
                state.operationState = Completed{};
            } else if constexpr (std::is_same_v<Case, A::Failed>) {
                TLOG_ERROR(QStringLiteral("failed: ") + value.reason + QStringLiteral(" | ")
                          + value.context.id());
                state.operationState = Failed{value.reason};
            }
            // requestTransportSuccess leaves the state as it is: the monitor's records move it.
        },
        *operationAction);
    TLOG_DEBUG(QStringLiteral("after state: ") + state.description());
    return state;
}

bool VORTAUploadOperationState::isFinished() const
{
    return std::holds_alternative<Completed>(operationState) || std::holds_alternative<Canceled>(operationState)
        || std::holds_alternative<Failed>(operationState);
}

bool VORTAUploadOperationState::acceptsTransportRecords() const
{
    return std::holds_alternative<Initial>(operationState) || std::holds_alternative<RequestingTransport>(operationState)
        || std::holds_alternative<Transporting>(operationState) || std::holds_alternative<Canceling>(operationState)
        || std::holds_alternative<CancelError>(operationState);
}

QString VORTAUploadOperationState::operationStateName() const
{
    return std::visit([](const auto &value) { return QString::fromLatin1(std::decay_t<decltype(value)>::name); },
                      operationState);
}

QString VORTAUploadOperationState::description() const
{
    return QStringLiteral("<VORTAUploadOperationState: ") + context.id() + QLatin1Char(' ') + operationStateName()
        + QStringLiteral(" >");
}

} // namespace ferrow
