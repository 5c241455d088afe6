#pragma once

#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/MainQueue.h"
#include "vorta/Redux/VORTAThunkAction/VORTADownloadThunkAction.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ferrow {

class VORTAClientAPI;
class VORTAContext;
class VORTAStagedDownloads;

// Turns the download's actions into work: the staging request, the folder choice once the
// service has the file ready, the gateway transport, and the end of the transport whichever
// way it ends. It decides from the state before the action and dispatches only on a later turn
// of the main queue; it holds back the few actions that do not belong to the download under
// way (an enable event for another item or after the folder choice, a folder without a
// staged file) so that no reducer sees them.
struct VORTADownloadMiddleware
{
    // How long the service's word that the staged file is ready is waited for after the staging
    // answer. The event is pushed once: one lost while the push channel was away never comes,
    // and the download would show "Preparing the download…" for ever; past this it fails with
    // the failure alert.
    static constexpr std::chrono::minutes EnableEventWait{10};

    struct Environment
    {
        std::shared_ptr<MainQueue> queue;
        DownloadPathResolver resolvePath = VORTADownloadThunkAction::servicePathResolver();
        DownloadPathCanceller cancelResolution = VORTADownloadThunkAction::servicePathCanceller();
        std::shared_ptr<VORTAClientAPI> gateway;
        // The gateway's cancel of the transfers: suspend, then cancel; on success it dispatches
        // stopVORTATransportMonitor, cancelSuccess and closeVORTAWindow.
        std::function<Thunk(const VORTAContext &context)> cancelTransport;
        DownloadNotifier notify;
        // The records that let the next start finish a download this run did not live to end.
        std::shared_ptr<const VORTAStagedDownloads> staged;
        std::chrono::milliseconds enableEventWait = EnableEventWait;
    };

    static AppStore::Middleware make(Environment environment);
};

} // namespace ferrow
