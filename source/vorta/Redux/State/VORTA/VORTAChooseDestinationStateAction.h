#pragma once

#include "vorta/model/DestinationNode.h"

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
    struct ResetState
    {
        static constexpr const char *name = "resetState";
    };
    struct Cancel
    {
        static constexpr const char *name = "cancel";
    };
    struct LoadProjectRoot
    {
        static constexpr const char *name = "loadProjectRoot";
    };
    struct LoadMyFolderRoot
    {
        static constexpr const char *name = "loadMyFolderRoot";
    };

    using Case = std::variant<SelectionNodeDidChange, Choose, LoadSubNodes, LoadSuccess, LoadError, ResetState, Cancel,
                              LoadProjectRoot, LoadMyFolderRoot>;
};

} // namespace ferrow
