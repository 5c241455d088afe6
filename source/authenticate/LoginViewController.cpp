#include "LoginViewController.h"

#include "support/AppConfigFile.h"
#include "support/AppEnvironment.h"
#include "support/UserPage.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Authenticator.h"
#include "authenticate/UserSecretInfo.h"
#include "localization/L10n.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

#include <QUrl>

namespace ferrow {

LoginViewController::FormOptions LoginViewController::FormOptions::fromBuild()
{
    FormOptions options;
#ifdef FERROW_FIX_HOST_DOMAIN_NAME
    options.fixHostDomainName = FERROW_FIX_HOST_DOMAIN_NAME;
#endif
#ifdef FERROW_PRIVATE_ENVIRONMENT
    options.privateEnvironment = FERROW_PRIVATE_ENVIRONMENT;
#endif
    return options;
}

QString LoginViewController::publicDefaultDomain()
{
    return AppEnvironment::builtInHostname();
}

LoginViewController::LoginViewController(QString hostname, HostResolver resolveHost, FormOptions options,
                                         QObject *parent)
    : AuthenticateScene(parent)
    , m_contextHostname(std::move(hostname))
    , m_resolveHost(std::move(resolveHost))
    , m_options(options)
{
    if (!m_resolveHost)
        m_resolveHost = [](const QString &typed) { return AppConfigFile::resolvedHostname(typed); };
    m_host = m_contextHostname;
    if (const auto stored = UserSecretInfo::get()) {
        if (!stored->login().isEmpty())
            m_username = stored->login();
        if (!stored->password().isEmpty())
            m_password = stored->password();
        m_authenticateEnabled = true;
    }
}

void LoginViewController::setHostText(const QString &text)
{
    if (!isHostEditable() || m_host == text)
        return;
    m_host = text;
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
    // Every edit of any field applies the rule, so an enabled button left by a failed attempt
    // follows the fields again from the next edit on.
    m_authenticateEnabled = !m_username.isEmpty() && !m_password.isEmpty();
    Q_EMIT stateChanged();
}

void LoginViewController::setAuthState(AuthState state)
{
    m_authState = state;
    m_authenticateEnabled = state == AuthState::end;
    if (state == AuthState::begin)
        Q_EMIT focusCleared();
    Q_EMIT stateChanged();
}

void LoginViewController::authenticateAction()
{
    LOG_INFO(QStringLiteral("[LoginViewController] authenticateAction"));
    if (m_authState == AuthState::begin || !m_authenticateEnabled)
        return;
    authenticate();
}

void LoginViewController::cancelAction()
{
    LOG_INFO(QStringLiteral("[LoginViewController] cancelAction"));
    cancelAuthenticate();
}

void LoginViewController::teamAction()
{
    LOG_INFO(QStringLiteral("[LoginViewController] teamAction"));
    revealTeamAccount();
}

void LoginViewController::forgotPasswordAction()
{
    LOG_INFO(QStringLiteral("[LoginViewController] forgotPasswordAction"));
    openServicePage(QStringLiteral("/users/password/new"));
}

void LoginViewController::signupAction()
{
    LOG_INFO(QStringLiteral("[LoginViewController] signupAction"));
    openServicePage(QStringLiteral("/users/sign_up"));
}

void LoginViewController::authenticate()
{
    LOG_INFO(QStringLiteral("[LoginViewController] authenticate"));
    const auto resolved = m_resolveHost(m_host);
    if (!resolved) {
        LOG_ERROR(QStringLiteral("[LoginViewController] invalid host name: ") + m_host);
        presentCriticalAlert(L10n::loginErrorLabelInvalidHostDomainName());
        return;
    }

    setAuthState(AuthState::begin);
    if (auto *controller = delegate())
        controller->prepareSignIn(*resolved);

    kvt::KVTAuthParameter authParam(m_username, m_password);
    if (!m_teamAccount.isEmpty())
        authParam.setTeam(m_teamAccount);

    QPointer<LoginViewController> weakSelf(this);
    Authenticator::authenticate(authParam, [weakSelf, authParam](const Authenticator::AuthenticateResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (result.isSuccess()) {
            // The form stays busy while the device check replaces it.
            if (auto *controller = weakSelf->delegate())
                controller->didSignIn(authParam, result.value());
            return;
        }
        weakSelf->setAuthState(AuthState::end);
        weakSelf->handleAuthError(result.error(), authParam);
    });
}

void LoginViewController::cancelAuthenticate()
{
    LOG_INFO(QStringLiteral("[LoginViewController] cancelAuthenticate"));
    setAuthState(AuthState::end);
    kvt::KVTRestClient::sharedClient().cancelAuthTasks();
    if (auto *controller = delegate())
        controller->dismiss();
}

void LoginViewController::handleAuthError(const AuthError &error, const kvt::KVTAuthParameter &authParam)
{
    LOG_ERROR(QStringLiteral("[LoginViewController] handleAuthError: ") + error.displayText());
    switch (error.kind()) {
    case AuthError::Kind::onetimeTokenRequired:
        if (auto *controller = delegate())
            controller->showTwoStepVerificationVC(authParam, error.tokenType());
        return;
    case AuthError::Kind::setupTwoStepVerification: {
        Alert alert;
        alert.messageText = error.message();
        alert.buttonTitles = {L10n::loginButtonTwoStepVerificationSetup(), L10n::cancel()};
        alert.alertStyle = AlertStyle::Critical;
        presentAlert(alert, [](int response) {
            if (response == AlertFirstButtonReturn)
                UserPage::openSignIn();
        });
        return;
    }
    case AuthError::Kind::cancel:
        return;
    case AuthError::Kind::overlappedEmail: {
        QPointer<LoginViewController> weakSelf(this);
        presentCriticalAlert(L10n::loginErrorCannotLoginWithOverlappedEmail(), [weakSelf](int) {
            if (!weakSelf)
                return;
            weakSelf->revealTeamAccount();
            Q_EMIT weakSelf->teamAccountFocusRequested();
        });
        return;
    }
    case AuthError::Kind::invalidResourceOwner:
        LOG_ERROR(error.displayText());
        presentCriticalAlert(L10n::loginErrorLabelInvalidResourceOwner());
        return;
    case AuthError::Kind::unkwown:
        LOG_ERROR(error.displayText());
        presentCriticalAlert(error.message());
        return;
    }
}

void LoginViewController::revealTeamAccount()
{
    if (m_teamAccountVisible)
        return;
    m_teamAccountVisible = true;
    Q_EMIT stateChanged();
}

void LoginViewController::openServicePage(const QString &path)
{
    const QString host = m_host.isEmpty() ? publicDefaultDomain() : m_host;
    // The typed text may only name a host (and port): anything that would add a path, query,
    // user or fragment to the address makes it no address at all.
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty()) {
        return;
    }
    QUrl page = url;
    page.setPath(path);
    UrlOpener::shared()->open(page);
}

} // namespace ferrow
