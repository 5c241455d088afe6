#include "AuthenticateWindowController.h"

#include "authenticate/AuthInitialViewController.h"
#include "authenticate/AuthenticateWindow.h"
#include "authenticate/AuthenticateWindowControllerDelegate.h"
#include "authenticate/CredentialTimer.h"
#include "authenticate/DeviceAuthStateCheckerViewController.h"
#include "authenticate/DeviceRegisterViewController.h"
#include "authenticate/DeviceSecretInstaller.h"
#include "authenticate/TwoStepVerificationViewController.h"
#include "authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow {

AuthenticateWindowController *AuthenticateWindowController::instantiate(const QString &hostname,
                                                                        AuthenticateWindowControllerDelegate *delegate,
                                                                        Options options)
{
    if (!delegate)
        qFatal("[AuthenticateWindowController] The application delegate is missing.");
    if (hostname.isEmpty())
        qFatal("[AuthenticateWindowController] hostname is nil.");
    auto *controller = new AuthenticateWindowController(hostname, delegate, std::move(options));
    if (const auto context = delegate->authenticateContext()) {
        LOG_INFO(QStringLiteral("[AuthenticateWindowController] showInitialVC"));
        controller->show(Scene::initial, new AuthInitialViewController(*context));
    } else {
        controller->showLoginVC(hostname);
    }
    return controller;
}

AuthenticateWindowController *AuthenticateWindowController::instantiate(const QString &hostname,
                                                                        AuthenticateWindowControllerDelegate *delegate)
{
    return instantiate(hostname, delegate, Options());
}

AuthenticateWindowController::AuthenticateWindowController(QString hostname,
                                                           AuthenticateWindowControllerDelegate *delegate,
                                                           Options options)
    : m_hostname(std::move(hostname))
    , m_delegate(delegate)
    , m_options(std::move(options))
{
    if (m_options.withWindow)
        m_window = new AuthenticateWindow(this);
}

AuthenticateWindowController::~AuthenticateWindowController()
{
    if (m_scene) {
        m_scene->detach();
        delete m_scene;
    }
    if (m_window) {
        m_window->forgetController();
        m_window->deleteLater();
    }
}

AuthenticateWindow *AuthenticateWindowController::window() const
{
    return m_window;
}

bool AuthenticateWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

void AuthenticateWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

AuthenticateWindowControllerDelegate &AuthenticateWindowController::requireDelegate() const
{
    if (!m_delegate)
        qFatal("[AuthenticateWindowController] The application delegate is missing.");
    return *m_delegate;
}

void AuthenticateWindowController::show(Scene kind, AuthenticateScene *scene)
{
    if (m_closed) {
        // A closed window shows nothing more.
        scene->deleteLater();
        return;
    }
    if (AuthenticateScene *previous = m_scene) {
        // The previous scene may be the caller: let it finish its call before it goes.
        previous->detach();
        previous->deleteLater();
    }
    scene->setParent(this);
    scene->setDelegate(this);
    m_scene = scene;
    m_sceneKind = kind;
    scene->viewWillAppear();
    Q_EMIT sceneChanged(kind);
    scene->viewDidAppear();
}

void AuthenticateWindowController::dismiss()
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] dismiss"));
    if (m_window && m_window->isVisible())
        m_window->close(); // leads to windowWillClose()
    else
        windowWillClose();
}

void AuthenticateWindowController::windowWillClose()
{
    if (m_closed)
        return;
    m_closed = true;
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] windowWillClose"));
    if (m_scene)
        m_scene->detach();
    if (m_delegate)
        m_delegate->authenticateWindowControllerWillClose(this);
}

void AuthenticateWindowController::showLoginVC(const QString &hostname)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showLoginVC"));
    if (hostname.isEmpty())
        qFatal("[AuthenticateWindowController] hostname is nil.");
    show(Scene::login, new LoginViewController(hostname, m_options.resolveHost, m_options.loginForm));
}

void AuthenticateWindowController::prepareSignIn(const QString &hostname)
{
    if (!m_delegate)
        return;
    m_delegate->logout();
    m_delegate->refreshAppEnvironment(hostname);
}

void AuthenticateWindowController::didSignIn(const kvt::KVTAuthParameter &authParam,
                                             const kvt::KVTOAuthCredential &credential)
{
    const AuthenticateContext context(m_hostname, authParam, credential);
    requireDelegate().setAuthenticateContext(context);
    showInitialVC(context);
}

void AuthenticateWindowController::showInitialVC(const AuthenticateContext &context)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showInitialVC"));
    show(Scene::initial, new AuthInitialViewController(context));
}

void AuthenticateWindowController::showTwoStepVerificationVC(const kvt::KVTAuthParameter &authParam,
                                                             const QString &tokenType)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showTwoStepVerificationVC"));
    show(Scene::twoStepVerification, new TwoStepVerificationViewController(m_hostname, authParam, tokenType));
}

void AuthenticateWindowController::showDeviceRegisterVC(const AuthenticateContext &context,
                                                        DeviceAuthorizationError error)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showDeviceRegisterVC"));
    show(Scene::deviceRegister, new DeviceRegisterViewController({context, error}));
}

void AuthenticateWindowController::showDeviceAuthStateCheckerVC(const AuthenticateContext &context)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showDeviceAuthStateCheckerVC"));
    show(Scene::deviceAuthStateChecker,
         new DeviceAuthStateCheckerViewController(context, m_options.approvalPollInterval));
}

void AuthenticateWindowController::completeSignIn(const kvt::KVTAuthParameter &authParam,
                                                  const kvt::KVTOAuthCredential &credential)
{
    const QString login = AuthenticateContext(m_hostname, authParam, credential).login();
    UserSecretInfo::save(login, authParam.password());
    installStoredDeviceSecret(login, m_hostname);
    requireDelegate().authenticateWindowControllerDidAuthorize(this);
}

void AuthenticateWindowController::logout()
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] logout"));
    auto &delegate = requireDelegate();
    kvt::KVTRestClient::sharedClient().logout();
    CredentialTimer::shared().cancel();
    if (const auto environment = delegate.appEnvironment())
        environment->apiSettings().configureRestClient();
    delegate.removeMigrationFile();
    showLoginVC(m_hostname);
}

} // namespace ferrow
