// The preferences window, the software update check and usage analytics' switch.

#include "PreferencesRoutes.h"

#include "preferences/PreferencesWindowRoute.h"
#include "support/AppRoutes.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

// The preferences log as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

PreferencesRoutes::PreferencesRoutes(const AppServices &services, AppRoutes &routes, Hooks hooks)
    : m_services(services)
    , m_routes(routes)
    , m_hooks(std::move(hooks))
{
}

// Defined here because the header only forward-declares PreferencesWindowRoute, and the unique_ptr
// member needs the complete type to delete it.
PreferencesRoutes::~PreferencesRoutes() = default;

void PreferencesRoutes::startUpdater()
{
    // Until this runs, m_updaterController is null, which showPreferencesWindow() and
    // checkForUpdates() both test for.
    m_updaterController = m_services.makeUpdater();
    m_updaterController->start();
}

void PreferencesRoutes::showPreferencesWindow()
{
    // The route is built on the first show and reused afterwards, so it keeps the updater it was
    // given until closePreferencesWindow() drops it.
    if (!m_preferencesWindowRoute) {
        // The preferences show the updater's last check: there is none before launching ends.
        std::shared_ptr<UpdateController> updater = m_updaterController ? m_updaterController->updateController() : nullptr;
        // Null covers both an updater that was never started and one that has no update controller
        // yet. Leaving before the route is made lets a later call try again.
        if (!updater) {
            TLOG_INFO(QStringLiteral("showPreferencesWindow: no software updater yet"));
            return;
        }
        m_preferencesWindowRoute = std::make_unique<PreferencesWindowRoute>(&m_routes, std::move(updater), UserDefaults::standard());
    }
    m_hooks.step(QStringLiteral("showPreferencesWindow"));
    m_preferencesWindowRoute->showPreferencesWindow();
}

void PreferencesRoutes::closePreferencesWindow()
{
    // The next showPreferencesWindow() builds a fresh route and looks the updater up again.
    m_preferencesWindowRoute.reset();
}

void PreferencesRoutes::checkForUpdates()
{
    if (!m_updaterController) {
        TLOG_INFO(QStringLiteral("checkForUpdates: no software updater"));
        return;
    }
    m_hooks.step(QStringLiteral("checkForUpdates"));
    m_updaterController->checkForUpdates();
}

bool PreferencesRoutes::isAnalyticsEnabled() const
{
    return m_services.analytics->isEnabled();
}

void PreferencesRoutes::setAnalyticsEnabled(bool enabled)
{
    m_services.analytics->setEnabled(enabled);
}

} // namespace ferrow
