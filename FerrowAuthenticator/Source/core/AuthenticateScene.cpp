#include "AuthenticateScene.h"

#include "AuthenticateWindowController.h"

namespace ferrow::authenticator {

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

void AuthenticateScene::detach()
{
    if (m_detached)
        return;
    viewWillDisappear();
    m_detached = true;
    m_delegate = nullptr;
}

bool AuthenticateScene::hasWindow() const
{
    return m_delegate && m_delegate->hasWindow();
}

bool AuthenticateScene::presentCriticalAlert(const QString &message, SheetAlert::Handler handler)
{
    if (!m_delegate)
        return false;
    return m_delegate->beginSheet(SheetAlert::criticalOK(message), std::move(handler));
}

} // namespace ferrow::authenticator
