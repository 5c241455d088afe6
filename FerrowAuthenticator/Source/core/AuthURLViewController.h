#pragma once

#include "DeviceAuthenticationURL.h"

#include "support/authenticate/AuthenticateContext.h"
#include "sign-in/AuthenticateScene.h"

#include "core/Clock.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrow::authenticator {

// The one-time URL screen, the hub of the flow: every time it appears it asks the service for a
// fresh one-time device-authorization URL, which the user copies or opens in the browser. A
// refusal goes to the window controller, which decides what follows. When the service cannot be
// reached (no connection, a server error) the screen says so and offers to try again or to sign
// out; it also tries again by itself every RetryInterval until an answer comes.
class AuthURLViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class State { initial, loading, fetched, failed };

    static constexpr std::chrono::milliseconds RetryInterval{std::chrono::seconds(15)};

    // Without a clock the shared one times the retries.
    explicit AuthURLViewController(AuthenticateContext context, std::shared_ptr<Clock> clock = nullptr,
                                   QObject *parent = nullptr);
    ~AuthURLViewController() override;

    const AuthenticateContext &context() const { return m_context; }
    State state() const { return m_state; }
    // The URL of the last answer; none before one arrived.
    const std::optional<KVTDeviceAuthenticationURL> &deviceAuthenticationURL() const { return m_url; }

    // The labels and buttons show only with a URL; the progress only while asking; the failure
    // with its way forward only after the service could not be reached.
    bool areControlsVisible() const { return m_state == State::fetched; }
    bool isProgressVisible() const { return m_state == State::loading; }
    bool isFailureVisible() const { return m_state == State::failed; }
    // Why the last request failed (the failure's own description), while failed.
    const QString &failureText() const { return m_failureText; }

    void viewDidAppear() override;
    void viewWillDisappear() override;
    void fetchAuthURL();
    // Asks again at once (the failure's Try Again button).
    void retryAction();
    // Signs out and goes back to the login (the failure's Sign Out button).
    void logoutAction();

    // Puts the URL on the clipboard and tells the user so with a notification; an alert when
    // the clipboard does not take it.
    void copyAction();
    // Opens the URL in the default browser (web addresses only); an alert when the desktop has
    // no browser, or it could not be started.
    void openAction();

private:
    void setState(State state);
    // A quiet fetch (a retry) leaves a failure to the screen, without an alert.
    void fetch(bool quiet);
    void stopRetry();

    AuthenticateContext m_context;
    std::shared_ptr<Clock> m_clock;
    State m_state = State::initial;
    std::optional<KVTDeviceAuthenticationURL> m_url;
    QString m_failureText;
    std::unique_ptr<Timer> m_retry;
};

} // namespace ferrow::authenticator
