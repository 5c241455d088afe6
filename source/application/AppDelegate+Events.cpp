// Events that do not come from the user's clicks: a new gateway release here; the service's 401
// and 403 answers, loss of the host's reachability and changes of the signed-in user hand over
// to ServiceEvents.

#include "AppDelegate.h"

#include "application/ServiceEvents.h"
#include "vorta-sdk-updater/VORTASDKUpdater.h"

#include "core/Log.h"

FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

void AppDelegate::vortaSDKNewRelease(const Notification &notification)
{
    TLOG_INFO(QStringLiteral("vortaSDKNewRelease: ") + notification.name);
    // Only the updater's own pair makes a window.
    const auto releasePair = VORTASDKUpdater::releasePair(notification.userInfo.value(VORTASDKUpdater::InfoKey));
    if (!releasePair) {
        TLOG_ERROR(QStringLiteral("vortaSDKNewRelease: invalid userInfo."));
        return;
    }
    showVORTASDKUpdaterWindow(*releasePair);
}

void AppDelegate::receivedForbiddenError(const Notification &notification)
{
    m_events->receivedForbiddenError(notification);
}

void AppDelegate::receivedUnauthorizedError(const Notification &notification)
{
    m_events->receivedUnauthorizedError(notification);
}

void AppDelegate::reachabilityChangedUnreachable(const Notification &notification)
{
    m_events->reachabilityChangedUnreachable(notification);
}

void AppDelegate::usersManagerDidChange()
{
    m_events->usersManagerDidChange();
}

bool AppDelegate::hasGatewayUpdateChecker() const
{
    return m_events->hasGatewayUpdateChecker();
}

} // namespace ferrow
