#include "finder/ContainingAppLauncher.h"

#include "main-program/MainProgramProbe.h"

#include "wormhole/FinderSyncChannel.h"
#include "wormhole/Wormhole.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/UrlOpener.h"

FERROW_LOG_TAG("ContainingAppLauncher");

namespace ferrow {

const QUrl ContainingAppLauncher::LaunchURL(QStringLiteral("ferrow://launched_by/finder_sync?action=direct_item_mail"));

ContainingAppLauncher::ContainingAppLauncher(Wormhole &wormhole, std::shared_ptr<MainProgramProbe> probe,
                                             std::shared_ptr<UrlOpener> opener, std::shared_ptr<Clock> clock,
                                             QObject *parent)
    : QObject(parent)
    , m_wormhole(wormhole)
    , m_probe(std::move(probe))
    , m_opener(opener ? std::move(opener) : UrlOpener::shared())
    , m_clock(clock ? std::move(clock) : Clock::shared())
{
}

ContainingAppLauncher::~ContainingAppLauncher() = default;

void ContainingAppLauncher::launchAndWait(std::function<void(bool launched)> done)
{
    TLOG_INFO(QStringLiteral("\U0001F3C3 Launching app"));
    resetAppLaunched();
    m_done = std::move(done);
    m_deadline = m_clock->monotonicNow() + MaximumWait;
    m_detected = false;
    if (!m_opener->open(LaunchURL))
        TLOG_ERROR(QStringLiteral("cannot open ") + LaunchURL.toString());
    // Checked after each interval, so the wait always lasts at least one of them.
    m_timer = m_clock->repeating(PollInterval, [this] { tick(); });
}

bool ContainingAppLauncher::isAppLaunched() const
{
    const std::optional<QJsonValue> message = m_wormhole.messageWithIdentifier(FinderSyncChannel::AppLaunched);
    return message && message->isBool() && message->toBool();
}

void ContainingAppLauncher::resetAppLaunched()
{
    m_wormhole.clearMessageContents(FinderSyncChannel::AppLaunched);
}

void ContainingAppLauncher::tick()
{
    if (!m_detected && m_probe && m_probe->isMainProgramRunning()) {
        TLOG_INFO(QStringLiteral("\U0001F7E2 [DETECTED] Containing app is running"));
        m_detected = true;
    }
    if (isAppLaunched()) {
        TLOG_INFO(QStringLiteral("\U0001F7E2 [DETECTED] Containing app launched"));
        resetAppLaunched();
        finish(true);
        return;
    }
    if (m_clock->monotonicNow() >= m_deadline) {
        TLOG_WARN(QStringLiteral("Containing app did not report within %1 s").arg(MaximumWait.count() / 1000));
        finish(false);
    }
}

void ContainingAppLauncher::finish(bool launched)
{
    // Stopped, not destroyed: this may run inside the timer's own callback.
    if (m_timer)
        m_timer->stop();
    if (auto done = std::exchange(m_done, nullptr))
        done(launched);
}

} // namespace ferrow
