#include "browsing/project/ProjectsToolbar.h"

#include "support/localization/L10n.h"

namespace ferrow::ProjectsToolbar {

QStringList defaultItemIdentifiers()
{
    return {FlexibleSpace, Search, ItemMail, Recents, Account};
}

QStringList allowedItemIdentifiers()
{
    return {Search, ItemMail, Recents, Account, FlexibleSpace};
}

std::optional<ProjectsToolbarItem> item(const QString &identifier)
{
    if (identifier == Search)
        return ProjectsToolbarItem{identifier, L10n::projectToolbarSearchLabel(), L10n::projectToolbarSearchPaletteLabel(),
                                   L10n::projectToolbarSearchTooltip()};
    if (identifier == ItemMail)
        return ProjectsToolbarItem{identifier, L10n::projectToolbarItemMailLabel(),
                                   L10n::projectToolbarItemMailPaletteLabel(), L10n::projectToolbarItemMailTooltip()};
    if (identifier == Recents)
        return ProjectsToolbarItem{identifier, L10n::projectToolbarRecentsLabel(),
                                   L10n::projectToolbarRecentsPaletteLabel(), L10n::projectToolbarRecentsTooltip()};
    if (identifier == Account)
        return ProjectsToolbarItem{identifier, L10n::projectToolbarAccountLabel(),
                                   L10n::projectToolbarAccountPaletteLabel(), L10n::projectToolbarAccountTooltip()};
    return std::nullopt;
}

} // namespace ferrow::ProjectsToolbar
