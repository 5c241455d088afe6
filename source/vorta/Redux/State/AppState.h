#pragma once

#include "vorta/Redux/State/SettingsState.h"
#include "vorta/Redux/State/VORTA/VORTAChooseDestinationState.h"
#include "vorta/Redux/State/VORTA/VORTADownloadState.h"
#include "vorta/Redux/State/VORTA/VORTAUploadState.h"
#include "vorta/Redux/Store/AppEffect.h"

#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class VORTAHelperAPI;
struct AppReduction;
struct AppState;

// What the root reducer needs from outside: the first state (with the two monitors every later
// state shares) and the helper-job client of the environment in force.
struct AppStateEnvironment
{
    std::function<AppState()> makeInitialState;
    // None when no environment is in force.
    std::function<std::shared_ptr<VORTAHelperAPI>()> makeHelperAPI;
};

// The application store's state.
struct AppState
{
    SettingsState settingsState;
    VORTAUploadState vortaUploadState;
    VORTADownloadState vortaDownloadState;
    VORTAChooseDestinationState vortaChooseDestinationState;
    // The helper-job client of the transfer under way; replaced whenever a transfer window or the
    // destination chooser opens, never cleared.
    std::shared_ptr<VORTAHelperAPI> vortaHelperAPI;

    // A state with the two monitors and nothing else.
    static AppState initial(std::shared_ptr<VORTATransportMonitor> uploadMonitor,
                            std::shared_ptr<VORTATransportMonitor> downloadMonitor);

    // The root reducer: the root actions (windows, monitors, alerts) as effects, the chooser's
    // choice, then every part with the same action. The state before the first action is
    // made by the environment.
    static AppReduction reducer(const Action &action, const std::optional<AppState> &state,
                                       const AppStateEnvironment &environment);
};

struct AppReduction
{
    AppState state;
    AppEffects effects;
};

} // namespace ferrow
