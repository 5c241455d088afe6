// The sign-in window: showing it, replacing it, and forgetting it when it closes.

#include "SignInWindowRoutes.h"

#include "application/WindowSlot.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/AuthenticateWindowControllerDelegate.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"

// The sign-in window's routes log as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

SignInWindowRoutes::SignInWindowRoutes(const AppServices &services, QObject &owner,
                                       AuthenticateWindowControllerDelegate &delegate, Hooks hooks)
    : m_services(services)
    , m_owner(owner)
    , m_delegate(delegate)
    , m_hooks(std::move(hooks))
{
}

void SignInWindowRoutes::setAuthWindowController(AuthenticateWindowController *controller)
{
    // A replaced sign-in window goes with its controller: two sign-in windows on screen would
    // race each other for the same session.
    QPointer<AuthenticateWindowController> previous = m_authWindowController;
    m_authWindowController = controller;
    if (previous && previous != controller) {
        previous->setDelegate(nullptr);
        previous->dismiss();
        previous->deleteLater();
    }
    if (controller) {
        controller->setParent(&m_owner);
        controller->setDelegate(&m_delegate);
    }
}

bool SignInWindowRoutes::isAuthWindowVisible() const
{
    return m_authWindowController && m_authWindowController->isWindowVisible();
}

void SignInWindowRoutes::dismissVisibleAuthWindow()
{
    if (isAuthWindowVisible())
        m_authWindowController->dismiss();
}

void SignInWindowRoutes::authenticateWindowControllerWillClose(AuthenticateWindowController *controller)
{
    if (!controller)
        return;
    if (m_authWindowController == controller)
        m_authWindowController = nullptr;
    controller->setDelegate(nullptr);
    controller->deleteLater();
    // Without a tray, the sign-in window closed while signed out (its close button, Cancel)
    // leaves the menu window, with Sign In and Quit: never a program with nothing on screen. A
    // finished sign-in goes on to the windows of the account instead.
    if (kvt::KVTRestClient::sharedClient().isAuthenticated())
        return;
    dispatchTo(&m_owner, [services = &m_services, step = m_hooks.step] {
        if (!programShowsAWindow() && services->menus->showMenuWindowWithoutTray())
            step(QStringLiteral("sign-in window closed: menu window"));
    });
}

void SignInWindowRoutes::deleteAuthWindow()
{
    if (m_authWindowController) {
        m_authWindowController->setDelegate(nullptr);
        delete m_authWindowController.data();
    }
}

void SignInWindowRoutes::showAuthWindow(const QString &hostname)
{
    TLOG_INFO(QStringLiteral("showAuthWindow"));
    m_hooks.step(QStringLiteral("showAuthWindow: ") + hostname);
    setAuthWindowController(m_services.windows.auth(hostname, &m_delegate));
    if (m_authWindowController)
        m_authWindowController->showWindow();
}

} // namespace ferrow
