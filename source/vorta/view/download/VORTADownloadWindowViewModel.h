#pragma once

#include "vorta/Redux/State/VORTA/VORTADownloadState.h"
#include "vorta/Redux/Store/Action.h"
#include "vorta/model/VORTAContext.h"

#include <QString>

#include <optional>

namespace ferrow {

// What the download window does as the download moves on. The store tells the window every
// state, changed or not, so each reaction happens once per change that calls for it: one
// failure alert, one folder panel each time a folder is asked for, one switch to the transfer
// view per transfer.
class VORTADownloadWindowViewModel
{
public:
    struct Reactions
    {
        bool showFailureAlert = false;
        bool showFolderPanel = false;
        // The transfer view for this transfer.
        std::optional<VORTAContext> showTransportView;
    };
    Reactions update(const VORTADownloadState &state);

    // What the title bar's close asks for, as the visible Cancel would: the staging's cancel
    // while preparing, the transfer's cancel while receiving, the close once it is over.
    // None while the download finishes or a cancel is under way: the window then closes itself.
    static std::optional<Action> closeAction(const VORTADownloadState &state);

private:
    QString m_lastPreparatoryState;
    QString m_transportContextID;
};

} // namespace ferrow
