#pragma once

#include "vorta/model/VORTAContext.h"
#include "vorta/model/VORTAPreparatoryContext.h"
#include "vorta/Redux/Store/VORTACase.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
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
    // The window of a transfer closes and its part of the state is reset: the upload's or the
    // download's alone, so that a transfer of the other kind runs on in its own window. Without
    // a direction both close.
    struct CloseVORTAWindow
    {
        static constexpr const char *name = "closeVORTAWindow";
        std::optional<VORTAURL::ActionType> direction;
    };
    using CloseVORTAChooseDestinationWindow = VORTANamedCase<AppStateAction, "closeVORTAChooseDestinationWindow">;
    // A transfer failed: the failure alert, with what happened in words below its heading.
    struct ShowAlertDialogFailedUploading
    {
        static constexpr const char *name = "showAlertDialogFailedUploading";
        QString reason;
    };
    struct ShowAlertDialogFailedDownloading
    {
        static constexpr const char *name = "showAlertDialogFailedDownloading";
        QString reason;
    };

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
