#pragma once

#include "application/AppServices.h"
#include "quorvane/DeviceAuthorizationError.h"
#include "support/AppEnvironment.h"
#include "support/authenticate/AuthenticateContext.h"

#include "core/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

// Events that do not come from the user's clicks: the service's 401 and 403 answers, loss of
// the host's reachability, a new gateway release and changes of the signed-in user. It observes
// them once the launch asks it to, until the delegate stops it or goes.
//
// Main thread only. The application delegate owns it and answers for the sign-in state and the
// windows.
class ServiceEvents : public QObject
{
    Q_OBJECT
public:
    // What the handlers ask of the application delegate.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // The environment of the current service host; none before there is one.
        std::function<std::optional<AppEnvironment>()> appEnvironment;
        // The sign-in of this run, which the sign-in window works from.
        std::function<std::optional<AuthenticateContext>()> authenticateContext;
        std::function<void(const std::optional<AuthenticateContext> &context)> setAuthenticateContext;
        // The device refusal of the last 401.
        std::function<void(const DeviceAuthorizationError &error)> setDeviceAuthorizationError;
        // Whether the sign-in window is on screen.
        std::function<bool()> isAuthWindowVisible;
        std::function<void()> dismissAllWindows;
        std::function<void(const QString &hostname)> showAuthWindow;
        // A new gateway release was announced.
        std::function<void(const Notification &notification)> gatewayNewRelease;
    };

    ServiceEvents(const AppServices &services, Hooks hooks, QObject *parent = nullptr);
    ~ServiceEvents() override;

    void registerNotificationObservers();
    void removeNotificationObservers();
    void observeUsersManager(bool observe);

    void receivedForbiddenError(const Notification &notification);
    void receivedUnauthorizedError(const Notification &notification);
    void reachabilityChangedUnreachable(const Notification &notification);
    // A change of the signed-in user or enterprise.
    void usersManagerDidChange();

    bool hasGatewayUpdateChecker() const { return m_vortaSDKUpdater != nullptr; }

private:
    const AppServices &m_services;
    Hooks m_hooks;
    std::shared_ptr<GatewayUpdateChecker> m_vortaSDKUpdater;
    // A 403 alert is on screen; more 403s while it is open add no second one.
    bool m_forbiddenAlertOpen = false;
    std::vector<ObserverToken> m_notificationObservers;
    QList<QMetaObject::Connection> m_usersManagerConnections;
};

} // namespace ferrow
