#include "vorta/Redux/State/VORTA/VORTADownloadPreparatoryState.h"

namespace ferrow {

VORTADownloadPreparatoryState VORTADownloadPreparatoryState::reducer(const Action &action,
                                                                     VORTADownloadPreparatoryState state)
{
    using A = VORTADownloadPreparatoryStateAction;
    const auto *preparatoryAction = std::get_if<A::Case>(&action);
    if (!preparatoryAction)
        return state;
    std::visit(
        [&state](const auto &value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, A::RequestCopyToVORTA>) {
                state.preparatoryContext = value.prepContext;
                state.state = RequestingCopyToVORTA{};
            } else if constexpr (std::is_same_v<Case, A::RequestCopyToVORTASuccess>) {
                state.vortaPath = value.vortaPath;
                state.state = WaitingEnableDownloadingEvent{};
            } else if constexpr (std::is_same_v<Case, A::RequestCopyToVORTAError>) {
                state.state = FailedCopyToVORTA{value.error};
            } else if constexpr (std::is_same_v<Case, A::ReceivedEnableDownloadingEvent>) {
                state.state = ReceivedEnableDownloadingEvent{value.event};
            } else if constexpr (std::is_same_v<Case, A::SelectedDownloadFolder>) {
                state.selectedURL = value.url;
                state.state = SelectedDownloadFolderURL{value.url};
            } else if constexpr (std::is_same_v<Case, A::SelectDownloadFolder>) {
                state.state = WillSelectDownloadFolder{};
            } else {
                static_assert(std::is_same_v<Case, A::CancelRequestCopyToVORTA>
                              || std::is_same_v<Case, A::CancelSelectDownloadFolder>);
                state.state = Canceled{};
            }
        },
        *preparatoryAction);
    return state;
}

QString VORTADownloadPreparatoryState::stateName() const
{
    return std::visit([](const auto &value) { return QString::fromLatin1(std::decay_t<decltype(value)>::name); }, state);
}

} // namespace ferrow
