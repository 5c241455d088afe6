#pragma once

#include "application/AppServices.h"

#include <QObject>
#include <QString>

#include <functional>

namespace ferrow {

class AppRoutes;

// A new start of the program without links (the desktop's "reopen") brings it forward: the
// menu window, with the projects window on top for block storage, or the sign-in window when
// signed out.
//
// Main thread only. The application delegate owns it; the routes are the delegate's.
class ReopenRoutes : public QObject
{
    Q_OBJECT
public:
    // What the reopen asks of the application delegate beyond its routes.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // Shows the sign-in window for the environment's host, when there is an environment.
        std::function<void()> gateFailure;
    };

    ReopenRoutes(const AppServices &services, AppRoutes &routes, Hooks hooks, QObject *parent = nullptr);
    ~ReopenRoutes() override;

    bool applicationShouldHandleReopen(bool hasVisibleWindows);

private:
    const AppServices &m_services;
    AppRoutes &m_routes;
    Hooks m_hooks;
};

} // namespace ferrow
