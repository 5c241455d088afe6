#include "LoginViewController.h"

#include "AuthenticateWindowController.h"
#include "Authenticator.h"

#include "support/AppEnvironment.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

#include <QUrl>

namespace ferrow::authenticator {

LoginViewController::LoginViewController(Context context, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_domain(m_context.hostname)
{
}

QString LoginViewController::defaultWebDomain()
{
    return ferrow::AppEnvironment::builtInHostname();
}

void LoginViewController::setDomainText(const QString &text)
{
    if (m_domain == text)
        return;
    m_domain = text;
    applyEnableRule();
}

void LoginViewController::setUsernameText(const QString &text)
{
    if (m_username == text)
        return;
    m_username = text;
    applyEnableRule();
}

void LoginViewController::setPasswordText(const QString &text)
{
    if (m_password == text)
        return;
    m_password = text;
    applyEnableRule();
}

void LoginViewController::setTeamAccountText(const QString &text)
{
    if (m_teamAccount == text)
        return;
    m_teamAccount = text;
    applyEnableRule();
}

void LoginViewController::applyEnableRule()
{
    m_authenticateEnabled = !m_username.isEmpty() && !m_password.isEmpty();
    Q_EMIT stateChanged();
}

void LoginViewController::setAuthState(AuthState state)
{
    m_authState = state;
    m_authenticateEnabled = state == AuthState::end;
    m_domainEnabled = state == AuthState::end;
    if (state == AuthState::begin)
        Q_EMIT focusCleared();
    Q_EMIT stateChanged();
}

void LoginViewController::setTeamAccountHidden(bool hidden)
{
    m_teamButtonVisible = hidden;
    m_teamAccountHidden = hidden;
    Q_EMIT stateChanged();
}

kvt::KVTAuthParameter LoginViewController::makeAuthParameter() const
{
    // Sent as typed: a password may begin or end with blanks.
    kvt::KVTAuthParameter parameter(m_username, m_password);
    if (!m_teamAccount.isEmpty())
        parameter.setTeam(m_teamAccount);
    return parameter;
}

void LoginViewController::authenticateAction()
{
    if (m_authState == AuthState::begin || !m_authenticateEnabled)
        return;
    const kvt::KVTAuthParameter authParam = makeAuthParameter();
    setAuthState(AuthState::begin);

    QPointer<LoginViewController> weakSelf(this);
    Authenticator::authenticate(authParam, [weakSelf, authParam](const Authenticator::AuthenticateResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (result.isSuccess()) {
            // The screen stays busy while the window controller replaces it.
            if (auto *controller = weakSelf->delegate())
                controller->didAuthenticate(authParam, result.value());
            return;
        }
        weakSelf->setAuthState(AuthState::end);
        weakSelf->handleAuthError(result.error(), authParam);
    });
}

void LoginViewController::handleAuthError(const AuthError &error, const kvt::KVTAuthParameter &authParam)
{
    switch (error.kind()) {
    case AuthError::Kind::onetimeTokenRequired:
        if (auto *controller = delegate())
            controller->showTwoStepVerificationVC(authParam, error.tokenType());
        return;
    case AuthError::Kind::setupTwoStepVerification:
        presentCriticalAlert(Authenticator::message(error));
        return;
    case AuthError::Kind::cancel:
        return;
    case AuthError::Kind::overlappedEmail:
        showOverlappedEmailAlert(Authenticator::message(error));
        return;
    case AuthError::Kind::unkwown:
    case AuthError::Kind::invalidResourceOwner:
        LOG_ERROR(Authenticator::message(error));
        presentCriticalAlert(Authenticator::message(error));
        return;
    }
}

void LoginViewController::showOverlappedEmailAlert(const QString &message)
{
    if (!hasWindow())
        return;
    LOG_ERROR(message);
    QPointer<LoginViewController> weakSelf(this);
    presentCriticalAlert(message, [weakSelf](int) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        // Which team the address belongs to is what the service needs to know.
        weakSelf->setTeamAccountHidden(false);
        Q_EMIT weakSelf->teamAccountFocusRequested();
    });
}

void LoginViewController::cancelAction()
{
    setAuthState(AuthState::end);
    kvt::KVTRestClient::sharedClient().cancelAuthTasks();
    if (auto *controller = delegate())
        controller->close();
}

void LoginViewController::teamAction()
{
    m_teamButtonVisible = false;
    setTeamAccountHidden(false);
}

void LoginViewController::forgotPasswordAction()
{
    const QString domain = m_domain.isEmpty() ? defaultWebDomain() : m_domain;
    // The domain may be edited: it may only name a host (and port). Anything that would add a
    // path, query, user or fragment makes no address at all.
    const QUrl base(m_context.webScheme + QStringLiteral("://") + domain, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty() || !base.path().isEmpty() || base.hasQuery() || base.hasFragment()
        || !base.userInfo().isEmpty()) {
        return;
    }
    QUrl page = base;
    page.setPath(QStringLiteral("/users/password/new"));
    UrlOpener::shared()->open(page);
}

} // namespace ferrow::authenticator
