#include "vorta/Redux/State/VORTA/VORTAChooseDestinationState.h"

#include "support/localization/L10n.h"

namespace ferrow {

const QString VORTAChooseDestinationState::RootKey = QStringLiteral("0");

QList<DestinationNode> VORTAChooseDestinationState::rootNodes(bool hasMyFolder)
{
    QList<DestinationNode> roots;
    if (hasMyFolder)
        roots.append(DestinationNode(DestinationNode::MyFolderID, L10n::vortaChooseDestinationNodeMyfolder(), false, std::nullopt));
    roots.append(DestinationNode(DestinationNode::ProjectsID, L10n::vortaChooseDestinationNodeProjects(), false, std::nullopt));
    return roots;
}

VORTAChooseDestinationState VORTAChooseDestinationState::reducer(const Action &action, VORTAChooseDestinationState state)
{
    using A = VORTAChooseDestinationStateAction;
    if (const auto *show = actionCase<AppStateAction::ShowVORTAChooseDestinationWindow>(action)) {
        state.appStore = show->appStore;
        state.prepContext = show->prepContext;
        state.fileURLs = show->fileURLs;
        state.hasMyFolder = show->hasMyFolder;
        state.nodeDict.insert(RootKey, rootNodes(show->hasMyFolder));
    } else if (const auto *selection = actionCase<A::SelectionNodeDidChange>(action)) {
        state.selectedNode = selection->node;
    } else if (const auto *loaded = actionCase<A::LoadSuccess>(action)) {
        state.nodeDict.insert(loaded->itemID, loaded->nodes);
    } else if (actionCase<A::ResetState>(action)) {
        // The store, the context, the selection and hasMyFolder outlive the window.
        state.fileURLs.clear();
        state.nodeDict.clear();
    }
    return state;
}

} // namespace ferrow
