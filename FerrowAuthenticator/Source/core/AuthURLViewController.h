#pragma once

#include "DeviceAuthenticationURL.h"

#include "authenticate/AuthenticateContext.h"
#include "sign-in/AuthenticateScene.h"

#include <QString>

#include <optional>

namespace ferrow::authenticator {

// The one-time URL screen, the hub of the flow: every time it appears it asks the service for a
// fresh one-time device-authorization URL, which the user copies or opens in the browser. A
// refusal goes to the window controller, which decides what follows.
class AuthURLViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class State { initial, loading, fetched };

    explicit AuthURLViewController(AuthenticateContext context, QObject *parent = nullptr);

    const AuthenticateContext &context() const { return m_context; }
    State state() const { return m_state; }
    // The URL of the last answer; none before one arrived.
    const std::optional<KVTDeviceAuthenticationURL> &deviceAuthenticationURL() const { return m_url; }

    // The labels and buttons show only with a URL; the progress only while asking.
    bool areControlsVisible() const { return m_state == State::fetched; }
    bool isProgressVisible() const { return m_state == State::loading; }

    void viewDidAppear() override;
    void fetchAuthURL();

    // Puts the URL on the clipboard and tells the user so with a notification.
    void copyAction();
    // Opens the URL in the default browser (web addresses only).
    void openAction();

private:
    void setState(State state);

    AuthenticateContext m_context;
    State m_state = State::initial;
    std::optional<KVTDeviceAuthenticationURL> m_url;
};

} // namespace ferrow::authenticator
