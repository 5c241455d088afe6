#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/MainQueue.h"

#include "core/Error.h"

#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>

namespace ferrow {

// The service's listing of one folder's children (GET "/folders/<id>/nodes"): the answer or the
// failure, each once.
using FolderNodesFetcher = std::function<void(const QString &folderID, std::function<void(const QJsonValue &answer)> success,
                                              std::function<void(const Error &error)> failure)>;

// The destination chooser's work: loading the folders below one node.
struct VORTAChooseDestinationThunkAction
{
    // The signed-in user's client of the service.
    static FolderNodesFetcher serviceFolderNodes();

    // Asks the service for the children of `itemID` ("01" and "02" are sent as they are) and
    // dispatches loadSuccess with the folders that can take an upload, or loadError, later on
    // `queue`. An answer that is not a list of objects is dropped without a word.
    static Thunk fetchFolderItems(const QString &itemID, std::shared_ptr<MainQueue> queue, FolderNodesFetcher fetch);
};

} // namespace ferrow
