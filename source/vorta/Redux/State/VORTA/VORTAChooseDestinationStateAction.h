#pragma once

#include "vorta/model/DestinationNode.h"
#include "vorta/Redux/Store/VORTACase.h"

#include "core/Error.h"

#include <QList>
#include <QString>

#include <variant>

namespace ferrow {

// The destination chooser's actions (VORTAChooseDestinationState.Action).
struct VORTAChooseDestinationStateAction
{
    static constexpr const char *typeName = "VORTAChooseDestinationState.Action";

    struct SelectionNodeDidChange
    {
        static constexpr const char *name = "selectionNodeDidChange";
        DestinationNode node;
    };
    struct Choose
    {
        static constexpr const char *name = "choose";
        DestinationNode folderNode;
    };
    struct LoadSubNodes
    {
        static constexpr const char *name = "loadSubNodes";
        QString parentItemID;
    };
    struct LoadSuccess
    {
        static constexpr const char *name = "loadSuccess";
        QString itemID;
        QList<DestinationNode> nodes;
    };
    struct LoadError
    {
        static constexpr const char *name = "loadError";
        Error error;
    };
    using ResetState = VORTANamedCase<VORTAChooseDestinationStateAction, "resetState">;
    using Cancel = VORTANamedCase<VORTAChooseDestinationStateAction, "cancel">;
    using LoadProjectRoot = VORTANamedCase<VORTAChooseDestinationStateAction, "loadProjectRoot">;
    using LoadMyFolderRoot = VORTANamedCase<VORTAChooseDestinationStateAction, "loadMyFolderRoot">;

    using Case = std::variant<SelectionNodeDidChange, Choose, LoadSubNodes, LoadSuccess, LoadError, ResetState, Cancel,
                              LoadProjectRoot, LoadMyFolderRoot>;
};

} // namespace ferrow
