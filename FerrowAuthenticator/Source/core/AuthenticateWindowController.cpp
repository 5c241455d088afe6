#include "AuthenticateWindowController.h"

#include "AppEnvironment.h"
#include "AuthURLViewController.h"
#include "AuthenticateWindowControllerDelegate.h"
#include "Authenticator.h"
#include "HelperSignInTexts.h"
#include "L10n.h"

#include "KVTRestClient.h"

#include "core/Log.h"

FERROW_LOG_TAG("AuthenticateWindowController");

namespace ferrow::authenticator {

AuthenticateWindowController *AuthenticateWindowController::instantiate(const QString &hostname,
                                                                        AuthenticateWindowControllerDelegate *delegate,
                                                                        Options options)
{
    if (!delegate)
        programmingError("[AuthenticateWindowController] The application delegate is missing.");
    const AppEnvironment *environment = delegate->appEnvironment();
    options.texts = helperSignInTexts();
    options.requests.authenticate = Authenticator::authenticate;
    options.requests.publishOnetimeToken = Authenticator::publishOnetimeToken;
    options.requests.checkDeviceApproval = DeviceAuthenticationURL::checkApproval;
    options.login = LoginViewController::Options();
    // The service's web pages are on the environment's scheme ("http" for the local service).
    if (environment)
        options.login.webScheme = environment->apiSettings().scheme();
    // Submit and Sign Out from the start, whatever refusal led to the registration.
    options.registration = DeviceRegisterControls{.submitVisible = true};
    options.traceScenes = false;

    auto *controller = new AuthenticateWindowController(hostname, delegate, std::move(options));
    controller->openWindow();
    if (environment && environment->authContext())
        controller->showAuthURLVC(*environment->authContext());
    else
        controller->showLoginVC(hostname);
    return controller;
}

AuthenticateWindowController::AuthenticateWindowController(QString hostname,
                                                           AuthenticateWindowControllerDelegate *delegate,
                                                           Options options)
    : SignInWindowController(std::move(hostname), std::move(options))
    , m_delegate(delegate)
{
}

void AuthenticateWindowController::notifyWillClose()
{
    if (m_delegate)
        m_delegate->authenticateWindowControllerWillClose(this);
}

void AuthenticateWindowController::showAuthURLVC(const AuthenticateContext &context)
{
    TLOG_INFO(QStringLiteral("showAuthURLVC"));
    // The one-time URL would hand out an approval whose secret the next start does not have.
    if (showRegistrationWhileSecretWaits(context))
        return;
    show(Scene::authURL, new AuthURLViewController(context, options().clock));
}

void AuthenticateWindowController::storeContext(const AuthenticateContext &context)
{
    if (AppEnvironment *environment = m_delegate ? m_delegate->appEnvironment() : nullptr)
        environment->setAuthContext(context);
}

void AuthenticateWindowController::didSignIn(const kvt::KVTAuthParameter &authParam,
                                             const kvt::KVTOAuthCredential &credential)
{
    didSignInWithToken(AuthenticateContext(hostname(), authParam, credential));
}

void AuthenticateWindowController::didSignInWithToken(const AuthenticateContext &context)
{
    if (context.hostname().isEmpty())
        programmingError("[AuthenticateWindowController] hostname is nil.");
    storeContext(context);
    // No check of the device here: the one-time URL request is the check.
    showAuthURLVC(context);
}

void AuthenticateWindowController::deviceApproved(const AuthenticateContext &context)
{
    // The URL of the answer is not kept: the URL screen fetches its own.
    showAuthURLVC(context);
}

void AuthenticateWindowController::didFailToFetchAuthURL(const AuthURLFailure &failure,
                                                         const AuthenticateContext &context)
{
    switch (failure.kind()) {
    case AuthURLFailure::Kind::signedOut:
        // The service no longer takes the credential: a registration could not be sent either.
        TLOG_WARN(QStringLiteral("The sign-in is no longer valid: ")
                 + failure.cause().debugDescription());
        logout();
        return;
    case AuthURLFailure::Kind::unavailable:
        if (failure.cause().isCancellation())
            return;
        // Nothing says the device is unknown: no reason to register it again. The screen stays,
        // says what failed, and asks again by itself.
        TLOG_ERROR(QStringLiteral("Could not fetch the one time url: ")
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
    TLOG_INFO(QStringLiteral("logout"));
    kvt::KVTRestClient::sharedClient().logout();
    if (AppEnvironment *environment = m_delegate ? m_delegate->appEnvironment() : nullptr) {
        // The SDK has dropped the credential: a context kept now would open the next window on
        // a screen that can only fail.
        environment->setAuthContext(std::nullopt);
        configureRestClient(environment->apiSettings());
    }
    showLoginVC(hostname());
}

} // namespace ferrow::authenticator
