#pragma once

#include "application/AppServices.h"

#include <QString>

#include <functional>
#include <memory>

namespace ferrow {

class AppRoutes;
class PreferencesWindowRoute;

// The preferences window, the program's software updater and usage analytics' switch. The
// preferences show the updater's last check, so their window waits for the updater, which the
// launch starts.
//
// Main thread only. The application delegate owns it; the preferences reach the delegate
// through its routes.
class PreferencesRoutes
{
public:
    // What the preferences ask of the application delegate beyond its routes.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
    };

    PreferencesRoutes(const AppServices &services, AppRoutes &routes, Hooks hooks);
    ~PreferencesRoutes();

    // Makes the program's updater and starts it (the launch).
    void startUpdater();
    void showPreferencesWindow();
    // Closes the preferences window's route, if there is one (the delegate's teardown).
    void closePreferencesWindow();
    void checkForUpdates();
    bool isAnalyticsEnabled() const;
    void setAnalyticsEnabled(bool enabled);

    PreferencesWindowRoute *preferencesWindowRoute() const { return m_preferencesWindowRoute.get(); }

private:
    const AppServices &m_services;
    AppRoutes &m_routes;
    Hooks m_hooks;
    std::shared_ptr<SoftwareUpdater> m_updaterController;
    std::unique_ptr<PreferencesWindowRoute> m_preferencesWindowRoute;
};

} // namespace ferrow
