#include "DeviceAuthStateCheckerViewController.h"

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "authenticate/DeviceSecretInstaller.h"

#include "FerrowError.h"

#include "core/Log.h"

namespace ferrow {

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
    LOG_INFO(QStringLiteral("[DeviceAuthStateCheckerVC] startTimer"));
    stopTimer();
    // The first check comes one interval after the scene appears, not at once.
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
    LOG_INFO(QStringLiteral("[DeviceAuthStateCheckerVC] stopTimer"));
    m_timer->stop();
    m_timer.reset();
}

void DeviceAuthStateCheckerViewController::periodic()
{
    // A check that has not answered yet makes this tick pass; ticks are never queued.
    if (m_state == State::running)
        return;
    fetch();
}

void DeviceAuthStateCheckerViewController::fetch()
{
    LOG_INFO(QStringLiteral("[DeviceAuthStateCheckerVC] fetch"));
    if (!installStoredDeviceSecret(m_context.login(), m_context.hostname()))
        return;
    setState(State::running);

    checkCurrentEnterprise([this](const std::optional<Error> &failure) {
        setState(State::initial);
        if (failure)
            handleError(*failure);
        else
            completeSignIn(m_context);
    });
}

void DeviceAuthStateCheckerViewController::handleError(const Error &error)
{
    LOG_ERROR(QStringLiteral("[DeviceAuthStateCheckerVC] handleError: ") + error.debugDescription());
    const auto code = kvt::ferrowErrorCode(error);
    if (kvt::isDeviceAuthorizationError(error) && code) {
        handleDeviceAuthorizationError(DeviceAuthorizationError(*code));
        return;
    }
    LOG_ERROR(error.localizedDescription());
}

void DeviceAuthStateCheckerViewController::handleDeviceAuthorizationError(DeviceAuthorizationError error)
{
    LOG_ERROR(QStringLiteral("[DeviceAuthStateCheckerVC] handleDeviceAuthorizationError: ") + localizedMessage(error));
    if (error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin) {
        setState(State::initial);
        return;
    }
    // No further check may start while the alert is open.
    stopTimer();
    QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    const auto showRegistration = [weakSelf, error] {
        if (!weakSelf)
            return;
        if (auto *controller = weakSelf->delegate())
            controller->showDeviceRegisterVC(weakSelf->m_context, error);
    };
    if (!presentCriticalAlert(localizedMessage(error), [showRegistration](int) { showRegistration(); }))
        showRegistration();
}

void DeviceAuthStateCheckerViewController::logoutAction()
{
    LOG_INFO(QStringLiteral("[DeviceAuthStateCheckerVC] logoutAction"));
    if (!isLogoutEnabled())
        return;
    if (auto *controller = delegate())
        controller->logout();
}

} // namespace ferrow
