#pragma once

#include "authenticate/AuthenticateContext.h"
#include "authenticate/Quorvane/DeviceAuthorizationError.h"
#include "authenticate/LoginViewController.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace ferrow {

class AuthenticateScene;
class AuthenticateWindow;
class AuthenticateWindowControllerDelegate;

// The sign-in window: owns the window, shows one scene at a time, decides which scene follows
// a scene's result, and hands the finished sign-in to the application delegate.
//
//   login form ─ signed in ──────────────▶ device check ─ accepted ──▶ sign-in complete
//        └─ one-time token wanted ─▶ token form ─┘   ├─ awaiting approval ─▶ approval wait
//                                                    └─ other refusal ────▶ registration
//   registration ─ registered ─▶ approval wait ─ approved ─▶ sign-in complete
//   approval wait ─ refused ─▶ registration;  registration / approval wait ─ log out ─▶ login form
//
// Main thread only. Scenes and the completions of their requests hold the controller weakly.
class AuthenticateWindowController : public QObject
{
    Q_OBJECT

public:
    enum class Scene { none, login, twoStepVerification, initial, deviceRegister, deviceAuthStateChecker };
    Q_ENUM(Scene)

    struct Options
    {
        // How the login form resolves a typed host.
        LoginViewController::HostResolver resolveHost;
        LoginViewController::FormOptions loginForm = LoginViewController::FormOptions::fromBuild();
        // How often the approval wait asks the service.
        std::chrono::milliseconds approvalPollInterval{std::chrono::seconds(10)};
        // Without a window the controller runs its scenes headless (tests of the routing).
        bool withWindow = true;
    };

    // A controller for the host with its first scene: the device check when the delegate holds
    // the context of an earlier sign-in of this run, the login form otherwise. A missing
    // delegate or host is a programming error.
    static AuthenticateWindowController *instantiate(const QString &hostname,
                                                     AuthenticateWindowControllerDelegate *delegate,
                                                     Options options);
    static AuthenticateWindowController *instantiate(const QString &hostname,
                                                     AuthenticateWindowControllerDelegate *delegate);
    ~AuthenticateWindowController() override;

    const QString &hostname() const { return m_hostname; }
    AuthenticateWindowControllerDelegate *delegate() const { return m_delegate; }
    // The application delegate forgets the controller before it goes.
    void setDelegate(AuthenticateWindowControllerDelegate *delegate) { m_delegate = delegate; }

    Scene scene() const { return m_sceneKind; }
    AuthenticateScene *currentScene() const { return m_scene; }
    template <typename T>
    T *currentSceneAs() const { return qobject_cast<T *>(m_scene); }
    AuthenticateWindow *window() const;
    bool isWindowVisible() const;

    // Shows the window at the normal level, in front, as the key window.
    void showWindow();
    // Closes the window.
    void dismiss();

    // The routing operations (the scenes call these).
    void showLoginVC(const QString &hostname);
    void prepareSignIn(const QString &hostname);
    void didSignIn(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential);
    void showInitialVC(const AuthenticateContext &context);
    void showTwoStepVerificationVC(const kvt::KVTAuthParameter &authParam, const QString &tokenType);
    void showDeviceRegisterVC(const AuthenticateContext &context, DeviceAuthorizationError error);
    void showDeviceAuthStateCheckerVC(const AuthenticateContext &context);
    void completeSignIn(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential);
    void logout();

    // The window is closing (its close button, or dismiss()).
    void windowWillClose();

Q_SIGNALS:
    void sceneChanged(AuthenticateWindowController::Scene scene);

private:
    AuthenticateWindowController(QString hostname, AuthenticateWindowControllerDelegate *delegate, Options options);

    void show(Scene kind, AuthenticateScene *scene);
    AuthenticateWindowControllerDelegate &requireDelegate() const;

    QString m_hostname;
    AuthenticateWindowControllerDelegate *m_delegate;
    Options m_options;
    Scene m_sceneKind = Scene::none;
    QPointer<AuthenticateScene> m_scene;
    QPointer<AuthenticateWindow> m_window;
    bool m_closed = false;
};

} // namespace ferrow
