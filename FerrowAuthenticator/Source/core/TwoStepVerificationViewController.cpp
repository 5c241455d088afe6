#include "TwoStepVerificationViewController.h"

#include "AuthenticateWindowController.h"
#include "Authenticator.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

namespace ferrow::authenticator {

namespace {

// Characters as the user sees them count, not code units: a token pasted with a character
// outside the basic plane is cut between characters, never inside one.
qsizetype characterCount(const QString &text)
{
    return text.toUcs4().size();
}

QString firstCharacters(const QString &text, qsizetype count)
{
    const QList<uint> characters = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), std::min(count, characters.size()));
}

} // namespace

TwoStepVerificationViewController::TwoStepVerificationViewController(Context context, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_publishVisible(m_context.tokenType != kvt::FerrowErrorCodeRequireTotpOnetimeToken)
{
}

void TwoStepVerificationViewController::setTokenText(const QString &text)
{
    m_token = text;
    const qsizetype count = characterCount(text);
    m_authenticateEnabled = count == tokenLength;
    if (count > tokenLength) {
        m_token = firstCharacters(text, tokenLength);
        m_authenticateEnabled = true;
    }
    m_publishEnabled = m_token.isEmpty();
    Q_EMIT stateChanged();
}

void TwoStepVerificationViewController::setAuthState(AuthState state)
{
    m_authState = state;
    if (state == AuthState::begin) {
        m_authenticateEnabled = false;
        m_publishEnabled = false;
    } else {
        m_authenticateEnabled = !m_token.isEmpty();
        m_publishEnabled = !m_authenticateEnabled;
    }
    Q_EMIT stateChanged();
}

kvt::KVTAuthParameter TwoStepVerificationViewController::makeAuthParameter() const
{
    return kvt::KVTAuthParameter(m_context.authParam.username(), m_context.authParam.password());
}

void TwoStepVerificationViewController::authenticateAction()
{
    LOG_INFO(QStringLiteral("[TwoStepVerificationVC] authenticateAction"));
    if (m_authState == AuthState::begin || !m_authenticateEnabled)
        return;
    kvt::KVTAuthParameter authParam = makeAuthParameter();
    authParam.setOnetimeToken(m_token);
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
    LOG_ERROR(QStringLiteral("[TwoStepVerificationVC] handleAuthError: ") + error.message());
    if (error.kind() == AuthError::Kind::cancel)
        return;
    // A wrong or expired token: the user types again or asks for a new one.
    presentCriticalAlert(error.message());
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
