#pragma once

#include "sign-in/AuthenticateScene.h"
#include "sign-in/DeviceApprovalAnswer.h"

#include "support/authenticate/AuthenticateContext.h"
#include "quorvane/DeviceAuthorizationError.h"

#include "core/Clock.h"

#include <chrono>
#include <memory>

namespace ferrow {

// The wait for an administrator's approval of this machine: every interval (10 s; the first one
// interval after the scene appears) it installs the stored device secret and has the window
// controller ask the service. Approval ends the wait; "not permitted by the administrator" and
// failures that are no refusal keep waiting; any other device refusal stops the wait with a
// critical alert and leads to the registration; a refused sign-in signs out. At most one check is
// in flight: ticks meanwhile are skipped, not queued.
class DeviceAuthStateCheckerViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class State { initial, running };

    static constexpr std::chrono::milliseconds defaultInterval{std::chrono::seconds(10)};

    // Timers come from the clock (the shared one when none is given).
    explicit DeviceAuthStateCheckerViewController(AuthenticateContext context,
                                                  std::chrono::milliseconds interval = defaultInterval,
                                                  std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~DeviceAuthStateCheckerViewController() override;

    const AuthenticateContext &context() const { return m_context; }
    State state() const { return m_state; }
    bool isProgressVisible() const { return m_state == State::running; }
    bool isLogoutEnabled() const { return m_state == State::initial; }
    bool isTimerRunning() const { return m_timer != nullptr; }

    void viewDidAppear() override;
    void viewWillDisappear() override;

    void startTimer();
    void stopTimer();
    void periodic();
    // One check. Without a stored secret or a readable device uuid nothing is asked; the next
    // tick tries again.
    void fetch();

    void logoutAction();

private:
    void setState(State state);
    void answered(const DeviceApprovalAnswer &answer);
    void handleDeviceAuthorizationError(DeviceAuthorizationError error);

    AuthenticateContext m_context;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_timer;
    State m_state = State::initial;
};

} // namespace ferrow
