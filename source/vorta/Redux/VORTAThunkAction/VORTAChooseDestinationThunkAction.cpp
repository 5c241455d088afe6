/*
 * Lists the folders below one node for the destination chooser and hands them to the store. A
 * thunk passes the node's id to a fetch function, and serviceFolderNodes supplies one that goes
 * through the shared REST client. The answer is checked, reduced to the folders that may receive
 * an upload, and turned into one action posted to the main queue. The completions work on captured
 * copies and hold the queue weakly, so an answer that comes after the queue has gone is dropped.
 */
#include "vorta/Redux/VORTAThunkAction/VORTAChooseDestinationThunkAction.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/model/DestinationNode.h"

#include "core/Log.h"
#include "model/MCSNode.h"

#include "KVTRestClient.h"

#include <QJsonArray>

FERROW_LOG_TAG("VORTAChooseDestinationThunkAction");

namespace ferrow {

// The shared client is looked up at each call of the returned function, not when the function is
// made.
FolderNodesFetcher VORTAChooseDestinationThunkAction::serviceFolderNodes()
{
    return [](const QString &folderID, std::function<void(const QJsonValue &)> success, std::function<void(const Error &)> failure) {
        kvt::KVTRestClient::sharedClient().folderNodesWithID(folderID, std::move(success), std::move(failure));
    };
}

Thunk VORTAChooseDestinationThunkAction::fetchFolderItems(const QString &itemID, std::shared_ptr<MainQueue> queue,
                                                         FolderNodesFetcher fetch)
{
    return Thunk{QStringLiteral("fetchFolderItems"), [itemID, queue, fetch](const Dispatch &dispatch, const GetState &getState) {
                     if (!getState())
                         return;
                     const std::weak_ptr<MainQueue> later = queue;
                     fetch(
                         itemID,
                         [itemID, later, dispatch](const QJsonValue &answer) {
                             if (!answer.isArray())
                                 return;
                             const QJsonArray entries = answer.toArray();
                             // One entry that is no object rejects the whole answer before any
                             // node is built, and no action follows. An empty list passes and
                             // gives LoadSuccess with no nodes.
                             for (const QJsonValue &entry : entries) {
                                 if (!entry.isObject())
                                     return;
                             }
                             // Only folders can receive the files: a file the service marks
                             // uploadable would turn the move job on itself.
                             QList<DestinationNode> nodes;
                             for (const MCSNode &node : MCSNode::nodesWithEntries(entries)) {
                                 const auto &permissions = node.myPermissions();
                                 // A folder that comes without permissions counts as allowed; it
                                 // is left out only when permissions are present and deny
                                 // uploading.
                                 if (!node.isFolder() || (permissions && !permissions->canUpload()))
                                     continue;
                                 // A missing id or name becomes an empty string, so such a folder
                                 // is still listed.
                                 nodes.append(DestinationNode(node.identifier().value_or(QString()), node.name().value_or(QString()),
                                                              node.volume(),
                                                              permissions ? std::optional(permissions->volumePermissions()) : std::nullopt));
                             }
                             TLOG_DEBUG(QStringLiteral("folderNodes() success: count: %1").arg(nodes.size()));
                             if (const auto queue = later.lock()) {
                                 // The id goes back with the nodes to name the folder this list
                                 // belongs to.
                                 queue->async([dispatch, itemID, nodes] {
                                     dispatch(makeAction(VORTAChooseDestinationStateAction::LoadSuccess{itemID, nodes}));
                                 });
                             }
                         },
                         [later, dispatch](const Error &error) {
                             TLOG_ERROR(QStringLiteral("folderNodes() failure: ")
                                       + error.localizedDescription());
                             if (const auto queue = later.lock())
                                 queue->async([dispatch, error] { dispatch(makeAction(VORTAChooseDestinationStateAction::LoadError{error})); });
                         });
                 }};
}

} // namespace ferrow
