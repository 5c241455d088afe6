/*
 * Translates the integer tags of the top-level menu items into cases and gives their submenus the
 * matching localized titles.
 */
#include "application/menu/MainMenu.h"

#include "support/localization/L10n.h"

#include <QAction>
#include <QMenu>

namespace ferrow {

MainMenu::Item MainMenu::itemFromValidRawValue(int rawValue)
{
    // The range test relies on the cases being consecutive, with `app` first and `help` last; a
    // new case must keep that.
    if (rawValue < int(Item::app) || rawValue > int(Item::help))
        qFatal("Invalid \"Item\" int: %d", rawValue);
    return Item(rawValue);
}

QString MainMenu::title(Item item)
{
    switch (item) {
    case Item::app:
        return QString();
    case Item::project:
        return L10n::menuProjectMenu();
    case Item::edit:
        return L10n::menuEditMenu();
    case Item::development:
        return L10n::menuDevMenu();
    case Item::window:
        return L10n::menuWindowMenu();
    case Item::help:
        return L10n::menuHelpMenu();
    }
    return QString();
}

void MainMenu::localizeTitles(const QList<QAction *> &topLevelItems)
{
    for (QAction *item : topLevelItems) {
        // An item without data reads as 0, which is below 100 and stops the program, so each item
        // passed in needs a tag, even one without a submenu.
        const Item tag = itemFromValidRawValue(item->data().toInt());
        if (tag == Item::app)
            continue;
        if (QMenu *submenu = item->menu())
            submenu->setTitle(title(tag));
    }
}

} // namespace ferrow
