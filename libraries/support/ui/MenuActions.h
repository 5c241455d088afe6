#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

#include <functional>

namespace ferrow {

class AppRoutes;

// Small helpers the menu controllers share.
namespace menu {

// A new item of `menu` whose trigger runs `fn`.
QAction *addItem(QMenu *menu, const QString &title, std::function<void()> fn);
// The routes an action needs; none is a programming error.
AppRoutes &routes(AppRoutes *routes);
// The window the user works in, or none.
QWidget *keyWindow();

} // namespace menu
} // namespace ferrow
