#include "CredentialTimer.h"

#include "KVTRestClient.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"

FERROW_LOG_TAG("CredentialTimer");

namespace ferrow {

namespace {

QString isoUtc(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace

const QString CredentialTimer::credentialDidUpdateNotification =
    QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential");

CredentialTimer &CredentialTimer::shared()
{
    static CredentialTimer timer;
    return timer;
}

CredentialTimer::CredentialTimer(std::shared_ptr<Clock> clock, kvt::KVTRestClient *client)
    : m_clock(std::move(clock))
    , m_client(client)
{
}

kvt::KVTRestClient &CredentialTimer::client() const
{
    return m_client ? *m_client : kvt::KVTRestClient::sharedClient();
}

void CredentialTimer::update()
{
    TLOG_DEBUG(QStringLiteral("👺 update()"));
    cancel();
    const std::shared_ptr<Clock> clock = m_clock ? m_clock : Clock::shared();
    // The timer belongs to the clock: holding the clock in its own callback would keep a clock
    // that is replaced alive for as long as the timer runs.
    m_timer = clock->repeating(checkInterval, [this, weak = std::weak_ptr<Clock>(clock)] {
        if (const std::shared_ptr<Clock> current = weak.lock())
            check(current);
    });
}

void CredentialTimer::cancel()
{
    TLOG_DEBUG(QStringLiteral("👺 cancel()"));
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
}

void CredentialTimer::check(const std::shared_ptr<Clock> &clock)
{
    const auto credential = client().credential();
    if (!credential) {
        TLOG_ERROR(QStringLiteral("❌️ Credential not found"));
        return;
    }
    // A credential without an expiration never expires: nothing to refresh.
    if (!credential->expiration()) {
        TLOG_INFO(QStringLiteral("✅ Ignored"));
        return;
    }
    const QDateTime expiration = *credential->expiration();
    const QDateTime safety = expiration.addSecs(-refreshMargin.count());
    TLOG_DEBUG(QStringLiteral("👺 Actual: %1").arg(isoUtc(expiration)));
    TLOG_DEBUG(QStringLiteral("👺 Safety: %1").arg(isoUtc(safety)));
    if (clock->now() < safety) {
        TLOG_INFO(QStringLiteral("✅ Ignored"));
        return;
    }
    client().refreshAccessTokenWithSuccess(
        [](const std::optional<kvt::KVTOAuthCredential> &refreshed) {
            // The client answers at once, without a credential, while another refresh is under
            // way: that one announces its own outcome, so nothing new arrived here.
            if (!refreshed) {
                TLOG_INFO(QStringLiteral("✅ Refresh already in progress"));
                return;
            }
            DistributedNotificationCenter::defaultCenter()->post(credentialDidUpdateNotification);
            TLOG_INFO(QStringLiteral("✅ Refresh success"));
        },
        [](const Error &error) {
            TLOG_ERROR(QStringLiteral("❌️ Refresh failure: %1").arg(error.localizedDescription()));
        });
}

} // namespace ferrow
