/*
 * Owns the sign-in window and the one scene shown in it. Every scene change goes through show(),
 * which detaches the old scene, makes this controller the new scene's delegate and runs its
 * appearance steps around the window's update. Requests from the scenes are passed on to the
 * functions in the options. Closing is final: once m_closed is set, new scenes are deleted unseen
 * and alerts are refused.
 */
#include "SignInWindowController.h"

#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/TwoStepVerificationViewController.h"

#include "quorvane/DeviceSecretRepogitory.h"

#include "core/Keychain.h"
#include "core/Log.h"

namespace ferrow {

// Checks once what the rest of the class relies on: a non-empty hostname, a clock, all three
// request functions and a refusal text. A missing clock or refusal text gets a default, while a
// missing hostname or request stops the program.
SignInWindowController::SignInWindowController(QString hostname, Options options, QObject *parent)
    : QObject(parent)
    , m_hostname(std::move(hostname))
    , m_options(std::move(options))
{
    if (m_hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    if (!m_options.clock)
        m_options.clock = Clock::shared();
    if (!m_options.requests.authenticate || !m_options.requests.publishOnetimeToken
        || !m_options.requests.checkDeviceApproval) {
        programmingError("[AuthenticateWindowController] The sign-in requests are missing.");
    }
    if (!m_options.texts.refusal)
        m_options.texts.refusal = [](DeviceAuthorizationError error) { return error.description(QString(), QString()); };
}

SignInWindowController::~SignInWindowController()
{
    // As a child object the scene would otherwise be deleted by the QObject destructor, after
    // m_window is already gone. Deleting it here lets it go while the window still exists.
    if (m_scene) {
        m_scene->detach();
        delete m_scene.data();
    }
    m_window.reset();
}

void SignInWindowController::programmingError(const char *message)
{
    LOG_ERROR(QString::fromLatin1(message));
    // qFatal ends the process, so the log has to be flushed before it.
    log::flushAll();
    qFatal("%s", message);
}

void SignInWindowController::openWindow()
{
    if (m_window || !m_options.makeWindow)
        return;
    m_window = m_options.makeWindow(*this);
    if (m_window)
        m_window->setTitle(m_options.texts.windowTitle);
}

// When this returns false the handler is dropped and never called, so a caller must not wait for
// its answer.
bool SignInWindowController::beginSheet(const SheetAlert &alert, SheetAlert::Handler handler)
{
    if (!m_window || m_closed)
        return false;
    m_window->beginSheet(alert, std::move(handler));
    return true;
}

void SignInWindowController::showWindow()
{
    if (m_window)
        m_window->makeKeyAndOrderFront();
}

void SignInWindowController::orderFrontRegardless()
{
    if (m_window)
        m_window->orderFrontRegardless();
}

// Takes ownership of the scene, which must come from new. The delegate, m_scene and m_sceneKind
// are set before viewWillAppear, so the scene can already use its controller there. viewDidAppear
// comes last, when the window shows the scene and listeners know of the change.
void SignInWindowController::show(Scene kind, AuthenticateScene *scene)
{
    if (m_closed) {
        // A closed window shows nothing more.
        delete scene;
        return;
    }
    if (AuthenticateScene *previous = m_scene) {
        // The previous scene may be the caller: it goes once its call has returned.
        previous->detach();
        previous->deleteLater();
    }
    scene->setParent(this);
    scene->setTracing(m_options.traceScenes);
    scene->setDelegate(this);
    m_scene = scene;
    m_sceneKind = kind;
    scene->viewWillAppear();
    if (m_window)
        m_window->showScene(scene);
    Q_EMIT sceneChanged(kind);
    scene->viewDidAppear();
}

void SignInWindowController::dismiss()
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] dismiss"));
    // Both branches end in windowWillClose(). It is called directly when there is no visible
    // window whose closing would lead there.
    if (m_window && m_window->isVisible())
        m_window->close(); // leads to windowWillClose()
    else
        windowWillClose();
}

void SignInWindowController::windowWillClose()
{
    if (m_closed)
        return;
    // Set before anything else, so a repeated or nested call returns above and notifyWillClose()
    // runs only once.
    m_closed = true;
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] windowWillClose"));
    if (m_scene)
        m_scene->detach();
    // This stays the last statement: the application delegate may let go of the controller here,
    // so no member should be used afterwards.
    notifyWillClose();
}

void SignInWindowController::showLoginVC(const QString &hostname)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showLoginVC"));
    if (hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    show(Scene::login, new LoginViewController(hostname, m_options.login));
}

void SignInWindowController::showTwoStepVerificationVC(const kvt::KVTAuthParameter &authParam,
                                                       const QString &tokenType)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showTwoStepVerificationVC"));
    show(Scene::twoStepVerification, new TwoStepVerificationViewController(m_hostname, authParam, tokenType));
}

void SignInWindowController::showDeviceRegisterVC(const AuthenticateContext &context, DeviceAuthorizationError error)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showDeviceRegisterVC"));
    show(Scene::deviceRegister, new DeviceRegisterViewController({context, error}, m_options.registration,
                                                                 m_options.approvalPollInterval, m_options.clock));
}

// False means the sign-in may go on, either because nothing was waiting or because save() has just
// stored it. True means the registration is already on screen.
bool SignInWindowController::showRegistrationWhileSecretWaits(const AuthenticateContext &context)
{
    auto &store = DeviceSecretRepogitory::shared();
    if (!store.unstored({context.login(), std::nullopt, context.hostname()}))
        return false;
    // A road the program takes (a new window, a reopened link, a completed wait) stores what
    // waits only where the keyring takes it without asking: its unlock dialog would hold this
    // thread, and with it a second start's hand-over. The registration shown asks on Register.
    Keychain::WithoutPrompt quiet;
    // The result is set only when storing failed. The guard above lives until the function
    // returns, so the keychain also stays without prompts while the registration scene appears.
    if (!store.save())
        return false;
    LOG_WARN(QStringLiteral("[AuthenticateWindowController] the device secret still waits for the keychain"));
    // This refusal is passed because it always offers the registration, and the Register button is
    // what tries to store the secret again.
    showDeviceRegisterVC(context, DeviceAuthorizationError::noDeviceHasBeenRegistered);
    return true;
}

void SignInWindowController::showDeviceAuthStateCheckerVC(const AuthenticateContext &context)
{
    // The registration has then already been shown; going on would replace it with the approval
    // wait.
    if (showRegistrationWhileSecretWaits(context))
        return;
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showDeviceAuthStateCheckerVC"));
    show(Scene::deviceAuthStateChecker,
         new DeviceAuthStateCheckerViewController(context, m_options.approvalPollInterval, m_options.clock));
}

// Does nothing by default. The login form calls it only when it has a host resolver, so a program
// without one need not override it.
void SignInWindowController::prepareSignIn(const QString &)
{
}

// This and the next two methods call their function unchecked, because the constructor refuses
// options in which one is empty.
void SignInWindowController::sendPasswordGrant(
    const kvt::KVTAuthParameter &parameter, std::function<void(const PasswordGrant::AuthenticateResult &)> completion)
{
    m_options.requests.authenticate(parameter, std::move(completion));
}

void SignInWindowController::requestOnetimeToken(
    const kvt::KVTAuthParameter &parameter, std::function<void(const PasswordGrant::PublishResult &)> completion)
{
    m_options.requests.publishOnetimeToken(parameter, std::move(completion));
}

void SignInWindowController::checkDeviceApproval(std::function<void(const DeviceApprovalAnswer &)> answer)
{
    m_options.requests.checkDeviceApproval(std::move(answer));
}

// Only these two failures have wording of the program's own; every other kind shows the error's
// own text. The login form uses the result for its log as well as its alerts.
QString SignInWindowController::message(const AuthError &error) const
{
    switch (error.kind()) {
    case AuthError::Kind::invalidResourceOwner:
        return m_options.texts.invalidResourceOwner;
    case AuthError::Kind::overlappedEmail:
        return m_options.texts.overlappedEmail;
    default:
        return error.displayText();
    }
}

} // namespace ferrow
