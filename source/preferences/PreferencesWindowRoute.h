#pragma once

#include "preferences/PreferencesWindowController.h"

#include <QPointer>

#include <memory>

namespace ferrow {

class AppRoutes;
class UpdateController;
class UserDefaults;

// The application delegate's side of the preferences window: made on first use and kept,
// given the large-file tab for a signed-in user with a large-file account (and relieved of it
// for anyone else) at every opening, and the update check it asks for.
class PreferencesWindowRoute : public PreferencesWindowControllerDelegate
{
public:
    PreferencesWindowRoute(AppRoutes *routes, std::shared_ptr<UpdateController> updater, UserDefaults &defaults);
    ~PreferencesWindowRoute() override;

    PreferencesWindowController *preferencesWindowController() const { return m_controller; }

    void showPreferencesWindow();
    // Closes the preferences window, then starts the update check.
    void preferencesWindowControllerDidRequestUpdateCheck(PreferencesWindowController *controller) override;

private:
    AppRoutes *m_routes;
    std::shared_ptr<UpdateController> m_updater;
    UserDefaults &m_defaults;
    QPointer<PreferencesWindowController> m_controller;
};

} // namespace ferrow
