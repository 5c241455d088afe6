#include "TwoStepVerificationViewController.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Authenticator.h"
#include "authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

#include "core/Log.h"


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
    m_authState = state;
    m_token.setRequestRunning(state == AuthState::begin);
    Q_EMIT stateChanged();
}

kvt::KVTAuthParameter TwoStepVerificationViewController::requestParameter() const
{
    // Only the login name and the password go again; a team account is not sent with a token.
    return kvt::KVTAuthParameter(m_authParam.username(), m_authParam.password());
}

void TwoStepVerificationViewController::authenticateAction()
{
    LOG_INFO(QStringLiteral("[TwoStepVerificationVC] authenticateAction"));
    if (m_authState == AuthState::begin)
        return;
    kvt::KVTAuthParameter authParam = requestParameter();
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
        UserSecretInfo::save(authParam.username(), authParam.password());
        if (auto *controller = weakSelf->delegate()) {
            controller->showInitialVC(AuthenticateContext(weakSelf->m_hostname, authParam, result.value()));
        }
    });
}

void TwoStepVerificationViewController::publishOnetimeTokenAction()
{
    LOG_INFO(QStringLiteral("[TwoStepVerificationVC] publishOnetimeTokenAction"));
    if (m_authState == AuthState::begin)
        return;
    const kvt::KVTAuthParameter authParam = requestParameter();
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
        controller->dismiss();
}

void TwoStepVerificationViewController::handleAuthError(const AuthError &error)
{
    LOG_ERROR(QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + error.displayText());
    if (error.kind() == AuthError::Kind::cancel)
        return;
    presentCriticalAlert(error.displayText());
}

} // namespace ferrow
