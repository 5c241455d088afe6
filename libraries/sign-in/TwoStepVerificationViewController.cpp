/*
 * Runs the one-time token form between the user's edits and two requests sent through the window
 * controller. Signing in sends the stored name and password with the typed token, while publishing
 * asks the service for a new token. Both requests share one state, so neither can start while the
 * other waits for its reply. Changes of text or state end in stateChanged, the cue for a view to
 * read the scene again.
 */
#include "TwoStepVerificationViewController.h"

#include "sign-in/SignInWindowController.h"

#include "KVTRestClient.h"

#include "core/Log.h"

FERROW_LOG_TAG("TwoStepVerificationVC");

namespace ferrow {

const QString TwoStepVerificationViewController::totpTokenType = QStringLiteral("require_totp_onetime_token");
const QString TwoStepVerificationViewController::hotpTokenType = QStringLiteral("require_hotp_onetime_token");

TwoStepVerificationViewController::TwoStepVerificationViewController(QString hostname, kvt::KVTAuthParameter authParam,
                                                                     QString tokenType, QObject *parent)
    : AuthenticateScene(parent)
    , m_hostname(std::move(hostname))
    , m_authParam(std::move(authParam))
    , m_tokenType(std::move(tokenType))
{
    // Tests the member, as the parameter has been moved from by now. qFatal() ends the process, so
    // the rest of the class can rely on a host name.
    if (m_hostname.isEmpty())
        qFatal("[TwoStepVerificationVC] No host name.");
}

void TwoStepVerificationViewController::setTokenText(const QString &text)
{
    m_token.edit(text);
    Q_EMIT stateChanged();
}

void TwoStepVerificationViewController::setAuthState(AuthState state)
{
    // The state and the token input both change before the signal, so a slot that reads the scene
    // finds the two in agreement.
    m_authState = state;
    m_token.setRequestRunning(state == AuthState::begin);
    Q_EMIT stateChanged();
}

kvt::KVTAuthParameter TwoStepVerificationViewController::makeAuthParameter() const
{
    return kvt::KVTAuthParameter(m_authParam.username(), m_authParam.password());
}

void TwoStepVerificationViewController::authenticateAction()
{
    TLOG_INFO(QStringLiteral("authenticateAction"));
    auto *controller = delegate();
    // A call that arrives while either request runs is dropped here, whatever the button looked
    // like when it was pressed.
    if (m_authState == AuthState::begin || !m_token.isAuthenticateEnabled() || !controller)
        return;
    kvt::KVTAuthParameter authParam = makeAuthParameter();
    authParam.setOnetimeToken(m_token.text());
    // Set before the request goes out, so that a reply that came at once would still leave the
    // state at end.
    setAuthState(AuthState::begin);

    // The scene may be destroyed before the reply comes; the QPointer then reads null. authParam
    // is captured by copy, so the context handed over on success holds the parameter as it was
    // sent, token included, even if the field has changed since.
    QPointer<TwoStepVerificationViewController> weakSelf(this);
    controller->sendPasswordGrant(authParam, [weakSelf, authParam](const PasswordGrant::AuthenticateResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        // Ends the running state before the result is looked at, so the form is usable again by
        // the time an alert appears.
        weakSelf->setAuthState(AuthState::end);
        if (!result.ok()) {
            weakSelf->handleAuthError(result.error());
            return;
        }
        if (auto *controller = weakSelf->delegate())
            controller->didSignInWithToken(AuthenticateContext(weakSelf->m_hostname, authParam, result.value()));
    });
}

void TwoStepVerificationViewController::publishOnetimeTokenAction()
{
    TLOG_INFO(QStringLiteral("publishOnetimeTokenAction"));
    auto *controller = delegate();
    if (m_authState == AuthState::begin || !isPublishVisible() || !controller)
        return;
    const kvt::KVTAuthParameter authParam = makeAuthParameter();
    // Emptied as the scene's own doing, not as an edit: the buttons follow the request.
    m_token.clear();
    // The signal sent from here also announces the field emptied just above.
    setAuthState(AuthState::begin);

    QPointer<TwoStepVerificationViewController> weakSelf(this);
    controller->requestOnetimeToken(authParam, [weakSelf](const PasswordGrant::PublishResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        // The form becomes usable again whether the request succeeded or not.
        weakSelf->setAuthState(AuthState::end);
        if (!result.ok() && result.error().kind() == PublishOnetimeTokenError::Kind::alert)
            TLOG_ERROR(QStringLiteral("") + result.error().message());
    });
}

void TwoStepVerificationViewController::cancelAction()
{
    TLOG_INFO(QStringLiteral("cancelAction"));
    // The requests are cancelled even when there is no controller left to dismiss the window.
    kvt::KVTRestClient::sharedClient().cancelAuthTasks();
    if (auto *controller = delegate())
        controller->dismiss();
}

// The controller words the message when there is one, otherwise the error's own text is used. An
// error of the cancel kind is logged but raises no alert.
void TwoStepVerificationViewController::handleAuthError(const AuthError &error)
{
    auto *controller = delegate();
    const QString message = controller ? controller->message(error) : error.displayText();
    TLOG_ERROR(QStringLiteral("handleAuthError: ") + message);
    if (error.kind() == AuthError::Kind::cancel)
        return;
    // A wrong or expired token: the user types again or asks for a new one.
    presentCriticalAlert(message);
}

} // namespace ferrow
