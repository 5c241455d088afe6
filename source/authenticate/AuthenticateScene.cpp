#include "AuthenticateScene.h"

#include "authenticate/AuthenticateWindowController.h"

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

bool AuthenticateScene::presentCriticalAlert(const QString &message, Alert::CompletionHandler handler)
{
    return presentAlert(Alert::standardAlertMessage(message, AlertStyle::Critical), std::move(handler));
}

} // namespace ferrow
