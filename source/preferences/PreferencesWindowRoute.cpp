/*
 * Creates the preferences window on first use, keeps it between openings and acts as its delegate.
 * Each opening first matches the tabs to the signed-in user and then brings the window to the
 * front.
 */
#include "preferences/PreferencesWindowRoute.h"

#include "support/AppRoutes.h"
#include "model/MCSUsersManager.h"
#include "preferences/PreferencesTabViewController.h"
#include "support/ui/WindowPlacement.h"

#include "core/Log.h"

namespace ferrow {

PreferencesWindowRoute::PreferencesWindowRoute(AppRoutes *routes, std::shared_ptr<UpdateController> updater,
                                               UserDefaults &defaults)
    : m_routes(routes)
    , m_updater(std::move(updater))
    , m_defaults(defaults)
{
}

PreferencesWindowRoute::~PreferencesWindowRoute()
{
    // The QPointer does not own the window, so it is deleted here; if it is already gone the
    // pointer is null and delete does nothing.
    delete m_controller;
}

void PreferencesWindowRoute::showPreferencesWindow()
{
    LOG_INFO(QStringLiteral("[AppDelegate] showPreferencesWindow"));
    if (!m_controller) {
        m_controller = PreferencesWindowController::instantiate(m_updater, m_routes, m_defaults);
        m_controller->setDelegate(this);
    }
    PreferencesTabViewController *tabs = m_controller->contentViewController();
    // Read at every opening, because the window outlives a change of user. Adding an existing tab
    // or removing an absent one has no effect.
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    if (me && me->vortaUser())
        tabs->addVortaTab(*me->vortaUser());
    else
        tabs->removeVortaTab();
    bringWindowToFront(m_controller);
}

void PreferencesWindowRoute::preferencesWindowControllerDidRequestUpdateCheck(PreferencesWindowController *controller)
{
    LOG_INFO(QStringLiteral("[PreferencesWindowController] dismiss()"));
    // Hidden before the check starts, so the preferences window is out of the way by then.
    if (controller)
        controller->hide();
    if (m_routes)
        m_routes->checkForUpdates();
}

} // namespace ferrow
