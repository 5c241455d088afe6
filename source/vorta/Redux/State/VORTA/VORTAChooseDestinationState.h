#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/model/DestinationNode.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

class AppStore;

// The destination chooser: the files to upload, the folders loaded so far by their parent's
// identifier (the roots under "0"), and the selection.
struct VORTAChooseDestinationState
{
    static const QString RootKey; // "0"

    AppStore *appStore = nullptr;
    QList<QUrl> fileURLs;
    QMap<QString, QList<DestinationNode>> nodeDict;
    std::optional<DestinationNode> selectedNode;
    std::optional<VORTAPreparatoryContext> prepContext;
    bool hasMyFolder = false;

    static VORTAChooseDestinationState reducer(const Action &action, VORTAChooseDestinationState state);

    // [my folder "01", projects "02"], or [projects "02"] without a folder of one's own.
    static QList<DestinationNode> rootNodes(bool hasMyFolder);
};

} // namespace ferrow
