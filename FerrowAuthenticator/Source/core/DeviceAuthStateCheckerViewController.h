#pragma once

#include "AuthenticateScene.h"
#include "DeviceAuthenticationURL.h"

#include "authenticate/AuthenticateContext.h"

#include "core/Clock.h"

#include <chrono>
#include <memory>

namespace ferrow::authenticator {

// The wait for an administrator's approval: while the screen is shown, every interval (10 s; the
// first one interval after it appears) it asks for the one-time URL with the stored device
// secret. The first URL handed out ends the wait (the URL screen fetches its own); "not yet
// permitted" and failures that are no refusal keep waiting; another device refusal shows an
// alert and leads to the registration; a refused sign-in signs out. At most one request is in
// flight: ticks meanwhile are skipped, not queued.
class DeviceAuthStateCheckerViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class State { initial, running };

    DeviceAuthStateCheckerViewController(AuthenticateContext context, std::chrono::milliseconds interval,
                                         std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~DeviceAuthStateCheckerViewController() override;

    const AuthenticateContext &context() const { return m_context; }
    State state() const { return m_state; }
    bool isProgressVisible() const { return m_state == State::running; }
    bool isLogoutEnabled() const { return m_state == State::initial; }
    bool isTimerRunning() const { return m_timer != nullptr; }

    void viewDidAppear() override;
    void viewWillDisappear() override;

    void startTimer();
    void periodic();
    void checkAuthState();

    void logoutAction();

private:
    void setState(State state);
    void stopTimer();
    void handleFailure(const AuthURLFailure &failure);

    AuthenticateContext m_context;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_timer;
    State m_state = State::initial;
};

} // namespace ferrow::authenticator
