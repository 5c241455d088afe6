#pragma once

#include <QList>
#include <QString>

class QAction;

namespace ferrow {

// The top-level menus of the menu bar, known by their tags (kept in each top-level item's
// data). At launch the application delegate gives them their localized titles.
class MainMenu
{
public:
    enum class Item : int {
        app = 100,
        project = 101,
        edit = 102,
        development = 103,
        window = 104,
        help = 105,
    };

    // The case of a tag; a tag that names no case is a programming error and stops the program
    // with `Invalid "Item" int: <tag>`.
    static Item itemFromValidRawValue(int rawValue);
    // The title key's text of a case; empty for `app`, which keeps the title it has.
    static QString title(Item item);

    // Sets the titles of the submenus of the top-level items; the application menu and items
    // without a submenu keep theirs.
    static void localizeTitles(const QList<QAction *> &topLevelItems);
};

} // namespace ferrow
