#pragma once

#include "sign-in/AuthenticateScene.h"
#include "sign-in/AuthenticateWindowHost.h"
#include "sign-in/DeviceApprovalAnswer.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/SignInTexts.h"

#include "support/authenticate/AuthenticateContext.h"
#include "support/authenticate/DeviceRegisterControls.h"
#include "support/authenticate/PasswordGrant.h"
#include "quorvane/DeviceAuthorizationError.h"

#include "core/Clock.h"

#include "KVTAuthParameter.h"
#include "KVTOAuthCredential.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

// The window of a sign-in flow, as FerrowOSX and FerrowAuthenticator share it: it shows one scene
// at a time, is the delegate of every scene and the only place that switches them. It shows the
// scenes both programs have (login form, one-time token form, device registration, approval
// wait) and routes what follows inside them. What a finished sign-in, an approved device or a
// logout lead to is each program's own, in its subclass; how the requests are sent, how the
// program words its texts and treats the typed host, in the options.
//
//   login form ─ one-time token wanted ─▶ token form;  login form / token form ─ cancel ─▶ closed
//   login form / token form ─ signed in ─▶ the program's road (didSignIn, didSignInWithToken)
//   registration ─ registered ─▶ approval wait ─ approved ─▶ the program's road (deviceApproved)
//   approval wait ─ refused ─▶ alert, registration;  registration / approval wait ─ log out ─▶ the
//   program's logout
//
// Main thread only. Scenes and the completions of their requests hold the controller weakly.
class SignInWindowController : public QObject
{
    Q_OBJECT

public:
    // The scenes of both programs: those they share, FerrowOSX's device check (`initial`) and
    // FerrowAuthenticator's one-time URL screen (`authURL`).
    enum class Scene { none, login, twoStepVerification, initial, authURL, deviceRegister, deviceAuthStateChecker };
    Q_ENUM(Scene)

    using WindowMaker = std::function<std::unique_ptr<AuthenticateWindowHost>(SignInWindowController &)>;

    // The requests of the scenes, as the program sends them.
    struct Requests
    {
        // The password grant.
        std::function<void(const kvt::KVTAuthParameter &, std::function<void(const PasswordGrant::AuthenticateResult &)>)>
            authenticate;
        // The grant without token that has the service send a new one.
        std::function<void(const kvt::KVTAuthParameter &, std::function<void(const PasswordGrant::PublishResult &)>)>
            publishOnetimeToken;
        // One check of the approval wait, with the device secret installed.
        std::function<void(std::function<void(const DeviceApprovalAnswer &)>)> checkDeviceApproval;
    };

    struct Options
    {
        // Makes the window; without it the controller runs its scenes headless and shows no
        // alerts.
        WindowMaker makeWindow;
        // Timers of the approval wait and of the registration's checks for the helper's
        // registration (the shared clock when none is given), both every approvalPollInterval.
        std::shared_ptr<Clock> clock;
        std::chrono::milliseconds approvalPollInterval{std::chrono::seconds(10)};
        LoginViewController::Options login;
        // How the registration looks before its state first changes.
        DeviceRegisterControls registration;
        SignInTexts texts;
        Requests requests;
        // The scenes log each of their actions and timer steps.
        bool traceScenes = false;
    };

    ~SignInWindowController() override;

    const QString &hostname() const { return m_hostname; }
    const Options &options() const { return m_options; }
    const SignInTexts &texts() const { return m_options.texts; }

    Scene scene() const { return m_sceneKind; }
    AuthenticateScene *currentScene() const { return m_scene; }
    template <typename T>
    T *currentSceneAs() const { return qobject_cast<T *>(m_scene.data()); }

    AuthenticateWindowHost *windowHost() const { return m_window.get(); }
    bool hasWindow() const { return m_window != nullptr; }
    bool isWindowVisible() const { return m_window && m_window->isVisible(); }
    bool isClosed() const { return m_closed; }
    // Shows the alert as a sheet on the window; false without one (or once it closed).
    bool beginSheet(const SheetAlert &alert, SheetAlert::Handler handler);

    // The window in front as the key window / in front of every program's windows.
    void showWindow();
    void orderFrontRegardless();
    // Closes the window.
    void dismiss();
    // The window is closing (its close button, or dismiss()).
    void windowWillClose();

    // The scenes both programs have.
    void showLoginVC(const QString &hostname);
    void showTwoStepVerificationVC(const kvt::KVTAuthParameter &authParam, const QString &tokenType);
    void showDeviceRegisterVC(const AuthenticateContext &context, DeviceAuthorizationError error);
    // Shows the registration, saying that the secret waits, instead of the approval wait while
    // the store holds the context's secret unstored.
    void showDeviceAuthStateCheckerVC(const AuthenticateContext &context);
    // Every road that would move a sign-in on asks this first: where this run holds a device
    // secret of the context that the keychain has not taken yet, it tries the keychain once
    // and, still refused, shows the registration saying that the secret waits (nothing may go
    // on with a secret the next start will not find). True when it did.
    bool showRegistrationWhileSecretWaits(const AuthenticateContext &context);

    // What the scenes report and ask for; each program decides what follows.
    // The login form switches the program to the typed host (FerrowOSX only resolves hosts).
    virtual void prepareSignIn(const QString &hostname);
    // The login form signed in.
    virtual void didSignIn(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential) = 0;
    // The one-time token form signed in.
    virtual void didSignInWithToken(const AuthenticateContext &context) = 0;
    // The approval wait found the device permitted.
    virtual void deviceApproved(const AuthenticateContext &context) = 0;
    // Registration or approval wait: sign out and start over with the login form.
    virtual void logout() = 0;
    // The link that opens the device-authorization helper for this window's host, where a
    // registration this program does not offer is made; none when the program is the helper.
    virtual std::optional<QUrl> registrationHelperURL() const { return std::nullopt; }
    // The scenes' requests (Options::requests).
    void sendPasswordGrant(const kvt::KVTAuthParameter &parameter,
                           std::function<void(const PasswordGrant::AuthenticateResult &)> completion);
    void requestOnetimeToken(const kvt::KVTAuthParameter &parameter,
                             std::function<void(const PasswordGrant::PublishResult &)> completion);
    void checkDeviceApproval(std::function<void(const DeviceApprovalAnswer &)> answer);

    // What logs and alerts show for a failed sign-in.
    QString message(const AuthError &error) const;

Q_SIGNALS:
    void sceneChanged(SignInWindowController::Scene scene);

protected:
    SignInWindowController(QString hostname, Options options, QObject *parent = nullptr);

    // Makes the window (once, before the first scene).
    void openWindow();
    // Puts the scene in place of the current one, which goes once its call has returned.
    void show(Scene kind, AuthenticateScene *scene);
    // The application delegate lets go of the controller.
    virtual void notifyWillClose() = 0;

    // A programming error: logged, then the program stops.
    [[noreturn]] static void programmingError(const char *message);

private:
    QString m_hostname;
    Options m_options;
    std::unique_ptr<AuthenticateWindowHost> m_window;
    Scene m_sceneKind = Scene::none;
    QPointer<AuthenticateScene> m_scene;
    bool m_closed = false;
};

} // namespace ferrow
