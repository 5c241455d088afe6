#pragma once

#include "AuthenticateScene.h"
#include "AuthenticateWindowHost.h"
#include "DeviceAuthenticationURL.h"
#include "SheetAlert.h"

#include "authenticate/AuthenticateContext.h"
#include "authenticate/Quorvane/DeviceAuthorizationError.h"

#include "core/Clock.h"

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace ferrow::authenticator {

class AuthenticateWindowControllerDelegate;

// The helper's one window: shows one screen at a time and is the only place that switches them.
//
//   login ─ signed in ─────────────────────────▶ one-time URL (the hub)
//     └─ one-time token wanted ─▶ two-step ─┘     ├─ awaiting approval ─────▶ approval polling
//   login / two-step ─ Cancel ─▶ window closed    ├─ device refused ────────▶ registration
//   registration ─ registered ─▶ approval polling ├─ no device restriction ─▶ alert, login
//   approval polling ─ URL handed out ─▶ one-time └─ signed out (401) ──────▶ login
//   approval polling ─ device refused ─▶ alert, registration
//   registration / approval polling ─ Sign Out ─▶ login
//
// A successful sign-in is kept in the environment for the rest of the run, so that the window
// opens on the one-time URL screen the next time; a logout forgets it. Main thread only.
class AuthenticateWindowController : public QObject
{
    Q_OBJECT

public:
    enum class Scene { none, login, twoStepVerification, authURL, deviceRegister, deviceAuthStateChecker };
    Q_ENUM(Scene)

    struct Options
    {
        // Makes the window (the program's windows library); without it the controller runs its
        // screens headless and shows no alerts.
        std::function<std::unique_ptr<AuthenticateWindowHost>(AuthenticateWindowController &)> makeWindow;
        // Timers of the approval polling (the shared clock when none is given).
        std::shared_ptr<Clock> clock;
        std::chrono::milliseconds approvalPollInterval{std::chrono::seconds(10)};
    };

    // A controller for the host with its first screen in place: the one-time URL screen when the
    // delegate's environment holds the context of an earlier sign-in, the login screen otherwise.
    // The window is not shown yet. A missing delegate or host is a programming error.
    static AuthenticateWindowController *instantiate(const QString &hostname,
                                                     AuthenticateWindowControllerDelegate *delegate, Options options);
    ~AuthenticateWindowController() override;

    const QString &hostname() const { return m_hostname; }
    AuthenticateWindowControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(AuthenticateWindowControllerDelegate *delegate) { m_delegate = delegate; }

    Scene scene() const { return m_sceneKind; }
    AuthenticateScene *currentScene() const { return m_scene; }
    template <typename T>
    T *currentSceneAs() const { return qobject_cast<T *>(m_scene.data()); }

    AuthenticateWindowHost *window() const { return m_window.get(); }
    bool hasWindow() const { return m_window != nullptr; }
    bool isClosed() const { return m_closed; }
    // Shows the alert as a sheet on the window; false without one.
    bool beginSheet(const SheetAlert &alert, SheetAlert::Handler handler);

    // The window in front as the key window / in front of every program's windows.
    void showWindow();
    void orderFrontRegardless();

    // Screens.
    void showLoginVC(const QString &hostname);
    void showTwoStepVerificationVC(const kvt::KVTAuthParameter &authParam, const QString &tokenType);
    void showAuthURLVC(const AuthenticateContext &context);
    void showDeviceRegisterVC(const AuthenticateContext &context, DeviceAuthorizationError error);
    void showDeviceAuthStateCheckerVC(const AuthenticateContext &context);

    // What the screens report.
    void didAuthenticate(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential);
    void didAuthenticate(const QString &hostname, const kvt::KVTAuthParameter &authParam,
                         const kvt::KVTOAuthCredential &credential);
    void didFailToFetchAuthURL(const AuthURLFailure &failure, const AuthenticateContext &context);
    // Signs out (the SDK client forgets the credential, the environment the sign-in) and shows
    // the login screen.
    void logout();
    // Closes the window.
    void close();

    // The window is closing (its close button, or close()).
    void windowWillClose();

Q_SIGNALS:
    void sceneChanged(AuthenticateWindowController::Scene scene);

private:
    AuthenticateWindowController(QString hostname, AuthenticateWindowControllerDelegate *delegate, Options options);

    void show(Scene kind, AuthenticateScene *scene);
    void storeContext(const AuthenticateContext &context);
    QString webScheme() const;

    QString m_hostname;
    AuthenticateWindowControllerDelegate *m_delegate;
    Options m_options;
    std::unique_ptr<AuthenticateWindowHost> m_window;
    Scene m_sceneKind = Scene::none;
    QPointer<AuthenticateScene> m_scene;
    bool m_closed = false;
};

} // namespace ferrow::authenticator
