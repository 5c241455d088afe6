#pragma once

#include "vorta/model/VORTAContext.h"
#include "vorta/model/VORTAPreparatoryContext.h"
#include "vorta/Redux/Store/VORTACase.h"

#include <QList>
#include <QUrl>

#include <variant>

namespace ferrow {

class AppStore;

// The root actions of the application store (AppState.Action). The store carried in the window
// actions outlives every action: there is one for the whole run.
struct AppStateAction
{
    static constexpr const char *typeName = "AppState.Action";

    // A transfer link was accepted: the upload or download window for the context.
    struct ShowVORTAWindow
    {
        static constexpr const char *name = "showVORTAWindow";
        AppStore *appStore = nullptr;
        VORTAPreparatoryContext prepContext;
    };
    // The file manager's large-file upload: the destination chooser for the files.
    struct ShowVORTAChooseDestinationWindow
    {
        static constexpr const char *name = "showVORTAChooseDestinationWindow";
        AppStore *appStore = nullptr;
        VORTAPreparatoryContext prepContext;
        QList<QUrl> fileURLs;
        bool hasMyFolder = false;
    };
    // The gateway accepted a transport: poll it.
    struct StartVORTATransportMonitor
    {
        static constexpr const char *name = "startVORTATransportMonitor";
        qint64 transportID = 0;
        VORTAContext context;
    };
    using StopVORTATransportMonitor = VORTAContextCase<AppStateAction, "stopVORTATransportMonitor">;
    using CloseVORTAWindow = VORTANamedCase<AppStateAction, "closeVORTAWindow">;
    using CloseVORTAChooseDestinationWindow = VORTANamedCase<AppStateAction, "closeVORTAChooseDestinationWindow">;
    using ShowAlertDialogFailedUploading = VORTANamedCase<AppStateAction, "showAlertDialogFailedUploading">;
    using ShowAlertDialogFailedDownloading = VORTANamedCase<AppStateAction, "showAlertDialogFailedDownloading">;

    using Case = std::variant<ShowVORTAWindow, ShowVORTAChooseDestinationWindow, StartVORTATransportMonitor,
                              StopVORTATransportMonitor, CloseVORTAWindow, CloseVORTAChooseDestinationWindow,
                              ShowAlertDialogFailedUploading, ShowAlertDialogFailedDownloading>;
};

// The transfer settings' actions (SettingsState.Action).
struct SettingsStateAction
{
    static constexpr const char *typeName = "SettingsState.Action";

    struct ChangeBandrate
    {
        static constexpr const char *name = "changeBandrate";
        qint64 bandreate = 0;
    };

    using Case = std::variant<ChangeBandrate>;
};

} // namespace ferrow
