/*
 * Polls the service until this machine is approved or refused. A repeating timer drives periodic()
 * and fetch(), and the controller's reply reaches answered(), which moves on, signs out, shows an
 * alert or leaves the timer to ask again. The running state lasts from just before the request
 * until its reply, and meanwhile both further checks by the timer and the logout action are held
 * back.
 */
#include "DeviceAuthStateCheckerViewController.h"

#include "sign-in/SignInWindowController.h"

#include "support/authenticate/DeviceSecretInstaller.h"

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
    trace(QStringLiteral("[DeviceAuthStateCheckerVC] startTimer"));
    // Starting again replaces the old timer, so two never tick side by side and the interval
    // counts from zero.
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
    trace(QStringLiteral("[DeviceAuthStateCheckerVC] stopTimer"));
    m_timer->stop();
    m_timer.reset();
}

// With the 10 s default, a check begun at 10 s and answered at 23 s skips the tick at 20 s; the
// next check starts at 30 s.
void DeviceAuthStateCheckerViewController::periodic()
{
    // A check that has not answered yet makes this tick pass; ticks are never queued.
    if (m_state == State::running || isDetached())
        return;
    fetch();
}

void DeviceAuthStateCheckerViewController::fetch()
{
    trace(QStringLiteral("[DeviceAuthStateCheckerVC] fetch"));
    auto *controller = delegate();
    // Returning before the state changes keeps it initial, so the next tick can try again.
    if (!controller || !installStoredDeviceSecret(m_context.login(), m_context.hostname()))
        return;
    // Set before the request: if the reply came within the call itself, setting it afterwards
    // would leave the scene running, and every later tick would be skipped.
    setState(State::running);

    QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    controller->checkDeviceApproval([weakSelf](const DeviceApprovalAnswer &answer) {
        if (!weakSelf || weakSelf->isDetached())
            return;
        weakSelf->answered(answer);
    });
}

void DeviceAuthStateCheckerViewController::answered(const DeviceApprovalAnswer &answer)
{
    // Every kind of reply ends the check first, so for a waiting one nothing more is needed: the
    // timer still runs.
    setState(State::initial);
    switch (answer.kind) {
    case DeviceApprovalAnswer::Kind::approved:
        if (auto *controller = delegate())
            controller->deviceApproved(m_context);
        return;
    case DeviceApprovalAnswer::Kind::waiting:
        return;
    case DeviceApprovalAnswer::Kind::signedOut:
        if (auto *controller = delegate())
            controller->logout();
        return;
    case DeviceApprovalAnswer::Kind::refused:
        handleDeviceAuthorizationError(answer.error);
        return;
    }
}

void DeviceAuthStateCheckerViewController::handleDeviceAuthorizationError(DeviceAuthorizationError error)
{
    auto *controller = delegate();
    if (!controller)
        return;
    const QString message = controller->texts().refusal(error);
    traceError(QStringLiteral("[DeviceAuthStateCheckerVC] handleDeviceAuthorizationError: ") + message);
    // This refusal means the approval is still pending, so the timer goes on and the user sees no
    // alert.
    if (error == DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin)
        return;
    // No further check may start while the alert is open.
    stopTimer();
    QPointer<DeviceAuthStateCheckerViewController> weakSelf(this);
    // Detachment is checked when this runs, not when it is made, because the scene may be replaced
    // while the alert is open.
    const auto showRegistration = [weakSelf, error] {
        if (!weakSelf || weakSelf->isDetached())
            return;
        if (auto *controller = weakSelf->delegate())
            controller->showDeviceRegisterVC(weakSelf->m_context, error);
    };
    // Without a window no alert is shown and its handler is not relied on, so the registration
    // opens directly.
    if (!presentCriticalAlert(message, [showRegistration](int) { showRegistration(); }))
        showRegistration();
}

void DeviceAuthStateCheckerViewController::logoutAction()
{
    trace(QStringLiteral("[DeviceAuthStateCheckerVC] logoutAction"));
    if (!isLogoutEnabled())
        return;
    if (auto *controller = delegate())
        controller->logout();
}

} // namespace ferrow
