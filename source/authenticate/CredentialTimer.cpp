#include "CredentialTimer.h"

#include "KVTRestClient.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"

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
    LOG_DEBUG(QStringLiteral("[CredentialTimer] 👺 update()"));
    cancel();
    const std::shared_ptr<Clock> clock = m_clock ? m_clock : Clock::shared();
    m_timer = clock->repeating(checkInterval, [this, clock] { check(clock); });
}

void CredentialTimer::cancel()
{
    LOG_DEBUG(QStringLiteral("[CredentialTimer] 👺 cancel()"));
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
}

void CredentialTimer::check(const std::shared_ptr<Clock> &clock)
{
    const auto credential = client().credential();
    if (!credential) {
        LOG_ERROR(QStringLiteral("[CredentialTimer] ❌️ Credential not found"));
        return;
    }
    // A credential without an expiration never expires: nothing to refresh.
    if (!credential->expiration()) {
        LOG_INFO(QStringLiteral("[CredentialTimer] ✅ Ignored"));
        return;
    }
    const QDateTime expiration = *credential->expiration();
    const QDateTime safety = expiration.addSecs(-refreshMargin.count());
    LOG_DEBUG(QStringLiteral("[CredentialTimer] 👺 Actual: %1").arg(isoUtc(expiration)));
    LOG_DEBUG(QStringLiteral("[CredentialTimer] 👺 Safety: %1").arg(isoUtc(safety)));
    if (clock->now() < safety) {
        LOG_INFO(QStringLiteral("[CredentialTimer] ✅ Ignored"));
        return;
    }
    client().refreshAccessTokenWithSuccess(
        [](const std::optional<kvt::KVTOAuthCredential> &refreshed) {
            // The client answers at once, without a credential, while another refresh is under
            // way: that one announces its own outcome, so nothing new arrived here.
            if (!refreshed) {
                LOG_INFO(QStringLiteral("[CredentialTimer] ✅ Refresh already in progress"));
                return;
            }
            DistributedNotificationCenter::defaultCenter()->post(credentialDidUpdateNotification);
            LOG_INFO(QStringLiteral("[CredentialTimer] ✅ Refresh success"));
        },
        [](const Error &error) {
            LOG_ERROR(QStringLiteral("[CredentialTimer] ❌️ Refresh failure: %1").arg(error.localizedDescription()));
        });
}

} // namespace ferrow
