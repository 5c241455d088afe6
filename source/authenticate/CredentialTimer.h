#pragma once

#include "core/Clock.h"

#include <chrono>
#include <memory>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// Keeps the OAuth access token fresh whether or not requests are made: every 180 s it looks at
// the SDK client's current credential and, once that expires within the hour, has the client
// refresh it. Each new credential is announced to the other programs of the suite with the
// distributed notification "com.brindlecove.ferrow.macos.classic.did.update.credential".
//
// update() and cancel() run on the main thread; ticks run where the clock fires its timers.
class CredentialTimer
{
public:
    static constexpr std::chrono::seconds checkInterval{180};
    static constexpr std::chrono::seconds refreshMargin{3600};
    static const QString credentialDidUpdateNotification;

    // The process's timer, over the shared SDK client and the shared clock.
    static CredentialTimer &shared();

    // A timer over its own client and clock (either may be null: the shared ones at update()).
    explicit CredentialTimer(std::shared_ptr<Clock> clock = nullptr, kvt::KVTRestClient *client = nullptr);
    CredentialTimer(const CredentialTimer &) = delete;
    CredentialTimer &operator=(const CredentialTimer &) = delete;

    // Starts the checks, or restarts the interval when they run already.
    void update();
    void cancel();
    bool isRunning() const { return m_timer && m_timer->isActive(); }

private:
    void check(const std::shared_ptr<Clock> &clock);
    kvt::KVTRestClient &client() const;

    std::shared_ptr<Clock> m_clock;
    kvt::KVTRestClient *m_client;
    std::unique_ptr<Timer> m_timer;
};

} // namespace ferrow
