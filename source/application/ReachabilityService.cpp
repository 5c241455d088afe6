/*
 * Keeps one host watcher at a time and turns its change signal into notifications. Starting drops
 * the previous watcher, makes a new one through the factory and connects it before it runs; each
 * change is then posted as reachable or unreachable, with the host name that start() was given.
 */
#include "application/ReachabilityService.h"

#include "support/AppNotification.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"

FERROW_LOG_TAG("Rechability");

namespace ferrow {

ReachabilityService &ReachabilityService::shared()
{
    // Kept for the whole run; never destroyed after the application object.
    static ReachabilityService *service = new ReachabilityService();
    return *service;
}

ReachabilityService::ReachabilityService(ReachabilityFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
    // An empty factory means the ordinary HostReachability with its default settings.
    if (!m_factory) {
        m_factory = [](const QString &hostname) { return std::make_unique<HostReachability>(hostname); };
    }
}

ReachabilityService::~ReachabilityService()
{
    stop();
}

void ReachabilityService::start(const QString &hostname)
{
    stop();
    m_hostname = hostname;
    m_reachability = m_factory(hostname);
    // Connected before the notifier starts, so that a change reported during the start is not
    // missed.
    connect(m_reachability.get(), &HostReachability::reachabilityChanged, this,
            &ReachabilityService::reachabilityChanged);
    m_reachability->startNotifier();
}

void ReachabilityService::stop()
{
    m_hostname.reset();
    if (m_reachability) {
        // deleteLater() leaves the old watcher alive until control returns to the event loop, so
        // it is cut off first and cannot report for a host that is no longer watched.
        m_reachability->disconnect(this);
        m_reachability->stopNotifier();
        // The watcher may be the one emitting right now.
        m_reachability.release()->deleteLater();
    }
}

void ReachabilityService::reachabilityChanged(HostReachability *reachability)
{
    if (!reachability)
        return;
    LOG_DEBUG(QStringLiteral("[ReachabilityService][reachabilityChanged] host=%1 reachable=%2")
                  .arg(reachability->hostName(), reachability->isReachable() ? QStringLiteral("YES") : QStringLiteral("NO")));
    // This method is public and can be called with no host set, hence the fallback name.
    const QString host = m_hostname.value_or(QStringLiteral("unknown"));
    const QVariantMap userInfo{{QStringLiteral("hostname"), host}};
    if (reachability->isReachable()) {
        TLOG_INFO(QStringLiteral("reachable: ") + host);
        NotificationCenter::defaultCenter().post(AppNotification::reachabilityChangedReachable(), nullptr, userInfo);
    } else {
        TLOG_INFO(QStringLiteral("unreachable: ") + host);
        NotificationCenter::defaultCenter().post(AppNotification::reachabilityChangedUnreachable(), nullptr, userInfo);
    }
}

} // namespace ferrow
