#pragma once

#include "application/AppServices.h"
#include "support/AppEnvironment.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace ferrow {

class AppRoutes;

// Links in the program's schemes that another start of the program handed over. Scheme, web
// host and, for a "ferrow" link, the path (a login first; no ".", "..", NUL or control
// characters) are checked before anything runs; the link then opens the projects window, the
// sign-in window, or leaves its folder waiting for the next mount. A "ferrow+vorta" link goes to
// the large-file route.
//
// Main thread only. The application delegate owns it; the routes are the delegate's.
class LinkRoutes
{
public:
    // What the links ask of the application delegate beyond its routes.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // The environment of the current service host; none before there is one.
        std::function<std::optional<AppEnvironment>()> appEnvironment;
        // Shows the sign-in window for the environment's host, when there is an environment.
        std::function<void()> gateFailure;
        // A "ferrow+vorta" link, checked, with its host.
        std::function<void(const QUrl &url, const QString &host)> handleVortaURL;
        // The folder to open once the next volume has mounted.
        std::function<void(const std::optional<QString> &path)> setNeedsToOpenFolderPathAfterMounting;
    };

    LinkRoutes(const AppServices &services, AppRoutes &routes, Hooks hooks);

    void handleURLEvent(const QUrl &url);

private:
    // A checked link with no service volume mounted: the folder waits for the next mount.
    void handleOpenFinderRequest(const QStringList &components);

    const AppServices &m_services;
    AppRoutes &m_routes;
    Hooks m_hooks;
};

} // namespace ferrow
