#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/MainQueue.h"
#include "vorta/Redux/VORTAThunkAction/VORTAStoreServices.h"

#include "core/Error.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class VORTAClientAPI;
class VORTAContext;
class VORTAHelperAPI;
class VORTAOpenPanel;
class VORTAPreparatoryContext;
class VORTAStagedDownloads;

// The service's staging of an item for the large-file side (GET
// "/vorta/download_path/<item>?user=<name>", with its own time-out in seconds), and the
// cancellation of that request as it was sent.
using DownloadPathResolver = std::function<void(const QString &itemID, const QString &username, double timeoutSeconds,
                                                std::function<void(const QJsonValue &answer)> success,
                                                std::function<void(const Error &error)> failure)>;
using DownloadPathCanceller = std::function<void(const QString &itemID, const QString &username)>;

// Tells the user how a download ended, beside its window; `savedName` is the name the file took
// (a taken name gives it a numbered one), empty when nothing was saved.
enum class VORTADownloadOutcome { succeeded, cancelled };
using DownloadNotifier =
    std::function<void(VORTADownloadOutcome outcome, const VORTAContext &context, const QString &savedName)>;

// The download's work outside the store. Each thunk reports back through actions dispatched
// on `queue`, never from inside a completion of its peer.
struct VORTADownloadThunkAction
{
    // Staging allowed to take an hour: the service copies the whole file first.
    static constexpr double resolveTimeoutSeconds = 3600.0;
    // After a cancelled folder panel the window closes this much later.
    static constexpr std::chrono::milliseconds panelCancelDelay{500};

    // The signed-in user's client of the service.
    static DownloadPathResolver servicePathResolver();
    static DownloadPathCanceller servicePathCanceller();
    // The desktop notice of the store's services, titled by the outcome.
    static DownloadNotifier storeNotifier(const VORTAStoreServices &services);

    // requestCopyToVORTASuccess with the decoded {path, name}, or requestCopyToVORTAError.
    // Names the local side could not use safely fail here, before anything is received.
    static Thunk resolvePath(const VORTAPreparatoryContext &preparatoryContext, std::shared_ptr<MainQueue> queue,
                             DownloadPathResolver resolve);
    // Opens the window's panel for one folder (new folders may be made there):
    // selectedDownloadFolder at once, or half a second later cancelSelectDownloadFolder and
    // closeVORTAWindow. Nothing when the window has gone meanwhile.
    static Thunk selectDownloadFolderPanel(const std::weak_ptr<VORTAOpenPanel> &panel, std::shared_ptr<MainQueue> queue);
    // "file_receive_direct" to the gateway: startVORTATransportMonitor and
    // requestTransportSuccess, or requestTransportError.
    static Thunk requestTransport(const VORTAContext &context, std::shared_ptr<MainQueue> queue,
                                  std::shared_ptr<VORTAClientAPI> gateway);
    // The helper job that removes the staged copy: requestCleanUpSuccess or requestCleanUpError.
    static Thunk cleanupDownloadingData(std::shared_ptr<VORTAHelperAPI> helperAPI, const QString &vortaFileID,
                                        const VORTAContext &context, std::shared_ptr<MainQueue> queue);
    // Gives the received file its final free name, at once. Then the succeeded notice,
    // completed and closeVORTAWindow; when the file cannot be renamed it stays as received and
    // the failure alert shows. Either way the download's record in `staged` goes.
    static Thunk renameDownloadedLocalData(const VORTAContext &context, DownloadNotifier notify,
                                           std::shared_ptr<const VORTAStagedDownloads> staged = {});
    // Removes what was received of a download that did not complete, at once, and its record.
    static Thunk cleanupDownloadingLocalData(const VORTAContext &context, std::shared_ptr<const VORTAStagedDownloads> staged = {});
};

} // namespace ferrow
