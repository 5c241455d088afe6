/*
 * Carries out the steps of a download that lie outside the store: having the service stage the
 * item, asking for a folder, starting the gateway's transport, and finishing or clearing up
 * afterwards. Each thunk does nothing when getState() gives no state. The thunks that wait for a
 * service, gateway or helper answer post their actions to the main queue, which they hold weakly,
 * while the two that work on the received local file run to their end within the call. Those two
 * share the record of staged downloads and drop a download's entry by its context's id.
 */
#include "vorta/Redux/VORTAThunkAction/VORTADownloadThunkAction.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"
#include "vorta/infra/VORTACleanupDownloadingDataJob.h"
#include "vorta/infra/VORTADownloadedFile.h"
#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/infra/VORTANotificationFactory.h"
#include "vorta/infra/VORTAStagedDownloads.h"
#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTAClientAPI.h"
#include "vorta/request/VORTATransportRequest.h"

#include "support/localization/L10n.h"

#include "core/Log.h"
#include "model/JSONDecodeError.h"

#include "KVTRestClient.h"

#include <QFileInfo>
#include <QJsonDocument>

FERROW_LOG_TAG("VORTADownloadThunkAction");

namespace ferrow {

namespace {

// Domain of the errors made here when the service did answer but the answer cannot be used. Their
// code is 0 in each case, so only the description tells them apart.
const QString DecodingDomain = QStringLiteral("JSONDecodeError");

Error decodingError(const QString &description)
{
    return Error(DecodingDomain, 0, {{Error::LocalizedDescriptionKey, description}});
}

// Posts work to the queue if it still exists and otherwise drops it, in which case the action
// inside is never dispatched. The lock keeps the queue alive for the length of the call.
void later(const std::weak_ptr<MainQueue> &queue, std::function<void()> work)
{
    if (const auto held = queue.lock())
        held->async(std::move(work));
}

} // namespace

// The shared client is fetched when a request is made, so the returned function can be kept
// without holding on to a client.
DownloadPathResolver VORTADownloadThunkAction::servicePathResolver()
{
    return [](const QString &itemID, const QString &username, double timeoutSeconds,
              std::function<void(const QJsonValue &)> success, std::function<void(const Error &)> failure) {
        kvt::KVTRestClient::sharedClient().resolveVortaDownloadPathWithItemID(itemID, username, timeoutSeconds,
                                                                              std::move(success), std::move(failure));
    };
}

// No handle of the running request is kept: item and user name identify it, so both must equal the
// ones resolvePath sent, the preparatory context's targetItemID() and its user's name.
DownloadPathCanceller VORTADownloadThunkAction::servicePathCanceller()
{
    return [](const QString &itemID, const QString &username) {
        kvt::KVTRestClient::sharedClient().cancelResolveVortaDownloadPathWithItemID(itemID, username);
    };
}

// The returned function keeps its own copy of the services, so it stays usable after the caller's
// object has gone.
DownloadNotifier VORTADownloadThunkAction::storeNotifier(const VORTAStoreServices &services)
{
    return [services](VORTADownloadOutcome outcome, const VORTAContext &context, const QString &savedName) {
        const auto result = outcome == VORTADownloadOutcome::succeeded ? VORTANotificationResult::succeeded
                                                                       : VORTANotificationResult::cancelled;
        // A saved name makes a notice about that file, for example "clip.mov"; with an empty name
        // the notice is drawn from the context instead.
        services.deliver(savedName.isEmpty() ? VORTANotificationFactory::makeNotification(result, context)
                                             : VORTANotificationFactory::makeDownloadNotification(result, savedName));
    };
}

// The answer passes three checks in turn: it must be an object, it must decode to a path and a
// name, and both must be usable as plain file names. The first check that fails ends the work with
// one RequestCopyToVORTAError, so the store gets either that or one RequestCopyToVORTASuccess for
// an answer. An answer of [] already stops at the first check.
Thunk VORTADownloadThunkAction::resolvePath(const VORTAPreparatoryContext &preparatoryContext,
                                            std::shared_ptr<MainQueue> queue, DownloadPathResolver resolve)
{
    const std::weak_ptr<MainQueue> weakQueue = queue;
    return Thunk{QStringLiteral("resolvePath"), [preparatoryContext, weakQueue, resolve](const Dispatch &dispatch, const GetState &getState) {
                     if (!getState())
                         return;
                     using A = VORTADownloadPreparatoryStateAction;
                     // Shared by the checks below and by the request's own failure, so that all of
                     // them reach the store by the same action and through the queue.
                     const auto fail = [weakQueue, dispatch](const Error &error) {
                         later(weakQueue, [dispatch, error] { dispatch(makeAction(A::RequestCopyToVORTAError{error})); });
                     };
                     // The time-out passed here is 3600.0 seconds, and the store hears nothing
                     // from this thunk until the service answers or the request fails.
                     resolve(
                         preparatoryContext.targetItemID(), preparatoryContext.user().username, resolveTimeoutSeconds,
                         [weakQueue, dispatch, fail](const QJsonValue &answer) {
                             TLOG_INFO(QStringLiteral("resolvePath() success"));
                             if (!answer.isObject()) {
                                 fail(decodingError(JSONDecodeError::invalidFormat(answer).description()));
                                 return;
                             }
                             const auto path = VORTAPath::decode(answer);
                             if (!path) {
                                 fail(decodingError(QStringLiteral("\"path\" and \"name\" must both be texts.")));
                                 return;
                             }
                             // Both names end up as file names in the user's folder.
                             if (!VORTADownloadedFile::isSafe(*path)) {
                                 // The refused name itself is left out of the log.
                                 TLOG_ERROR(QStringLiteral("resolvePath() refused a name that is no plain file name"));
                                 fail(decodingError(QStringLiteral("The service named the file in a way that cannot be used.")));
                                 return;
                             }
                             TLOG_INFO(QStringLiteral("resolvePath() path: VORTAPath(path: %1, name: %2)")
                                          .arg(path->path, path->name));
                             // The decoded path is copied into the job because the local optional
                             // is gone by the time the queue runs it.
                             later(weakQueue, [dispatch, value = *path] {
                                 dispatch(makeAction(A::RequestCopyToVORTASuccess{value}));
                             });
                         },
                         [fail](const Error &error) {
                             TLOG_INFO(QStringLiteral("resolvePath() failure"));
                             TLOG_ERROR(QStringLiteral("resolvePath()| HTTP request failed: ")
                                       + error.localizedDescription());
                             fail(error);
                         });
                 }};
}

// The panel is held weakly until the thunk runs, so a thunk waiting to run does not keep the panel
// of a closed window alive. The queue is needed only for the delayed cancel.
Thunk VORTADownloadThunkAction::selectDownloadFolderPanel(const std::weak_ptr<VORTAOpenPanel> &panel,
                                                         std::shared_ptr<MainQueue> queue)
{
    const std::weak_ptr<MainQueue> weakQueue = queue;
    return Thunk{QStringLiteral("selectDownloadFolderPanel"), [panel, weakQueue](const Dispatch &dispatch, const GetState &getState) {
                     if (!getState())
                         return;
                     const auto held = panel.lock();
                     if (!held) {
                         TLOG_DEBUG(QStringLiteral("the window went before its folder panel could open"));
                         return;
                     }
                     held->beginSheet(makeOpenPanel(VORTAURL::ActionType::download),
                                      [weakQueue, dispatch](bool confirmed, const QList<QUrl> &urls) {
                                          using A = VORTADownloadPreparatoryStateAction;
                                          // Confirming is not enough: an empty list or an empty
                                          // first URL is treated like a cancelled panel. When
                                          // there are several URLs, only the first is used.
                                          if (confirmed && !urls.isEmpty() && !urls.first().isEmpty()) {
                                              // Dispatched directly from the sheet's callback,
                                              // without a pass through the queue.
                                              dispatch(makeAction(A::SelectedDownloadFolder{urls.first()}));
                                              return;
                                          }
                                          // Both actions run in one job 500 ms later, the
                                          // cancellation before the closing. The weak queue means
                                          // that a queue gone by then is not kept alive for them.
                                          VORTAStoreServices::asyncAfter(weakQueue, panelCancelDelay, [dispatch] {
                                              dispatch(makeAction(A::CancelSelectDownloadFolder{}));
                                              dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download}));
                                          });
                                      });
                 }};
}

// Turns the context into a receive command and sends it to the gateway, which must be set. The
// answer carries the transport's id, a qint64 that the monitor and the success action both need; a
// failure carries only the error and starts no monitor.
Thunk VORTADownloadThunkAction::requestTransport(const VORTAContext &context, std::shared_ptr<MainQueue> queue,
                                                 std::shared_ptr<VORTAClientAPI> gateway)
{
    const std::weak_ptr<MainQueue> weakQueue = queue;
    return Thunk{QStringLiteral("requestTransport"), [context, weakQueue, gateway](const Dispatch &dispatch, const GetState &getState) {
                     if (!getState())
                         return;
                     // One shared, constant command serves both the log line and the request, so
                     // what is logged is what is sent.
                     const auto command = std::make_shared<const VORTAFileDirectReceiveCommand>(context);
                     TLOG_INFO(QStringLiteral("postTransportRequest: command: ") + command->summary());
                     using O = VORTADownloadOperationStateAction;
                     gateway->send(VORTATransportRequest(command), [context, weakQueue, dispatch](const Result<qint64, VORTAClientAPIError> &result) {
                         if (result) {
                             const qint64 transportID = *result;
                             TLOG_INFO(QStringLiteral("requestTransport() success: transportID: %1").arg(transportID));
                             later(weakQueue, [dispatch, context, transportID] {
                                 // The monitor is started before the success is reported, both in
                                 // the same job and with the same id, so the transfer is already
                                 // being watched when the store learns that it runs.
                                 dispatch(makeAction(AppStateAction::StartVORTATransportMonitor{transportID, context}));
                                 dispatch(makeAction(O::RequestTransportSuccess{context, transportID}));
                             });
                         } else {
                             TLOG_ERROR(QStringLiteral("requestTransport() failure: ")
                                       + result.error().description());
                             // The error is copied into the job, since the result is only a
                             // reference that belongs to the callback.
                             later(weakQueue, [dispatch, context, error = result.error()] {
                                 dispatch(makeAction(O::RequestTransportError{context, error}));
                             });
                         }
                     });
                 }};
}

// Asks the helper-job server to remove the staged copy, named by its file id, the context's path
// and the user name. A missing server and a failed job end in the same RequestCleanUpError, so a
// caller has one failure to handle.
Thunk VORTADownloadThunkAction::cleanupDownloadingData(std::shared_ptr<VORTAHelperAPI> helperAPI, const QString &vortaFileID,
                                                       const VORTAContext &context, std::shared_ptr<MainQueue> queue)
{
    const std::weak_ptr<MainQueue> weakQueue = queue;
    return Thunk{QStringLiteral("cleanupDownloadingData"), [helperAPI, vortaFileID, context, weakQueue](const Dispatch &dispatch, const GetState &getState) {
                     if (!getState())
                         return;
                     using O = VORTADownloadOperationStateAction;
                     if (!helperAPI) {
                         TLOG_ERROR(QStringLiteral("ERROR: requestHelperJob: VORTACleanupDownloadingDataJob: no helper-job server"));
                         // Reported through the queue like a real job's failure, so the action
                         // never arrives while the thunk itself is still being dispatched.
                         later(weakQueue, [dispatch, context] {
                             dispatch(makeAction(O::RequestCleanUpError{context, VORTAHelperAPIError::unknown(QStringLiteral("no helper-job server"))}));
                         });
                         return;
                     }
                     // The path is the service's staged path from the context, not the folder the
                     // user selected.
                     const VORTACleanupDownloadingDataJob job{QStringLiteral("remove"), vortaFileID, context.path().path,
                                                              context.user().username};
                     helperAPI->requestHelperJob(job.job(), [context, weakQueue, dispatch](const Result<bool, VORTAHelperAPIError> &result) {
                         if (result) {
                             TLOG_INFO(QStringLiteral("requestHelperJob: VORTACleanupDownloadingDataJob: success"));
                             later(weakQueue, [dispatch, context] { dispatch(makeAction(O::RequestCleanUpSuccess{context})); });
                         } else {
                             TLOG_ERROR(QStringLiteral("ERROR: requestHelperJob: VORTACleanupDownloadingDataJob: ")
                                       + result.error().description());
                             later(weakQueue, [dispatch, context, error = result.error()] {
                                 dispatch(makeAction(O::RequestCleanUpError{context, error}));
                             });
                         }
                     });
                 }};
}

// Works within the call, with no queue involved: the rename, the notice and the actions follow
// each other directly. Completed and CloseVORTAWindow are dispatched only after a successful
// rename; both failure exits dispatch the alert alone and leave the function there.
Thunk VORTADownloadThunkAction::renameDownloadedLocalData(const VORTAContext &context, DownloadNotifier notify,
                                                          std::shared_ptr<const VORTAStagedDownloads> staged)
{
    return Thunk{QStringLiteral("renameDownloadedLocalData"), [context, notify, staged](const Dispatch &dispatch, const GetState &getState) {
                     if (!getState())
                         return;
                     // Whatever the rename gives, the user hears of it now.
                     if (staged)
                         staged->forget(context.id());
                     // The received file is found again from the selected folder and the service's
                     // path and name, so the context must carry all of these by now. Without a
                     // usable file name there is nothing to rename, and the alert says so.
                     const auto file = VORTADownloadedFile::make(context.selectedURL(), context.path());
                     if (!file) {
                         TLOG_ERROR(QStringLiteral("finishDownloading: rename error: no usable file name"));
                         dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{L10n::vortaFailureUnusableName()}));
                         return;
                     }
                     // The result holds where the file ended up, which can differ from the name
                     // the service gave when that name was taken.
                     const auto renamed = file->finish();
                     if (!renamed) {
                         // The received file stays where the gateway put it: nothing is lost.
                         TLOG_ERROR(QStringLiteral("finishDownloading: rename error: ")
                                   + renamed.error().localizedDescription());
                         dispatch(makeAction(AppStateAction::ShowAlertDialogFailedDownloading{
                             L10n::vortaFailureNotRenamed(renamed.error().localizedDescription(), file->receivedName())}));
                         return;
                     }
                     TLOG_INFO(QStringLiteral("finishDownloading: renamed from %1 to %2")
                                  .arg(file->receivedName(), *renamed));
                     // The notice is optional and comes before the window closes. Only the last
                     // part of the new path is shown, so "/Downloads/clip.mov" is announced as
                     // "clip.mov".
                     if (notify)
                         notify(VORTADownloadOutcome::succeeded, context, QFileInfo(*renamed).fileName());
                     dispatch(makeAction(VORTADownloadOperationStateAction::Completed{context}));
                     dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download}));
                 }};
}

// Reports to the log alone: no action is dispatched, so the store does not learn whether the
// removal worked.
Thunk VORTADownloadThunkAction::cleanupDownloadingLocalData(const VORTAContext &context,
                                                            std::shared_ptr<const VORTAStagedDownloads> staged)
{
    return Thunk{QStringLiteral("cleanupDownloadingLocalData"), [context, staged](const Dispatch &, const GetState &getState) {
                     if (!getState())
                         return;
                     const auto file = VORTADownloadedFile::make(context.selectedURL(), context.path());
                     if (!file)
                         return;
                     // Three outcomes are told apart below: an error, true when a file was
                     // removed, and false when there was none. A missing file is logged as
                     // information and not as an error, since a download may end before anything
                     // was received.
                     const auto removed = file->removeReceived();
                     // The record goes once the removal has been tried, whether or not it
                     // succeeded, so a file that could not be removed is no longer on record
                     // afterwards.
                     if (staged)
                         staged->forget(context.id());
                     if (!removed) {
                         TLOG_ERROR(QStringLiteral("CleanupDownloadingLocalData | failed: %1 : %2")
                                       .arg(file->receivedName(), removed.error().localizedDescription()));
                     } else if (*removed) {
                         TLOG_INFO(QStringLiteral("CleanupDownloadingLocalData | done: ") + file->receivedName());
                     } else {
                         TLOG_INFO(QStringLiteral("CleanupDownloadingLocalData | file not exists: ")
                                  + file->receivedName());
                     }
                 }};
}

} // namespace ferrow
