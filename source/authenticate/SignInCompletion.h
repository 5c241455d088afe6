#pragma once

#include "core/Clock.h"
#include "core/Error.h"

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

class AuthenticateWindowController;
class UserSecretInfo;

// Opens the projects window (the application delegate's showProjectsWindow()).
class ProjectsWindowPresenter
{
public:
    virtual ~ProjectsWindowPresenter() = default;
    virtual void showProjectsWindow() = 0;
};

// Starts, or tells, the separate sync application (the application delegate's launchSyncApp()).
class SyncApplicationLauncher
{
public:
    virtual ~SyncApplicationLauncher() = default;
    virtual void launchSyncApp() = 0;
};

// The two roads into a signed-in program, as the application delegate runs them: the end of a
// sign-in through the sign-in window, and the resumed sign-in at launch. Both fetch the signed-in
// user and the enterprise into MCSUsersManager and then open the projects window ("BLOCK
// STORAGE"), or show the account without it and turn to the sync application (any other
// storage type). An enterprise whose storage type is empty opens neither: after the sign-in
// window the program logs out; at launch it stops there.
//
// Main thread only; the SDK answers there.
class SignInCompletion : public QObject
{
    Q_OBJECT

public:
    // What else the application delegate does for these roads.
    struct Hooks
    {
        // The application's logout.
        std::function<void()> logout;
        // Forget the sign-in window and the device refusal of the last 401.
        std::function<void()> clearAuthorizationState;
        // At launch: close the sign-in window when it is shown.
        std::function<void()> dismissVisibleAuthWindow;
        // Start the periodic app-information report.
        std::function<void()> startAppInformationReport;
        // Show the error in a modal alert.
        std::function<void(const Error &)> presentErrorAlert;
        // Signed in to an enterprise that has no projects window: show what the user acts on
        // instead. `afterSignIn` is false for the launch with a stored sign-in.
        std::function<void(bool afterSignIn)> showAccountWithoutProjectsWindow;
    };

    // How long after the sign-in window closed the projects window opens.
    static constexpr std::chrono::milliseconds projectsWindowDelay{1000};

    SignInCompletion(ProjectsWindowPresenter &projects, SyncApplicationLauncher &syncApp, Hooks hooks,
                     std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~SignInCompletion() override;

    // The sign-in window finished: close it, then fetch the user and the enterprise. Any
    // failure logs and logs out, without telling the user.
    void authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller);

    // The launch with a stored sign-in: fetch the user (storing the login the service returns
    // with the stored password) and the enterprise, then open the right window at once.
    void retrieveUserInfoAndShowProjectWindow(const UserSecretInfo &userSecretInfo);
    // The failure path of the launch road.
    void requestFailed(const Error &error);

    // A projects window waiting for its delay.
    bool hasPendingProjectsWindow() const { return m_pendingProjectsWindow != nullptr; }

private:
    void fetchEnterpriseAfterSignIn();

    ProjectsWindowPresenter &m_projects;
    SyncApplicationLauncher &m_syncApp;
    Hooks m_hooks;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_pendingProjectsWindow;
};

} // namespace ferrow
