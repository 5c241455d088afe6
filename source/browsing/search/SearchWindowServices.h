#pragma once

#include "model/MCSItem.h"
#include "support/ItemTarget.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QObject;

#include <functional>

namespace ferrow {

// What came of opening a search result's item (or its folder) on its mounted project.
struct SearchItemOpenOutcome
{
    enum class Kind {
        opened,       // handed to the desktop
        notOpened,    // nothing to open (no volume or no path); logged only
        couldNotOpen, // the desktop refused; `text` names the item
        mounting,     // the project was not mounted and is being mounted; `text` names it
        mountFailed,  // mounting could not start; `text` names the project, `description` says why
    };
    Kind kind = Kind::notOpened;
    QString text;
    // For `mountFailed`: what happened, in words.
    QString description;
    // For `mounting`: calls the handler once, on the main thread and while the context lives, if
    // that mount then fails. The program shows that failure in an alert of its own, so the
    // window takes back its "try again" sheet. Empty: the window is not told.
    std::function<void(QObject *context, std::function<void()> handler)> whenMountFails;
};

// What the search window asks of the rest of the program. The program's wiring fills it from the
// application delegate and volume mounting; tests record the calls. An empty function is a
// request nobody takes.
struct SearchWindowServices
{
    // Usage analytics (event name, properties).
    std::function<void(const QString &name, const QVariantMap &properties)> trackEvent;
    // The item-action windows, for the items as the service knows them: each target's
    // identifier is the item's own, its URL the item's local path in the model's "/Volumes/…"
    // form, which the program maps to where the project is mounted.
    std::function<void(const ItemTargets &targets)> showItemMailWindow;
    std::function<void(const ItemTargets &targets)> showShareLinkWindow;
    std::function<void(const ItemTarget &target)> showMetadataWindow;
    std::function<void(const ItemTarget &target)> showCommentWindow;
    // The web page of the service's folder with that identifier.
    std::function<void(const QString &folderIdentifier)> openOnWeb;
    std::function<void(const MCSItem &item)> showVideoStreamingWindow;
    // Opens the item, or with `parentFolder` the folder that holds it, where its project is
    // mounted; mounts the project first when it is not.
    std::function<SearchItemOpenOutcome(const MCSItem &item, bool parentFolder)> openItem;
};

} // namespace ferrow
