#include "vorta/Redux/State/VORTA/VORTAUploadState.h"

#include "core/Log.h"

#include <algorithm>

FERROW_LOG_TAG("VORTAUploadState");

namespace ferrow {

namespace {

using Operation = VORTAUploadOperationState;

template <typename Case>
bool holds(const Operation &operation)
{
    return std::holds_alternative<Case>(operation.operationState);
}

} // namespace

std::optional<size_t> VORTAUploadState::indexOf(const QString &contextID) const
{
    for (size_t index = 0; index < operations.size(); ++index) {
        if (operations[index].context.id() == contextID)
            return index;
    }
    return std::nullopt;
}

const VORTAUploadOperationState *VORTAUploadState::operation(const VORTAContext &context) const
{
    const auto index = indexOf(context.id());
    return index ? &operations[*index] : nullptr;
}

std::optional<VORTAUploadOperationState> VORTAUploadState::findNextOperation(const VORTAContext &currentContext) const
{
    const auto index = indexOf(currentContext.id());
    if (!index || *index + 1 == operations.size())
        return std::nullopt;
    for (size_t next = *index; next < operations.size(); ++next) {
        if (holds<Operation::Initial>(operations[next]))
            return operations[next];
    }
    return std::nullopt;
}

std::optional<VORTAUploadOperationState> VORTAUploadState::activeTransportOperation() const
{
    for (const Operation &operation : operations) {
        if (operation.transportInfo && !operation.isFinished()
            && !VORTATransportStatuses::isCompleted(operation.transportInfo->transportStatus))
            return operation;
    }
    return std::nullopt;
}

int VORTAUploadState::transportCompletedCount() const
{
    int count = 0;
    for (const Operation &operation : operations) {
        const auto *transporting = std::get_if<Operation::Transporting>(&operation.operationState);
        if ((transporting && transporting->info.transportStatus == VORTATransportStatus::complete)
            || holds<Operation::ReceivedFinishUploadingEvent>(operation)
            || holds<Operation::RequestingMoveToTAMBLE>(operation)
            || holds<Operation::WaitingFinishUploadingEvent>(operation) || holds<Operation::Completed>(operation))
            ++count;
    }
    return count;
}

int VORTAUploadState::canceledCount() const
{
    return int(std::count_if(operations.begin(), operations.end(), holds<Operation::Canceled>));
}

int VORTAUploadState::failedCount() const
{
    return int(std::count_if(operations.begin(), operations.end(), holds<Operation::Failed>));
}

int VORTAUploadState::overCount() const
{
    return transportCompletedCount() + canceledCount() + failedCount();
}

bool VORTAUploadState::isUnderWay() const
{
    return std::any_of(operations.begin(), operations.end(),
                       [](const VORTAUploadOperationState &operation) { return !operation.isFinished(); });
}

VORTAUploadState VORTAUploadState::reducer(const Action &action, VORTAUploadState state)
{
    using A = VORTAUploadStateAction;
    if (const auto *uploadAction = std::get_if<A::Case>(&action)) {
        std::visit(
            [&state](const auto &value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, A::CreateUploadContexts>) {
                    state.uploadPreparatoryState.state = VORTAUploadPreparatoryState::SelectedUploadFileURLs{value.selectedURLs};
                    const QString folderID = value.preparatoryContext.upload()
                        ? value.preparatoryContext.upload()->destinationFolderID
                        : QString();
                    state.operations.clear();
                    for (const QUrl &url : value.selectedURLs)
                        state.operations.push_back({VORTAContext(url, value.preparatoryContext, {QStringLiteral("/"), folderID}),
                                                    std::nullopt, Operation::Initial{}});
                } else if constexpr (std::is_same_v<Case, A::StartNextOperation>) {
                    if (const auto next = state.findNextOperation(value.currentContext))
                        state.operations[*state.indexOf(next->context.id())].operationState = Operation::RequestingTransport{};
                } else if constexpr (std::is_same_v<Case, A::StartFirstOperation>) {
                    if (!state.operations.empty() && !state.operations.front().isFinished())
                        state.operations.front().operationState = Operation::RequestingTransport{};
                } else if constexpr (std::is_same_v<Case, A::DeleteOperation>) {
                    if (const auto index = state.indexOf(value.context.id()))
                        state.operations.erase(state.operations.begin() + qsizetype(*index));
                } else if constexpr (std::is_same_v<Case, A::CancelOperaiton>) {
                    // Only a file whose data moves can be cancelled; the row offers nothing else.
                    if (const auto index = state.indexOf(value.context.id());
                        index && holds<Operation::Transporting>(state.operations[*index])) {
                        state.operations[*index] = Operation::reducer(
                            makeAction(VORTAUploadOperationStateAction::Cancel{value.context}), state.operations[*index]);
                    }
                } else if constexpr (std::is_same_v<Case, A::UpdateTransportInfo>) {
                    TLOG_DEBUG(QStringLiteral("updateTransportInfo: ") + QString::number(value.info.transportID)
                              + QStringLiteral(": ") + VORTATransportStatuses::caseName(value.info.transportStatus)
                              + QStringLiteral(" | ") + value.context.id());
                    const auto index = state.indexOf(value.context.id());
                    if (!index) {
                        TLOG_DEBUG(QStringLiteral("reducer(action:state:), could not find operation by ")
                                  + value.context.id());
                        return;
                    }
                    // Only while the data moves: a late record never revives a finished file or
                    // one past its transport, and a file being cancelled stays so.
                    Operation &operation = state.operations[*index];
                    if (!operation.acceptsTransportRecords())
                        return;
                    operation.transportInfo = value.info;
                    if (!holds<Operation::Canceling>(operation))
                        operation.operationState = Operation::Transporting{value.info};
                } else if constexpr (std::is_same_v<Case, A::CancelAll>) {
                    // The file in transport is cancelled at the gateway: it is cancelling until
                    // the gateway has confirmed, like a file cancelled on its own.
                    if (const auto active = state.activeTransportOperation()) {
                        Operation &operation = state.operations[*state.indexOf(active->context.id())];
                        if (!operation.isFinished())
                            operation.operationState = Operation::Canceling{};
                    }
                    for (Operation &operation : state.operations) {
                        if (holds<Operation::Initial>(operation)) {
                            operation = Operation::reducer(
                                makeAction(VORTAUploadOperationStateAction::CancelSuccess{operation.context}), operation);
                        }
                    }
                } else if constexpr (std::is_same_v<Case, A::ResetOperations>) {
                    state.operations.clear();
                }
                // failedToGetTransferInfo changes nothing here; the middleware decides.
            },
            *uploadAction);
        return state;
    }
    if (std::holds_alternative<VORTAUploadPreparatoryStateAction::Case>(action)) {
        TLOG_DEBUG(QStringLiteral("VORTAUploadPreparatoryState.Action: ") + actionName(action));
        state.uploadPreparatoryState = VORTAUploadPreparatoryState::reducer(action, state.uploadPreparatoryState);
        return state;
    }
    if (const auto *operationAction = std::get_if<VORTAUploadOperationStateAction::Case>(&action)) {
        // Every case names its operation by its context but the finish event, which changes
        // nothing here (the middleware matches it by the gateway's file identifier).
        const auto context = std::visit(
            [](const auto &value) -> std::optional<VORTAContext> {
                if constexpr (requires { value.context; })
                    return value.context;
                else
                    return std::nullopt;
            },
            *operationAction);
        if (!context)
            return state;
        if (const auto index = state.indexOf(context->id()))
            state.operations[*index] = Operation::reducer(action, state.operations[*index]);
    }
    return state;
}

} // namespace ferrow
