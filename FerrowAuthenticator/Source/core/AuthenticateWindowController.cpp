#include "AuthenticateWindowController.h"

#include "AppEnvironment.h"
#include "AuthURLViewController.h"
#include "AuthenticateWindowControllerDelegate.h"
#include "DeviceAuthStateCheckerViewController.h"
#include "DeviceRegisterViewController.h"
#include "L10n.h"
#include "LoginViewController.h"
#include "TwoStepVerificationViewController.h"

#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow::authenticator {

namespace {

[[noreturn]] void programmingError(const char *message)
{
    LOG_ERROR(QString::fromLatin1(message));
    log::flushAll();
    qFatal("%s", message);
}

} // namespace

AuthenticateWindowController *AuthenticateWindowController::instantiate(const QString &hostname,
                                                                        AuthenticateWindowControllerDelegate *delegate,
                                                                        Options options)
{
    if (!delegate)
        programmingError("[AuthenticateWindowController] The application delegate is missing.");
    if (hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    auto *controller = new AuthenticateWindowController(hostname, delegate, std::move(options));
    const AppEnvironment *environment = delegate->appEnvironment();
    if (environment && environment->authContext())
        controller->showAuthURLVC(*environment->authContext());
    else
        controller->showLoginVC(hostname);
    return controller;
}

AuthenticateWindowController::AuthenticateWindowController(QString hostname,
                                                           AuthenticateWindowControllerDelegate *delegate,
                                                           Options options)
    : m_hostname(std::move(hostname))
    , m_delegate(delegate)
    , m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = Clock::shared();
    if (m_options.makeWindow) {
        m_window = m_options.makeWindow(*this);
        if (m_window)
            m_window->setTitle(L10n::loginWindowTitle());
    }
}

AuthenticateWindowController::~AuthenticateWindowController()
{
    if (m_scene) {
        m_scene->detach();
        delete m_scene.data();
    }
    m_window.reset();
}

bool AuthenticateWindowController::beginSheet(const SheetAlert &alert, SheetAlert::Handler handler)
{
    if (!m_window || m_closed)
        return false;
    m_window->beginSheet(alert, std::move(handler));
    return true;
}

void AuthenticateWindowController::showWindow()
{
    if (m_window)
        m_window->makeKeyAndOrderFront();
}

void AuthenticateWindowController::orderFrontRegardless()
{
    if (m_window)
        m_window->orderFrontRegardless();
}

void AuthenticateWindowController::show(Scene kind, AuthenticateScene *scene)
{
    if (m_closed) {
        // A closed window shows nothing more.
        delete scene;
        return;
    }
    if (AuthenticateScene *previous = m_scene) {
        // The previous screen may be the caller: it goes once its call has returned.
        previous->detach();
        previous->deleteLater();
    }
    scene->setParent(this);
    scene->setDelegate(this);
    m_scene = scene;
    m_sceneKind = kind;
    scene->viewWillAppear();
    if (m_window)
        m_window->showScene(scene);
    Q_EMIT sceneChanged(kind);
    scene->viewDidAppear();
}

QString AuthenticateWindowController::webScheme() const
{
    const AppEnvironment *environment = m_delegate ? m_delegate->appEnvironment() : nullptr;
    return environment ? environment->apiSettings().scheme() : QStringLiteral("https");
}

void AuthenticateWindowController::showLoginVC(const QString &hostname)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showLoginVC"));
    if (hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    show(Scene::login, new LoginViewController(LoginViewController::Context{hostname, webScheme()}));
}

void AuthenticateWindowController::showTwoStepVerificationVC(const kvt::KVTAuthParameter &authParam,
                                                             const QString &tokenType)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showTwoStepVerificationVC"));
    if (m_hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    show(Scene::twoStepVerification, new TwoStepVerificationViewController({m_hostname, authParam, tokenType}));
}

void AuthenticateWindowController::showAuthURLVC(const AuthenticateContext &context)
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] showAuthURLVC"));
    show(Scene::authURL, new AuthURLViewController(context));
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
         new DeviceAuthStateCheckerViewController(context, m_options.approvalPollInterval, m_options.clock));
}

void AuthenticateWindowController::storeContext(const AuthenticateContext &context)
{
    if (AppEnvironment *environment = m_delegate ? m_delegate->appEnvironment() : nullptr)
        environment->setAuthContext(context);
}

void AuthenticateWindowController::didAuthenticate(const kvt::KVTAuthParameter &authParam,
                                                   const kvt::KVTOAuthCredential &credential)
{
    if (m_hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    const AuthenticateContext context(m_hostname, authParam, credential);
    storeContext(context);
    // No check of the device here: the one-time URL request is the check.
    showAuthURLVC(context);
}

void AuthenticateWindowController::didAuthenticate(const QString &hostname, const kvt::KVTAuthParameter &authParam,
                                                   const kvt::KVTOAuthCredential &credential)
{
    if (hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    const AuthenticateContext context(hostname, authParam, credential);
    storeContext(context);
    showAuthURLVC(context);
}

void AuthenticateWindowController::didFailToFetchAuthURL(const AuthURLFailure &failure,
                                                         const AuthenticateContext &context)
{
    switch (failure.kind()) {
    case AuthURLFailure::Kind::signedOut:
        // The service no longer takes the credential: a registration could not be sent either.
        LOG_WARN(QStringLiteral("[AuthenticateWindowController] The sign-in is no longer valid: ")
                 + failure.cause().debugDescription());
        logout();
        return;
    case AuthURLFailure::Kind::unavailable:
        if (failure.cause().isCancellation())
            return;
        // Nothing says the device is unknown: no reason to register it again. The screen stays.
        LOG_ERROR(QStringLiteral("[AuthenticateWindowController] Could not fetch the one time url: ")
                  + failure.cause().debugDescription());
        beginSheet(SheetAlert::criticalOK(failure.cause().localizedDescription()), {});
        return;
    case AuthURLFailure::Kind::device:
        break;
    }

    const DeviceAuthorizationError error = failure.error();
    if (error == DeviceAuthorizationError::notSetQuorvane) {
        QPointer<AuthenticateWindowController> weakSelf(this);
        beginSheet(SheetAlert::criticalOK(L10n::alertDeviceRestrictionDisabledAccount()), [weakSelf](int) {
            if (weakSelf)
                weakSelf->logout();
        });
    } else if (error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin) {
        showDeviceAuthStateCheckerVC(context);
    } else {
        showDeviceRegisterVC(context, error);
    }
}

void AuthenticateWindowController::logout()
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] logout"));
    if (m_hostname.isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    kvt::KVTRestClient::sharedClient().logout();
    if (AppEnvironment *environment = m_delegate ? m_delegate->appEnvironment() : nullptr) {
        // The SDK has dropped the credential: a context kept now would open the next window on
        // a screen that can only fail.
        environment->setAuthContext(std::nullopt);
        configureRestClient(environment->apiSettings());
    }
    showLoginVC(m_hostname);
}

void AuthenticateWindowController::close()
{
    LOG_INFO(QStringLiteral("[AuthenticateWindowController] close"));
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

} // namespace ferrow::authenticator
