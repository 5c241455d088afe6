#include "AuthenticateWindowController.h"

#include "authenticate/AuthenticateWindowControllerDelegate.h"
#include "authenticate/Authenticator.h"
#include "authenticate/AuthInitialViewController.h"
#include "authenticate/CredentialTimer.h"
#include "support/authenticate/DeviceSecretInstaller.h"
#include "authenticate/MainProgramSignInTexts.h"
#include "support/authenticate/UserSecretInfo.h"
#include "authenticate/views/AuthInitialView.h"
#include "sign-in/ui/AuthenticateWindow.h"
#include "support/AppConfigFile.h"
#include "support/UserPage.h"

#include "KVTRestClient.h"

#include "core/Log.h"

FERROW_LOG_TAG("AuthenticateWindowController");

namespace ferrow {

namespace {

LoginViewController::Options mainProgramLoginForm()
{
    LoginViewController::Options form;
    form.resolveHost = [](const QString &typed) { return AppConfigFile::resolvedHostname(typed); };
#ifdef FERROW_FIX_HOST_DOMAIN_NAME
    form.fixHostDomainName = FERROW_FIX_HOST_DOMAIN_NAME;
#endif
#ifdef FERROW_PRIVATE_ENVIRONMENT
    form.privateEnvironment = FERROW_PRIVATE_ENVIRONMENT;
#endif
    form.fillRememberedLogin = true;
    form.openSignInPage = [] { UserPage::openSignIn(); };
    return form;
}

// The grant writes the credential as soon as it comes, and a keychain that is away just then
// (a keyring not started yet, or restarting) loses it: the sign-in would end with the
// credential in memory only, and the program would show itself signed out. The keychain has
// answered since (the device check or the registration needed it), so the sign-in writes it
// again before it completes.
void storeCredentialIfMissing(const kvt::KVTOAuthCredential &signedIn)
{
    auto &client = kvt::KVTRestClient::sharedClient();
    if (!client.needsToPersistentCredential() || client.isAuthenticated())
        return;
    const auto settings = client.settings();
    if (!settings || settings->host().isEmpty())
        return;
    // A refresh since the grant replaced the credential in memory: that one is the current one.
    if (!kvt::KVTOAuthCredential::storeCredential(client.credential().value_or(signedIn), settings->host()))
        TLOG_WARN(QStringLiteral("the signed-in credential is still not in the keychain"));
}

} // namespace

AuthenticateWindowController::Options AuthenticateWindowController::standardOptions()
{
    Options options;
    options.login = mainProgramLoginForm();
    options.texts = mainProgramSignInTexts();
    options.requests.authenticate = Authenticator::authenticate;
    options.requests.publishOnetimeToken = Authenticator::publishOnetimeToken;
    options.requests.checkDeviceApproval = Authenticator::checkDeviceApproval;
    options.traceScenes = true;
    return options;
}

AuthenticateWindowController *AuthenticateWindowController::instantiate(const QString &hostname,
                                                                        AuthenticateWindowControllerDelegate *delegate,
                                                                        Options options)
{
    if (!delegate)
        programmingError("[AuthenticateWindowController] The application delegate is missing.");
    if (options.withWindow && !options.makeWindow) {
        options.makeWindow = [](SignInWindowController &controller) {
            AuthenticateWindow::Options look;
            look.makeOwnView = [](AuthenticateScene *scene, QWidget *parent) -> SceneView * {
                auto *check = qobject_cast<AuthInitialViewController *>(scene);
                return check ? new AuthInitialView(check, parent) : nullptr;
            };
            return AuthenticateWindow::makeHost(controller, std::move(look));
        };
    }
    auto *controller = new AuthenticateWindowController(hostname, delegate, std::move(options));
    controller->openWindow();
    if (const auto context = delegate->authenticateContext())
        controller->showInitialVC(*context);
    else
        controller->showLoginVC(hostname);
    return controller;
}

AuthenticateWindowController *AuthenticateWindowController::instantiate(const QString &hostname,
                                                                        AuthenticateWindowControllerDelegate *delegate)
{
    return instantiate(hostname, delegate, standardOptions());
}

AuthenticateWindowController::AuthenticateWindowController(QString hostname,
                                                           AuthenticateWindowControllerDelegate *delegate,
                                                           Options options)
    : SignInWindowController(std::move(hostname), std::move(options))
    , m_delegate(delegate)
{
}

AuthenticateWindow *AuthenticateWindowController::window() const
{
    return AuthenticateWindow::of(windowHost());
}

AuthenticateWindowControllerDelegate &AuthenticateWindowController::requireDelegate() const
{
    if (!m_delegate)
        programmingError("[AuthenticateWindowController] The application delegate is missing.");
    return *m_delegate;
}

void AuthenticateWindowController::notifyWillClose()
{
    if (m_delegate)
        m_delegate->authenticateWindowControllerWillClose(this);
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
    const AuthenticateContext context(hostname(), authParam, credential);
    requireDelegate().setAuthenticateContext(context);
    showInitialVC(context);
}

void AuthenticateWindowController::didSignInWithToken(const AuthenticateContext &context)
{
    // Remembered as typed in the login form; the context is not kept for the run.
    UserSecretInfo::save(context.authParam().username(), context.authParam().password());
    showInitialVC(context);
}

void AuthenticateWindowController::showInitialVC(const AuthenticateContext &context)
{
    TLOG_INFO(QStringLiteral("showInitialVC"));
    if (showRegistrationWhileSecretWaits(context))
        return;
    show(Scene::initial, new AuthInitialViewController(context));
}

void AuthenticateWindowController::deviceApproved(const AuthenticateContext &context)
{
    if (showRegistrationWhileSecretWaits(context))
        return;
    completeSignIn(context.authParam(), context.credential());
}

void AuthenticateWindowController::completeSignIn(const kvt::KVTAuthParameter &authParam,
                                                  const kvt::KVTOAuthCredential &credential)
{
    storeCredentialIfMissing(credential);
    const QString login = AuthenticateContext(hostname(), authParam, credential).login();
    UserSecretInfo::save(login, authParam.password());
    installStoredDeviceSecret(login, hostname());
    requireDelegate().authenticateWindowControllerDidAuthorize(this);
}

void AuthenticateWindowController::logout()
{
    TLOG_INFO(QStringLiteral("logout"));
    auto &delegate = requireDelegate();
    kvt::KVTRestClient::sharedClient().logout();
    CredentialTimer::shared().cancel();
    if (const auto environment = delegate.appEnvironment())
        environment->apiSettings().configureRestClient();
    delegate.removeMigrationFile();
    showLoginVC(hostname());
}

std::optional<QUrl> AuthenticateWindowController::registrationHelperURL() const
{
    // Links name the host alone, as the helper takes them.
    const QString host = QUrl(QStringLiteral("https://") + hostname()).host();
    if (host.isEmpty())
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("ferrow-authenticator"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    return url;
}

} // namespace ferrow
