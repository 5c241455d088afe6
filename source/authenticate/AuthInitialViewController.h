#pragma once

#include "support/authenticate/AuthenticateContext.h"
#include "sign-in/AuthenticateScene.h"

#include "core/Error.h"

namespace ferrow {

// The device check that follows every sign-in: fills the signed-in user and enterprise, installs
// the stored device secret of this user and host, and asks for the current enterprise. Success
// completes the sign-in; a device refusal leads to the approval wait or the registration; any
// other failure is only logged and the scene stays.
class AuthInitialViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class State { initial, loading };

    explicit AuthInitialViewController(AuthenticateContext context, QObject *parent = nullptr);

    const AuthenticateContext &context() const { return m_context; }
    State state() const { return m_state; }
    bool isProgressVisible() const { return m_state == State::loading; }

    // Runs the user and enterprise fetch and then the check, once per appearance.
    void viewDidAppear() override;
    void fetchAuthState();

private:
    void setState(State state);
    void handleFailure(const Error &error);

    AuthenticateContext m_context;
    State m_state = State::initial;
};

} // namespace ferrow
