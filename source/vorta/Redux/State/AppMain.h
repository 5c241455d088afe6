#pragma once

#include "vorta/Redux/Middleware/VORTADownloadMiddleware.h"
#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/MainQueue.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"
#include "vorta/Redux/VORTAThunkAction/VORTAChooseDestinationThunkAction.h"

#include "core/Clock.h"

#include <memory>

namespace ferrow {

class AppEffectRunner;
class VORTAAppHost;
class VORTAClientAPI;
class VORTAStagedDownloads;

// Owns the application store of the large-file transfer for the whole run. The application
// delegate makes one while it is constructed.
class AppMain
{
public:
    // The transport monitors poll every this many seconds.
    static constexpr qint64 monitorIntervalSeconds = 3;

    struct Dependencies
    {
        std::shared_ptr<VORTAAppHost> host;
        std::shared_ptr<Clock> clock = Clock::shared();
        // Runs the store's later work on the main thread; dispatchMain() when empty.
        MainQueue::Poster post;
        // The gateway the monitors poll and the transfers talk to; VORTAClientAPI::shared() when
        // empty.
        std::shared_ptr<VORTAClientAPI> gateway;
        // Hands the transfers' notices to the desktop; UserNotificationSender::shared() when
        // empty.
        std::function<void(const UserNotification &notification)> deliverNotification;
        // Where the destination chooser's folders come from; the service's client when empty.
        FolderNodesFetcher folderNodes;
        // The download's peers; its queue and gateway are the store's when left empty, its
        // records kept in VORTAStagedDownloads::defaultDirectory().
        VORTADownloadMiddleware::Environment download;
    };

    explicit AppMain(Dependencies dependencies);
    ~AppMain();
    AppMain(const AppMain &) = delete;
    AppMain &operator=(const AppMain &) = delete;

    AppStore &store() { return *m_store; }
    const std::shared_ptr<MainQueue> &mainQueue() const { return m_mainQueue; }
    // What the middleware and thunks use; the windows make their thunks with it too.
    const VORTAStoreServices &services() const { return m_services; }

    // On a later turn of the main queue, finishes the downloads an earlier run left in the
    // user's folders: a file the gateway had received takes its name (the succeeded notice), a
    // partial one is removed (the failed notice, and the failure alert once). A download still
    // receiving by its record is first looked up with the gateway, which may have finished it
    // since; one the gateway cannot be asked about waits for a later start. The program does
    // this once, at its start.
    void finishStagedDownloads();

private:
    static VORTAStoreServices makeServices(const Dependencies &dependencies, std::shared_ptr<MainQueue> mainQueue);
    static std::unique_ptr<AppStore> makeStore(const Dependencies &dependencies, const VORTAStoreServices &services,
                                               std::shared_ptr<const VORTAStagedDownloads> staged);

    std::shared_ptr<MainQueue> m_mainQueue;
    VORTAStoreServices m_services;
    std::shared_ptr<const VORTAStagedDownloads> m_staged;
    std::unique_ptr<AppStore> m_store;
    std::unique_ptr<AppEffectRunner> m_effectRunner;
};

} // namespace ferrow
