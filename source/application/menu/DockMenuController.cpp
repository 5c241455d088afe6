/*
 * Builds the dock menu in two stages: a list of plain entries chosen by the current enterprise's
 * storage type, then one menu item for each entry. dockMenu() runs both stages, while entries()
 * and addItems() can also be called apart. The construct methods give none when nobody is signed
 * in, and entries() then leaves that part out. A chosen item calls back into this object, which
 * hands the request to the routes.
 */
#include "application/menu/DockMenuController.h"

#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"
#include "project/RecentProjectMenuItem.h"
#include "project/VolumeHistory.h"

#include "core/Log.h"

#include <QMenu>

namespace ferrow {

DockMenuController::DockMenuController(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
{
}

bool DockMenuController::isAuthorized() const
{
    return m_routes && m_routes->isSignedIn();
}

// None and an empty list differ: none means that no enterprise is known, and dockMenu() then makes
// no menu, while an empty list still gives a menu, only without items.
std::optional<DockMenuController::Entries> DockMenuController::entries()
{
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    if (!enterprise) {
        LOG_ERROR(QStringLiteral("dockMenu() Could not get enterprise"));
        return std::nullopt;
    }
    LOG_INFO(QStringLiteral("dockMenu() storageType: ") + enterprise->storageType());
    Entries result;
    if (enterprise->storageType() == MCSStorageTypeBlock) {
        if (std::optional<Entries> projects = constructProjectMenuItems())
            result.insert(result.end(), projects->begin(), projects->end());
        // Projects and search both need a signed-in user, so a separator added here is followed by
        // the search entry and never ends the menu. Without recent projects the list is the search
        // entry alone.
        if (!result.empty())
            result.push_back(Entry{Entry::Kind::Separator, QString(), std::nullopt});
        if (std::optional<Entries> search = constructSearchMenuItem())
            result.insert(result.end(), search->begin(), search->end());
        return result;
    }
    // Text that is not a number converts to 0, so type "1" ends here with an empty list, while
    // "2", "abc" or no type at all goes on to the download entry.
    if (enterprise->ferrowType() && enterprise->ferrowType()->toLongLong() == 1)
        return result;
    if (std::optional<Entries> download = constructDownloadMenuItems())
        result.insert(result.end(), download->begin(), download->end());
    return result;
}

QMenu *DockMenuController::dockMenu()
{
    const std::optional<Entries> list = entries();
    if (!list)
        return nullptr;
    auto *menu = new QMenu(QStringLiteral("Dock"));
    addItems(menu, *list);
    return menu;
}

QList<QAction *> DockMenuController::addItems(QMenu *menu, const Entries &list)
{
    QList<QAction *> items;
    for (const Entry &entry : list) {
        switch (entry.kind) {
        case Entry::Kind::Header: {
            // A section title: shown, never chosen.
            QAction *header = menu->addAction(entry.title);
            header->setEnabled(false);
            items.append(header);
            break;
        }
        case Entry::Kind::Project: {
            // The volume is dereferenced unchecked: a Project entry must carry one, as those from
            // constructProjectMenuItems() do. The item reads its volume when triggered, and the
            // connection ends with either the item or this controller.
            auto *item = new RecentProjectMenuItem(*entry.volume, menu);
            connect(item, &QAction::triggered, this, [this, item] { openProjectAction(item->volume()); });
            menu->addAction(item);
            items.append(item);
            break;
        }
        case Entry::Kind::Separator:
            items.append(menu->addSeparator());
            break;
        case Entry::Kind::Search:
            items.append(menu::addItem(menu, entry.title, [this] { searchAction(); }));
            break;
        case Entry::Kind::Download:
            items.append(menu::addItem(menu, entry.title, [this] { downloadAction(); }));
            break;
        }
    }
    return items;
}

std::optional<DockMenuController::Entries> DockMenuController::constructProjectMenuItems()
{
    // The sign-in check comes first because it also covers null routes, which the history lookup
    // would dereference. An empty history gives none too, so a header never stands without
    // projects below it.
    if (!isAuthorized() || m_routes->volumeHistory().volumes().empty()) {
        LOG_INFO(QStringLiteral("unauthenticated"));
        return std::nullopt;
    }
    Entries list;
    list.push_back(Entry{Entry::Kind::Header, L10n::dockMenuOpenRecnet(), std::nullopt});
    for (const MCSVolume &volume : m_routes->volumeHistory().volumes())
        list.push_back(Entry{Entry::Kind::Project, volume.displayName().value_or(QString()), volume});
    return list;
}

std::optional<DockMenuController::Entries> DockMenuController::constructSearchMenuItem()
{
    if (!isAuthorized()) {
        LOG_INFO(QStringLiteral("unauthenticated"));
        return std::nullopt;
    }
    return Entries{Entry{Entry::Kind::Search, L10n::dockMenuSearch(), std::nullopt}};
}

std::optional<DockMenuController::Entries> DockMenuController::constructDownloadMenuItems()
{
    if (!isAuthorized()) {
        LOG_INFO(QStringLiteral("unauthenticated"));
        return std::nullopt;
    }
    return Entries{Entry{Entry::Kind::Download, L10n::dockMenuDownload(), std::nullopt}};
}

void DockMenuController::openProjectAction(const MCSVolume &volume)
{
    menu::routes(m_routes).openProject(volume);
}

void DockMenuController::searchAction()
{
    menu::routes(m_routes).showSearchWindow();
}

void DockMenuController::downloadAction()
{
    menu::routes(m_routes).showChooseDownloadItemWindow();
}

} // namespace ferrow
