/*
 * Links a scene to its window controller and puts the scene's alerts on that controller's window.
 * The controller is held weakly, so once it is destroyed or the scene is detached, alerts report
 * false.
 */
#include "AuthenticateScene.h"

#include "sign-in/SignInWindowController.h"

#include "core/Log.h"

namespace ferrow {

AuthenticateScene::AuthenticateScene(QObject *parent)
    : QObject(parent)
{
}

AuthenticateScene::~AuthenticateScene() = default;

SignInWindowController *AuthenticateScene::delegate() const
{
    return m_delegate;
}

void AuthenticateScene::setDelegate(SignInWindowController *delegate)
{
    m_delegate = delegate;
}

void AuthenticateScene::detach()
{
    if (m_detached)
        return;
    // The hook runs before the flag and the pointer change, so an override still finds its
    // delegate. A second detach() returns above and does not run it again.
    viewWillDisappear();
    m_detached = true;
    m_delegate = nullptr;
}

bool AuthenticateScene::hasWindow() const
{
    return m_delegate && m_delegate->hasWindow();
}

bool AuthenticateScene::presentAlert(const SheetAlert &alert, SheetAlert::Handler handler)
{
    if (!m_delegate)
        return false;
    return m_delegate->beginSheet(alert, std::move(handler));
}

bool AuthenticateScene::presentCriticalAlert(const QString &message, SheetAlert::Handler handler)
{
    return presentAlert(SheetAlert::criticalOK(message), std::move(handler));
}

void AuthenticateScene::trace(const QString &line) const
{
    if (m_tracing)
        LOG_INFO(line);
}

void AuthenticateScene::traceError(const QString &line) const
{
    if (m_tracing)
        LOG_ERROR(line);
}

} // namespace ferrow
