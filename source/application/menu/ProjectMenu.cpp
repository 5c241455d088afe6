/*
 * Creates a menu's actions once, with empty texts, and brings them up to date each time the menu
 * is about to show. That refresh sets the titles in the current language, reads the sign-in and
 * the volume history from the routes, turns both into a State and rebuilds the submenu from it.
 * The handlers go back through the same routes, so a cleared history shows in the submenu at the
 * next opening.
 */
#include "application/menu/ProjectMenu.h"

#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "support/localization/L10n.h"
#include "project/RecentProjectMenuItem.h"
#include "project/VolumeHistory.h"

#include "core/Log.h"

#include <QMenu>
#include <QWidget>

FERROW_LOG_TAG("ProjectMenu");

namespace ferrow {

// Sign-in and history are judged apart: signed out with two volumes gives a disabled submenu entry
// while clearEnabled is still true.
ProjectMenu::State ProjectMenu::state(bool signedIn, const std::vector<MCSVolume> &history)
{
    State s;
    s.openRecentEnabled = signedIn;
    s.recentVolumes = history;
    s.clearEnabled = !history.empty();
    return s;
}

ProjectMenu::ProjectMenu(AppRoutes *routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
    , m_menu(std::make_unique<QMenu>())
    , m_recentMenu(std::make_unique<QMenu>())
{
    QMenu *m = m_menu.get();
    // addMenu returns the submenu's own action and leaves ownership with m_recentMenu, so this
    // entry is named through the submenu's setTitle.
    openRecent = m->addMenu(m_recentMenu.get());
    openQuickly = m->addAction(QString());
    m->addSeparator();
    // The window is looked up when the item is triggered. The slot is called by name, so on a
    // window without it Qt only warns and nothing happens.
    filterProject = menu::addItem(m, QString(), [] {
        // The projects window offers its filter field through this slot.
        if (QWidget *window = menu::keyWindow())
            QMetaObject::invokeMethod(window, "filterProject", Qt::DirectConnection);
    });
    filterProject->setShortcut(QKeySequence::Find);
    close = menu::addItem(m, QString(), [] {
        if (QWidget *window = menu::keyWindow())
            window->close();
    });
    close->setShortcut(QKeySequence::Close);
    connect(m, &QMenu::aboutToShow, this, &ProjectMenu::menuWillOpen);
    // Gives the actions their texts and states before the first aboutToShow.
    menuWillOpen();
}

ProjectMenu::~ProjectMenu() = default;

void ProjectMenu::menuWillOpen()
{
    m_recentMenu->setTitle(L10n::menuProjectOpenRecent());
    openQuickly->setText(L10n::menuProjectOpenQuickly());
    filterProject->setText(L10n::menuProjectFilterProject());
    close->setText(L10n::close());

    const bool signedIn = m_routes && m_routes->isSignedIn();
    static const std::vector<MCSVolume> none;
    const State s = state(signedIn, m_routes ? m_routes->volumeHistory().volumes() : none);
    openRecent->setEnabled(s.openRecentEnabled);
    openQuickly->setEnabled(false);
    openQuickly->setVisible(false);
    rebuildRecentMenu(s);
}

void ProjectMenu::rebuildRecentMenu(const State &s)
{
    QMenu *recent = m_recentMenu.get();
    // clear() deletes the actions the menu owns, together with their connections, so repeated
    // openings do not pile up items.
    recent->clear();
    for (const MCSVolume &volume : s.recentVolumes) {
        auto *item = new RecentProjectMenuItem(volume, recent);
        connect(item, &QAction::triggered, this, [this, item] { openProjectAction(item->volume()); });
        recent->addAction(item);
    }
    if (!s.recentVolumes.empty())
        recent->addSeparator();
    QAction *clear = menu::addItem(recent, L10n::menuProjectClearMenu(), [this] { clearMenuAction(); });
    clear->setEnabled(s.clearEnabled);
}

void ProjectMenu::openProjectAction(const MCSVolume &volume)
{
    TLOG_INFO(QStringLiteral("openProjectAction"));
    menu::routes(m_routes).openProject(volume);
}

void ProjectMenu::clearMenuAction()
{
    TLOG_INFO(QStringLiteral("clearMenuAction"));
    menu::routes(m_routes).volumeHistory().removeAll();
}

} // namespace ferrow
