#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// The items of the projects window's toolbar, by identifier.
struct ProjectsToolbarItem
{
    QString identifier;
    QString label;
    QString paletteLabel;
    QString toolTip;
};

namespace ProjectsToolbar {

inline const QString Search = QStringLiteral("Search");
inline const QString ItemMail = QStringLiteral("ItemMail");
inline const QString Recents = QStringLiteral("Recents");
inline const QString Account = QStringLiteral("Account");
inline const QString FlexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");

// Flexible space, Search, ItemMail, Recents, Account.
QStringList defaultItemIdentifiers();
// Search, ItemMail, Recents, Account, flexible space.
QStringList allowedItemIdentifiers();
// The labels of a known item; none for the flexible space and unknown identifiers.
std::optional<ProjectsToolbarItem> item(const QString &identifier);

} // namespace ProjectsToolbar

} // namespace ferrow
