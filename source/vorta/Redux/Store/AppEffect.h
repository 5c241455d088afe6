#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ferrow {

class AppStore;
class VORTATransportMonitor;

// The large-file windows the application delegate holds.
enum class VORTAWindow { upload, download, chooseDestination };

// What a reduction asks the world to do once the new state is in place. Reducers stay pure:
// they return these, and the store's effect runner (AppEffectRunner) carries them out in order.
struct AppEffect
{
    // Opens the upload window unless one is loaded; 0.3 s later its first actions: the files'
    // operations when files were given, else the file selection.
    struct ShowUploadWindow
    {
        AppStore *appStore = nullptr;
        VORTAPreparatoryContext prepContext;
        std::optional<QList<QUrl>> fileURLs;
    };
    // Opens the download window unless one is loaded; 0.3 s later the copy into the large-file
    // side is requested.
    struct ShowDownloadWindow
    {
        AppStore *appStore = nullptr;
        VORTAPreparatoryContext prepContext;
    };
    // Opens the destination chooser (modal, 0.1 s later) unless one is loaded; 0.3 s later the
    // projects root is loaded.
    struct ShowChooseDestinationWindow
    {
        AppStore *appStore = nullptr;
        VORTAPreparatoryContext prepContext;
        QList<QUrl> fileURLs;
    };
    // Dismisses the window when one is held; the delegate forgets it either way.
    struct DismissWindow
    {
        VORTAWindow window;
    };
    // The monitor reports to this store from now on.
    struct AssignMonitorStore
    {
        std::shared_ptr<VORTATransportMonitor> monitor;
        AppStore *appStore = nullptr;
    };
    struct StartMonitor
    {
        std::shared_ptr<VORTATransportMonitor> monitor;
        qint64 transportID = 0;
        VORTAContext context;
    };
    // Stops the monitor only while it watches this context's transfer.
    struct StopMonitor
    {
        std::shared_ptr<VORTATransportMonitor> monitor;
        VORTAContext context;
    };
    // A failure alert that does not hold up the store, with what happened below its heading.
    // When the user dismisses it the failed transfer's window closes, and so does the other
    // kind's unless a transfer of that kind is under way; a failed download's state is reset.
    struct ShowFailureAlert
    {
        QString messageText;
        QString informativeText;
        VORTAURL::ActionType direction = VORTAURL::ActionType::upload;
    };

    using Case = std::variant<ShowUploadWindow, ShowDownloadWindow, ShowChooseDestinationWindow, DismissWindow,
                              AssignMonitorStore, StartMonitor, StopMonitor, ShowFailureAlert>;
};

using AppEffects = std::vector<AppEffect::Case>;

} // namespace ferrow
