#include "vorta/Redux/State/AppState.h"

#include "vorta/infra/VORTAHelperAPI.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

namespace ferrow {

namespace {

// The chooser's choice opens the upload window for the chosen folder, with the chooser's files.
// The user's own folder is "01" in the tree and "0" to the service.
void choose(const VORTAChooseDestinationStateAction::Choose &choice, const AppState &state, AppEffects &effects)
{
    const VORTAChooseDestinationState &chooser = state.vortaChooseDestinationState;
    if (!chooser.appStore || !chooser.prepContext || !chooser.prepContext->upload())
        return;
    VORTAUploadPreparatoryContext context = *chooser.prepContext->upload();
    context.destinationFolderID = choice.folderNode.id() == DestinationNode::MyFolderID ? QStringLiteral("0")
                                                                                       : choice.folderNode.id();
    effects.push_back(AppEffect::ShowUploadWindow{chooser.appStore, VORTAPreparatoryContext(context), chooser.fileURLs});
}

} // namespace

AppState AppState::initial(std::shared_ptr<VORTATransportMonitor> uploadMonitor,
                           std::shared_ptr<VORTATransportMonitor> downloadMonitor)
{
    AppState state;
    state.vortaUploadState.transportMonitor = std::move(uploadMonitor);
    state.vortaDownloadState.transportMonitor = std::move(downloadMonitor);
    return state;
}

AppReduction AppState::reducer(const Action &action, const std::optional<AppState> &current,
                               const AppStateEnvironment &environment)
{
    AppState state = current ? *current : environment.makeInitialState();
    AppEffects effects;
    const auto helperAPI = [&environment] {
        return environment.makeHelperAPI ? environment.makeHelperAPI() : nullptr;
    };
    const auto appendDownload = [&state, &effects](const Action &downloadAction) {
        auto reduction = VORTADownloadState::reducer(downloadAction, state.vortaDownloadState);
        state.vortaDownloadState = std::move(reduction.state);
        effects.insert(effects.end(), reduction.effects.begin(), reduction.effects.end());
    };

    if (const auto *rootAction = std::get_if<AppStateAction::Case>(&action)) {
        using A = AppStateAction;
        std::visit(
            [&](const auto &value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, A::ShowVORTAWindow>) {
                    if (value.prepContext.actionType() == VORTAURL::ActionType::upload)
                        effects.push_back(AppEffect::ShowUploadWindow{value.appStore, value.prepContext, std::nullopt});
                    else
                        effects.push_back(AppEffect::ShowDownloadWindow{value.appStore, value.prepContext});
                    effects.push_back(AppEffect::AssignMonitorStore{state.vortaUploadState.transportMonitor, value.appStore});
                    effects.push_back(AppEffect::AssignMonitorStore{state.vortaDownloadState.transportMonitor, value.appStore});
                    state.vortaHelperAPI = helperAPI();
                } else if constexpr (std::is_same_v<Case, A::ShowVORTAChooseDestinationWindow>) {
                    effects.push_back(AppEffect::ShowChooseDestinationWindow{value.appStore, value.prepContext, value.fileURLs});
                    effects.push_back(AppEffect::AssignMonitorStore{state.vortaUploadState.transportMonitor, value.appStore});
                    state.vortaHelperAPI = helperAPI();
                } else if constexpr (std::is_same_v<Case, A::StartVORTATransportMonitor>) {
                    // A download's monitor is started by the download reducer below.
                    if (value.context.actionType() == VORTAURL::ActionType::upload)
                        effects.push_back(AppEffect::StartMonitor{state.vortaUploadState.transportMonitor, value.transportID,
                                                                  value.context});
                } else if constexpr (std::is_same_v<Case, A::StopVORTATransportMonitor>) {
                    effects.push_back(AppEffect::StopMonitor{state.vortaUploadState.transportMonitor, value.context});
                } else if constexpr (std::is_same_v<Case, A::CloseVORTAWindow>) {
                    using Direction = VORTAURL::ActionType;
                    const auto closes = [&value](Direction direction) { return !value.direction || *value.direction == direction; };
                    if (closes(Direction::upload)) {
                        effects.push_back(AppEffect::DismissWindow{VORTAWindow::upload});
                        state.vortaUploadState = VORTAUploadState::reducer(
                            makeAction(VORTAUploadStateAction::ResetOperations{}), state.vortaUploadState);
                        // A window that goes ends the file selection it was making, so the next
                        // window asks for its own.
                        if (std::holds_alternative<VORTAUploadPreparatoryState::WillSelectUploadFiles>(
                                state.vortaUploadState.uploadPreparatoryState.state))
                            state.vortaUploadState.uploadPreparatoryState.state = VORTAUploadPreparatoryState::Canceled{};
                    }
                    if (closes(Direction::download)) {
                        effects.push_back(AppEffect::DismissWindow{VORTAWindow::download});
                        appendDownload(makeAction(VORTADownloadStateAction::ResetOperation{}));
                    }
                } else if constexpr (std::is_same_v<Case, A::CloseVORTAChooseDestinationWindow>) {
                    effects.push_back(AppEffect::DismissWindow{VORTAWindow::chooseDestination});
                    state.vortaChooseDestinationState = VORTAChooseDestinationState::reducer(
                        makeAction(VORTAChooseDestinationStateAction::ResetState{}), state.vortaChooseDestinationState);
                } else if constexpr (std::is_same_v<Case, A::ShowAlertDialogFailedUploading>) {
                    effects.push_back(AppEffect::ShowFailureAlert{L10n::vortaNotifyUploadFailed(), value.reason, VORTAURL::ActionType::upload});
                } else {
                    static_assert(std::is_same_v<Case, A::ShowAlertDialogFailedDownloading>);
                    effects.push_back(AppEffect::ShowFailureAlert{L10n::vortaNotifyDownloadFailed(), value.reason,
                                                                  VORTAURL::ActionType::download});
                }
            },
            *rootAction);
    } else if (const auto *choice = actionCase<VORTAChooseDestinationStateAction::Choose>(action)) {
        choose(*choice, state, effects);
    }

    state.vortaUploadState = VORTAUploadState::reducer(action, state.vortaUploadState);
    appendDownload(action);
    state.vortaChooseDestinationState = VORTAChooseDestinationState::reducer(action, state.vortaChooseDestinationState);
    if (const auto *change = actionCase<SettingsStateAction::ChangeBandrate>(action))
        state.settingsState.bandrate = change->bandreate;
    return {std::move(state), std::move(effects)};
}

} // namespace ferrow
