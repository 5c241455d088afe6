/*
 * Builds menu items and finds what their actions need.
 */
#include "support/ui/MenuActions.h"

#include "support/AppRoutes.h"

#include <QApplication>
#include <QWidget>

namespace ferrow::menu {

QAction *addItem(QMenu *menu, const QString &title, std::function<void()> fn)
{
    QAction *action = menu->addAction(title);
    // With the menu as context object, the connection ends when the menu is destroyed.
    QObject::connect(action, &QAction::triggered, menu, [fn = std::move(fn)] { fn(); });
    return action;
}

AppRoutes &routes(AppRoutes *routes)
{
    // qFatal() ends the program, so the dereference below never meets null.
    if (!routes)
        qFatal("[Menu] no application delegate to route to");
    return *routes;
}

QWidget *keyWindow()
{
    return QApplication::activeWindow();
}

} // namespace ferrow::menu
