// The file-manager extension's command table.

#include "FinderCommands.h"

#include "support/AppRoutes.h"

#include "core/Log.h"

// The table logs as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

FinderCommands::FinderCommands(AppRoutes &routes, Hooks hooks)
    : m_routes(routes)
    , m_hooks(std::move(hooks))
{
}

// Records the command before dispatching it, so its number is among the steps even when the
// command is then dropped. A direct call of dispatchFinderCommand() leaves no such step.
void FinderCommands::finderSyncService(quint64 command, const QStringList &paths)
{
    TLOG_INFO(QStringLiteral("finderSyncService command %1, %2 path(s)").arg(command).arg(paths.size()));
    m_hooks.step(QStringLiteral("finderSyncService %1").arg(command));
    dispatchFinderCommand(command, paths);
}

void FinderCommands::dispatchFinderCommand(quint64 command, const QStringList &paths)
{
    // The numbers are shared with the extension: they count up from 1, so ItemMail is 2 and Upload
    // is 11. An entry put in the middle would shift every later command, so a new one belongs at
    // the end.
    enum : quint64 {
        QuerySettings = 1,
        ItemMail,
        ShareLink,
        CopyToCloud,
        ViewOnWeb,
        Comment,
        DirectItemMail,
        Metadata,
        VortaUpload,
        Download,
        Upload,
    };
    switch (command) {
    // Known numbers with nothing to do here; naming them keeps them out of the default case and
    // its error.
    case QuerySettings:
    case CopyToCloud:
        return;
    case ItemMail:
        m_routes.showItemMailWindow(paths);
        return;
    case ShareLink:
        m_routes.showShareLinkWindow(paths);
        return;
    case DirectItemMail:
        m_routes.showDirectItemMailWindow(paths);
        return;
    case VortaUpload:
        m_hooks.showVORTAChooseDestinationWindow(paths);
        return;
    case Download:
        m_routes.showChooseDownloadItemWindow();
        return;
    // These commands act on one item: they leave the switch for the shared empty check below, and
    // of several selected paths the first is used.
    case ViewOnWeb:
    case Comment:
    case Metadata:
    case Upload:
        break;
    default:
        // The extension is another process; a number this build does not know is its problem,
        // not a reason to stop the program.
        TLOG_ERROR(QStringLiteral("Unknown FinderExtensionCommand: %1").arg(command));
        m_hooks.step(QStringLiteral("finderSyncService: unknown"));
        return;
    }
    if (paths.isEmpty())
        return;
    const QString &first = paths.front();
    if (command == ViewOnWeb)
        m_hooks.openOnWeb(first);
    else if (command == Comment)
        m_routes.showCommentWindow(first);
    else if (command == Metadata)
        m_routes.showMetadataWindow(first);
    else
        m_routes.showChooseUploadFolderWindow({first});
}

} // namespace ferrow
