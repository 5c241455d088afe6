#pragma once

#include "application/AppServices.h"
#include "support/AppEnvironment.h"
#include "support/authenticate/AuthenticateContext.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class AuthenticateWindowController;
class SyncApplicationRoutes;

// The end of a sign-in: logout (windows, stored secrets, the project history, the sync
// application's migration file), the user's Sign Out, signing in as another account, the
// session's disposal at sleep, power-off or a session switch, and closing the program's windows.
//
// Main thread only. The application delegate owns it.
class SessionRoutes
{
public:
    // What the session asks of the application delegate.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // The environment of the current service host; none before there is one.
        std::function<std::optional<AppEnvironment>()> appEnvironment;
        std::function<void(const std::optional<AuthenticateContext> &context)> setAuthenticateContext;
        // Forgets a pending device-authorization problem.
        std::function<void()> clearDeviceAuthorizationError;
        // The sign-in window's controller, if any: closing windows leaves its window alone.
        std::function<AuthenticateWindowController *()> authWindowController;
        // Shows the sign-in window for the environment's host, when there is an environment.
        std::function<void()> gateFailure;
        std::function<void(const QString &hostname)> showAuthWindow;
    };

    SessionRoutes(const AppServices &services, SyncApplicationRoutes &syncApp, Hooks hooks);

    void logout();
    // The user's Sign Out: logout(); then, without a tray, the sign-in window; with one, a
    // notice from the tray. While the mounted folder has files waiting to be uploaded it asks
    // first, and Cancel leaves the session as it is. So does signing in as another account.
    void signOut();
    void loginByAnotherAccount();
    // How often the open question asks the mounted folder what still waits.
    static constexpr std::chrono::milliseconds MountQuestionFollowEvery{1000};
    void disposeLoginSession();
    void dismissAllWindows();

private:
    void signOutNow();
    void loginByAnotherAccountNow();
    // Runs `proceed` at once when the mounted folder has nothing waiting to be uploaded, else
    // once the user confirmed; `road` names the steps. While the question is open its count
    // follows what still waits (asked every MountQuestionFollowEvery), and once nothing does it
    // closes and `proceed` runs, as asked.
    void askAboutMountUploads(const QString &road, std::function<void()> proceed);
    struct MountQuestion;
    void followMountUploads(const std::shared_ptr<MountQuestion> &question);

    const AppServices &m_services;
    SyncApplicationRoutes &m_syncApp;
    Hooks m_hooks;
    bool m_mountQuestionOpen = false;
    // Answers that come after the routes are gone find it expired.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow
