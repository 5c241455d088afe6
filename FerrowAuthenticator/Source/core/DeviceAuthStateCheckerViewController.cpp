#include "DeviceAuthStateCheckerViewController.h"

#include "AuthenticateWindowController.h"
#include "DeviceRegisterViewController.h"

#include "authenticate/DeviceSecretInstaller.h"

#include "core/Log.h"

namespace ferrow::authenticator {

DeviceAuthStateCheckerViewController::DeviceAuthStateCheckerViewController(AuthenticateContext context,
                                                                           std::chrono::milliseconds interval,
                                                                           std::shared_ptr<Clock> clock,
                                                                           QObject *parent)
    : AuthenticateScene(parent)
    , m_context(std::move(context))
    , m_interval(interval)
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

DeviceAuthStateCheckerViewController::~DeviceAuthStateCheckerViewController()
{
    stopTimer();
}

void DeviceAuthStateCheckerViewController::setState(State state)
{
    m_state = state;
    Q_EMIT stateChanged();
}

void DeviceAuthStateCheckerViewController::viewDidAppear()
{
    startTimer();
}

void DeviceAuthStateCheckerViewController::viewWillDisappear()
{
    stopTimer();
}

void DeviceAuthStateCheckerViewController::startTimer()
{
    stopTimer();
    QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    m_timer = m_clock->repeating(m_interval, [weakSelf] {
        if (weakSelf)
            weakSelf->periodic();
    });
}

void DeviceAuthStateCheckerViewController::stopTimer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer.reset();
}

void DeviceAuthStateCheckerViewController::periodic()
{
    if (m_state == State::initial && !isDetached())
        checkAuthState();
}

void DeviceAuthStateCheckerViewController::checkAuthState()
{
    // Without a stored secret or a readable device uuid nothing is asked; the next tick tries again.
    if (!installStoredDeviceSecret(m_context.login(), m_context.hostname()))
        return;
    setState(State::running);

    QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    DeviceAuthenticationURL::fetch([weakSelf](const DeviceAuthenticationURL::FetchResult &result) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (result.isSuccess()) {
            if (auto *controller = weakSelf->delegate())
                controller->showAuthURLVC(weakSelf->m_context);
            return;
        }
        weakSelf->handleFailure(result.error());
    });
}

void DeviceAuthStateCheckerViewController::handleFailure(const AuthURLFailure &failure)
{
    switch (failure.kind()) {
    case AuthURLFailure::Kind::unavailable:
        // Not shown: the wait goes on.
        LOG_INFO(QStringLiteral("[DeviceAuthStateCheckerVC] Still waiting: ") + failure.cause().debugDescription());
        setState(State::initial);
        return;
    case AuthURLFailure::Kind::signedOut:
        if (auto *controller = delegate())
            controller->logout();
        return;
    case AuthURLFailure::Kind::device:
        break;
    }
    const DeviceAuthorizationError error = failure.error();
    if (error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin) {
        setState(State::initial);
        return;
    }
    // The state stays `running`: no tick asks again while the alert is open.
    QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    const auto showRegistration = [weakSelf, error] {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (auto *controller = weakSelf->delegate())
            controller->showDeviceRegisterVC(weakSelf->m_context, error);
    };
    if (!presentCriticalAlert(deviceAuthorizationDescription(error), [showRegistration](int) { showRegistration(); }))
        showRegistration();
}

void DeviceAuthStateCheckerViewController::logoutAction()
{
    if (!isLogoutEnabled())
        return;
    if (auto *controller = delegate())
        controller->logout();
}

} // namespace ferrow::authenticator
