/*
 * Holds the login form's state and runs the sign-in from it. Each field setter stores the text and
 * recomputes whether the sign-in button is enabled, while setAuthState switches the form between
 * busy and idle. A sign-in resolves the typed host where the program supplies a resolver, then
 * sends the password grant through the delegate. Its completion hands the credential to the window
 * controller, or makes the form idle and passes the error to handleAuthError, which picks a scene,
 * an alert or silence.
 */
#include "LoginViewController.h"

#include "sign-in/SignInWindowController.h"

#include "support/authenticate/APIClientSettings.h"
#include "support/authenticate/UserSecretInfo.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

#include <QUrl>

FERROW_LOG_TAG("LoginViewController");

namespace ferrow {

QString LoginViewController::publicDefaultDomain()
{
    return APIClientSettings::publicHostname();
}

// m_hostEnabled reads m_options, not the parameter, which has been moved from by then. This relies
// on m_options being declared before m_hostEnabled in the class, since members are initialised in
// declaration order.
LoginViewController::LoginViewController(QString hostname, Options options, QObject *parent)
    : AuthenticateScene(parent)
    , m_contextHostname(std::move(hostname))
    , m_options(std::move(options))
    , m_hostEnabled(static_cast<bool>(m_options.resolveHost))
{
    m_host = m_contextHostname;
    if (!m_options.fillRememberedLogin)
        return;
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
    // An unchanged text returns before stateChanged is emitted, so a view that writes the text
    // back on that signal does not loop. The other setters do the same.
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

// Going back to end enables the sign-in button without looking at the fields, so a failed attempt
// can be repeated at once. m_hostEnabled is only ever raised here: after the first end, the host
// field follows the busy state like the others.
void LoginViewController::setAuthState(AuthState state)
{
    m_authState = state;
    m_authenticateEnabled = state == AuthState::end;
    if (state == AuthState::end)
        m_hostEnabled = true;
    if (state == AuthState::begin)
        Q_EMIT focusCleared();
    Q_EMIT stateChanged();
}

kvt::KVTAuthParameter LoginViewController::makeAuthParameter() const
{
    // Sent as typed: a password may begin or end with blanks.
    kvt::KVTAuthParameter parameter(m_username, m_password);
    // Without a typed team account the parameter carries no team at all, rather than an empty one.
    if (!m_teamAccount.isEmpty())
        parameter.setTeam(m_teamAccount);
    return parameter;
}

void LoginViewController::authenticateAction()
{
    trace(QStringLiteral("[LoginViewController] authenticateAction"));
    // The state is checked here as well as in the view, so a second trigger while a grant is
    // running sends no second request.
    if (m_authState == AuthState::begin || !m_authenticateEnabled)
        return;
    authenticate();
}

void LoginViewController::cancelAction()
{
    trace(QStringLiteral("[LoginViewController] cancelAction"));
    trace(QStringLiteral("[LoginViewController] cancelAuthenticate"));
    // The form is idle again before the requests are cancelled and the window closes. An error of
    // kind cancel that still reaches handleAuthError shows nothing, and once the scene is detached
    // the completion returns before touching the form.
    setAuthState(AuthState::end);
    kvt::KVTRestClient::sharedClient().cancelAuthTasks();
    if (auto *controller = delegate())
        controller->dismiss();
}

void LoginViewController::teamAction()
{
    trace(QStringLiteral("[LoginViewController] teamAction"));
    revealTeamAccount();
}

void LoginViewController::forgotPasswordAction()
{
    trace(QStringLiteral("[LoginViewController] forgotPasswordAction"));
    openServicePage(QStringLiteral("/users/password/new"));
}

void LoginViewController::signupAction()
{
    trace(QStringLiteral("[LoginViewController] signupAction"));
    openServicePage(QStringLiteral("/users/sign_up"));
}

void LoginViewController::authenticate()
{
    trace(QStringLiteral("[LoginViewController] authenticate"));
    if (m_options.resolveHost) {
        const auto resolved = m_options.resolveHost(m_host);
        // An unknown host stops here before the state changes, so the fields stay editable and the
        // user can correct the name.
        if (!resolved) {
            TLOG_ERROR(QStringLiteral("invalid host name: ") + m_host);
            if (auto *controller = delegate())
                presentCriticalAlert(controller->texts().invalidHostDomainName);
            return;
        }
        // The form turns busy before the program switches hosts, so no field can be edited in
        // between. The grant goes out only after prepareSignIn has returned.
        setAuthState(AuthState::begin);
        if (auto *controller = delegate())
            controller->prepareSignIn(*resolved);
    }

    const kvt::KVTAuthParameter authParam = makeAuthParameter();
    setAuthState(AuthState::begin);
    auto *controller = delegate();
    if (!controller)
        return;
    // The answer may come after the scene was replaced. A replaced scene is detached first and
    // deleted later, so the pointer can still be set while the scene no longer counts; both checks
    // are needed. authParam is captured by value so that a following token form gets exactly the
    // login and password that were sent.
    QPointer<LoginViewController> weakSelf(this);
    controller->sendPasswordGrant(authParam, [weakSelf, authParam](const PasswordGrant::AuthenticateResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (result.ok()) {
            // The form stays busy while the window controller replaces it.
            if (auto *controller = weakSelf->delegate())
                controller->didSignIn(authParam, result.value());
            return;
        }
        // The form becomes idle first, because handling the error may replace this scene with the
        // token form.
        weakSelf->setAuthState(AuthState::end);
        weakSelf->handleAuthError(result.error(), authParam);
    });
}

void LoginViewController::handleAuthError(const AuthError &error, const kvt::KVTAuthParameter &authParam)
{
    auto *controller = delegate();
    if (!controller)
        return;
    const QString message = controller->message(error);
    traceError(QStringLiteral("[LoginViewController] handleAuthError: ") + message);
    switch (error.kind()) {
    case AuthError::Kind::onetimeTokenRequired:
        controller->showTwoStepVerificationVC(authParam, error.tokenType());
        return;
    case AuthError::Kind::setupTwoStepVerification: {
        if (!m_options.openSignInPage) {
            presentCriticalAlert(message);
            return;
        }
        // The first button opens the sign-in page and any other response does nothing. The handler
        // copies the function instead of capturing the scene, so it works even if the scene is
        // gone when the user answers.
        SheetAlert alert{message, true, {controller->texts().twoStepVerificationSetup, controller->texts().cancel}};
        presentAlert(alert, [open = m_options.openSignInPage](int response) {
            if (response == SheetAlert::firstButton)
                open();
        });
        return;
    }
    case AuthError::Kind::cancel:
        return;
    case AuthError::Kind::overlappedEmail: {
        // The team account field is revealed from the alert's answer, so without a window to show
        // the alert there is nothing to do.
        if (!hasWindow())
            return;
        LOG_ERROR(message);
        QPointer<LoginViewController> weakSelf(this);
        presentCriticalAlert(message, [weakSelf](int) {
            if (!weakSelf || weakSelf->isDetached())
                return;
            // Which team the address belongs to is what the service needs to know.
            weakSelf->revealTeamAccount();
            Q_EMIT weakSelf->teamAccountFocusRequested();
        });
        return;
    }
    case AuthError::Kind::invalidResourceOwner:
    case AuthError::Kind::unkwown:
        LOG_ERROR(message);
        presentCriticalAlert(message);
        return;
    }
}

// Revealing is one-way: nothing here hides the field again. It does not move the focus; the
// overlapped e-mail case asks for that itself.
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
    const QUrl url(m_options.webScheme + QStringLiteral("://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty()) {
        return;
    }
    QUrl page = url;
    page.setPath(path);
    UrlOpener::shared()->open(page);
}

} // namespace ferrow
