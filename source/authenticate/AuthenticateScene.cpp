#include "AuthenticateScene.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Authenticator.h"

namespace ferrow {

AuthenticateScene::AuthenticateScene(QObject *parent)
    : QObject(parent)
{
}

AuthenticateScene::~AuthenticateScene() = default;

AuthenticateWindowController *AuthenticateScene::delegate() const
{
    return m_delegate;
}

void AuthenticateScene::setDelegate(AuthenticateWindowController *delegate)
{
    m_delegate = delegate;
}

bool AuthenticateScene::isInWindow() const
{
    return static_cast<bool>(m_alertPresenter);
}

void AuthenticateScene::detach()
{
    if (m_detached)
        return;
    viewWillDisappear();
    m_detached = true;
    m_delegate = nullptr;
    m_alertPresenter = nullptr;
}

bool AuthenticateScene::presentAlert(const Alert &alert, Alert::CompletionHandler handler)
{
    if (!m_alertPresenter)
        return false;
    return m_alertPresenter(alert, std::move(handler));
}

void AuthenticateScene::checkCurrentEnterprise(std::function<void(const std::optional<Error> &)> answer)
{
    QPointer<AuthenticateScene> weakSelf(this);
    Authenticator::fetchCurrentEnterprise([weakSelf, answer = std::move(answer)](const Authenticator::FetchResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        answer(result.isSuccess() ? std::nullopt : std::optional<Error>(result.error()));
    });
}

void AuthenticateScene::completeSignIn(const AuthenticateContext &context)
{
    if (auto *controller = delegate())
        controller->completeSignIn(context.authParam(), context.credential());
}

bool AuthenticateScene::presentCriticalAlert(const QString &message, Alert::CompletionHandler handler)
{
    return presentAlert(Alert::standardAlertMessage(message, AlertStyle::Critical), std::move(handler));
}

} // namespace ferrow
