#include "vorta/Redux/Middleware/VORTAChooseDestinationMiddleware.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/model/DestinationNode.h"

namespace ferrow {

AppStore::Middleware VORTAChooseDestinationMiddleware::make(std::shared_ptr<MainQueue> queue, FolderNodesFetcher fetch)
{
    const std::weak_ptr<MainQueue> later = queue;
    return [later, fetch](const Dispatch &dispatch, const GetState &getState, const Dispatch &next) -> Dispatch {
        return [later, fetch, dispatch, getState, next](Action action) {
            using A = VORTAChooseDestinationStateAction;
            std::optional<QString> folderID;
            if (const auto *load = actionCase<A::LoadSubNodes>(action))
                folderID = load->parentItemID;
            else if (actionCase<A::LoadProjectRoot>(action))
                folderID = DestinationNode::ProjectsID;
            else if (actionCase<A::LoadMyFolderRoot>(action))
                folderID = DestinationNode::MyFolderID;
            const auto queue = later.lock();
            if (folderID && queue && getState()) {
                queue->async([dispatch, thunk = VORTAChooseDestinationThunkAction::fetchFolderItems(*folderID, queue, fetch)] {
                    dispatch(makeAction(thunk));
                });
            }
            next(std::move(action));
        };
    };
}

} // namespace ferrow
