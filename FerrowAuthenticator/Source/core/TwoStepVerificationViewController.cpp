#include "TwoStepVerificationViewController.h"

#include "AuthenticateWindowController.h"
#include "Authenticator.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow::authenticator {

TwoStepVerificationViewController::TwoStepVerificationViewController(Context context, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_publishVisible(m_context.tokenType != kvt::FerrowErrorCodeRequireTotpOnetimeToken)
{
}

void TwoStepVerificationViewController::setTokenText(const QString &text)
{
    m_token.edit(text);
    Q_EMIT stateChanged();
}

void TwoStepVerificationViewController::setAuthState(AuthState state)
{
    m_authState = state;
    m_token.setRequestRunning(state == AuthState::begin);
    Q_EMIT stateChanged();
}

kvt::KVTAuthParameter TwoStepVerificationViewController::makeAuthParameter() const
{
    return kvt::KVTAuthParameter(m_context.authParam.username(), m_context.authParam.password());
}

void TwoStepVerificationViewController::authenticateAction()
{
    LOG_INFO(QStringLiteral("[TwoStepVerificationVC] authenticateAction"));
    if (m_authState == AuthState::begin || !m_token.isAuthenticateEnabled())
        return;
    kvt::KVTAuthParameter authParam = makeAuthParameter();
    authParam.setOnetimeToken(m_token.text());
    setAuthState(AuthState::begin);

    QPointer<TwoStepVerificationViewController> weakSelf(this);
    Authenticator::authenticate(authParam, [weakSelf, authParam](const Authenticator::AuthenticateResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        weakSelf->setAuthState(AuthState::end);
        if (result.isFailure()) {
            weakSelf->handleAuthError(result.error());
            return;
        }
        if (auto *controller = weakSelf->delegate())
            controller->didAuthenticate(weakSelf->m_context.hostname, authParam, result.value());
    });
}

void TwoStepVerificationViewController::handleAuthError(const AuthError &error)
{
    LOG_ERROR(QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + Authenticator::message(error));
    if (error.kind() == AuthError::Kind::cancel)
        return;
    // A wrong or expired token: the user types again or asks for a new one.
    presentCriticalAlert(Authenticator::message(error));
}

void TwoStepVerificationViewController::publishOnetimeTokenAction()
{
    LOG_INFO(QStringLiteral("[TwoStepVerificationVC] publishOnetimeTokenAction"));
    if (m_authState == AuthState::begin || !m_publishVisible)
        return;
    const kvt::KVTAuthParameter authParam = makeAuthParameter();
    // Emptied as the screen's own doing, not as an edit: the buttons follow the request.
    m_token.clear();
    setAuthState(AuthState::begin);

    QPointer<TwoStepVerificationViewController> weakSelf(this);
    Authenticator::publishOnetimeToken(authParam, [weakSelf](const Authenticator::PublishResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        weakSelf->setAuthState(AuthState::end);
        if (result.isFailure() && result.error().kind() == PublishOnetimeTokenError::Kind::alert)
            LOG_ERROR(QStringLiteral("[TwoStepVerificationVC] ") + result.error().message());
    });
}

void TwoStepVerificationViewController::cancelAction()
{
    LOG_INFO(QStringLiteral("[TwoStepVerificationVC] cancelAction"));
    kvt::KVTRestClient::sharedClient().cancelAuthTasks();
    if (auto *controller = delegate())
        controller->close();
}

} // namespace ferrow::authenticator
