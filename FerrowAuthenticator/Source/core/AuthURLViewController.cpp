#include "AuthURLViewController.h"

#include "AuthenticateWindowController.h"

#include "support/UserNotificationSender.h"
#include "support/authenticate/DeviceSecretInstaller.h"

#include "L10n.h"

#include "core/Log.h"
#include "core/UrlOpener.h"
#include "core/UrlSchemeHandlers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

namespace ferrow::authenticator {

AuthURLViewController::AuthURLViewController(AuthenticateContext context, std::shared_ptr<Clock> clock, QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

AuthURLViewController::~AuthURLViewController()
{
    stopRetry();
}

void AuthURLViewController::setState(State state)
{
    m_state = state;
    Q_EMIT stateChanged();
}

void AuthURLViewController::viewDidAppear()
{
    fetchAuthURL();
}

void AuthURLViewController::viewWillDisappear()
{
    stopRetry();
}

void AuthURLViewController::fetchAuthURL()
{
    fetch(false);
}

void AuthURLViewController::retryAction()
{
    trace(QStringLiteral("[AuthURLViewController] retryAction"));
    if (m_state == State::loading || isDetached())
        return;
    fetch(true);
}

void AuthURLViewController::logoutAction()
{
    trace(QStringLiteral("[AuthURLViewController] logoutAction"));
    stopRetry();
    if (auto *controller = qobject_cast<AuthenticateWindowController *>(delegate()))
        controller->logout();
}

void AuthURLViewController::stopRetry()
{
    if (m_retry) {
        m_retry->stop();
        m_retry.reset();
    }
}

void AuthURLViewController::fetch(bool quiet)
{
    stopRetry();
    // Without a stored secret (or a readable device uuid) the request goes out with whatever the
    // client holds; the service's refusal then leads to the registration.
    installStoredDeviceSecret(m_context.login(), m_context.hostname());
    setState(State::loading);

    QPointer<AuthURLViewController> weakSelf(this);
    DeviceAuthenticationURL::fetch([weakSelf, quiet](const DeviceAuthenticationURL::FetchResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (result.ok()) {
            weakSelf->m_url = result.value();
            weakSelf->m_failureText.clear();
            weakSelf->setState(State::fetched);
            return;
        }
        const AuthURLFailure &failure = result.error();
        if (failure.kind() == AuthURLFailure::Kind::unavailable && !failure.cause().isCancellation()) {
            // The screen stays with the reason and a way forward, and asks again by itself, so
            // that the URL comes once the service is back.
            weakSelf->m_failureText = failure.cause().localizedDescription();
            weakSelf->setState(State::failed);
            weakSelf->m_retry = weakSelf->m_clock->singleShot(RetryInterval, [weakSelf] {
                if (weakSelf && !weakSelf->isDetached() && weakSelf->m_state == State::failed) {
                    weakSelf->trace(QStringLiteral("[AuthURLViewController] retry"));
                    weakSelf->fetch(true);
                }
            });
            // The alert tells of the failure once; the screen tells of the tries after it.
            if (quiet)
                return;
        } else {
            weakSelf->setState(State::initial);
        }
        if (auto *controller = qobject_cast<AuthenticateWindowController *>(weakSelf->delegate()))
            controller->didFailToFetchAuthURL(failure, weakSelf->m_context);
    });
}

void AuthURLViewController::copyAction()
{
    if (!m_url) {
        LOG_ERROR(QStringLiteral("Could not construct a one time url for copying to pasteboard."));
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_url->url);
    if (clipboard->text() != m_url->url) {
        LOG_ERROR(QStringLiteral("Could not set a url string to general pasteboard."));
        presentCriticalAlert(L10n::deviceRestrictionAuthUrlAlertCopyFailed());
        return;
    }
    LOG_INFO(QStringLiteral("Set a url string to general pasteboard."));
    UserNotificationSender::shared().post(QStringLiteral("Authenticator"), QStringLiteral("URL をコピーしました。"));
}

void AuthURLViewController::openAction()
{
    const QUrl url = m_url ? QUrl(m_url->url, QUrl::StrictMode) : QUrl();
    // The browser's page, nothing else: an answer naming a local file or another program's
    // scheme is not opened.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        LOG_ERROR(QStringLiteral("Could not construct a one time url to open on the web browser."));
        return;
    }
    // Without a browser xdg-open would end without a word to anyone.
    if (!UrlSchemeHandlers::shared()->defaultHandler(scheme)) {
        LOG_ERROR(QStringLiteral("No web browser is set up to open the one time url."));
        presentCriticalAlert(L10n::deviceRestrictionAuthUrlAlertNoBrowser());
        return;
    }
    // The URL signs this computer in for whoever opens it first: it must not stand in the
    // browser's or xdg-open's arguments, which every local user can read.
    if (!UrlOpener::shared()->openCarryingSecret(url)) {
        LOG_ERROR(QStringLiteral("Could not start the web browser for the one time url."));
        presentCriticalAlert(L10n::deviceRestrictionAuthUrlAlertOpenFailed());
    }
}

} // namespace ferrow::authenticator
