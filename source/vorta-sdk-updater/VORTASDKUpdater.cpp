#include "vorta-sdk-updater/VORTASDKUpdater.h"

#include "support/AppNotification.h"
#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/NotificationCenter.h"

#include <QDateTime>
#include <QUuid>

#include <optional>

FERROW_LOG_TAG("VORTASDKUpdater");

namespace ferrow {

const QString VORTASDKUpdater::NotificationIdentifierPrefix = QStringLiteral("VORTASDKUpdater.NewReleaseNotification_");
const QString VORTASDKUpdater::InfoKey = QStringLiteral("info");

VORTASDKUpdater::VORTASDKUpdater(QUrl host, std::shared_ptr<VORTASDKVersionChecker> checker)
    : m_host(std::move(host))
    , m_checker(checker ? std::move(checker) : std::make_shared<VORTASDKVersionChecker>())
{
}

VORTASDKUpdater::~VORTASDKUpdater() = default;

void VORTASDKUpdater::checkForUpdate()
{
    // Both answers meet here; the first failure ends the check.
    struct Meeting
    {
        std::optional<VORTASDKReleaseInformation> release;
        std::optional<VORTASDKCurrentInformation> current;
        bool failed = false;
    };
    auto meeting = std::make_shared<Meeting>();
    const std::weak_ptr<bool> alive = m_alive;
    const auto meet = [this, meeting, alive] {
        if (meeting->failed || !meeting->release || !meeting->current || alive.expired())
            return;
        if (const auto pair = compare(*meeting->release, *meeting->current))
            announce(*pair);
    };
    m_checker->checkLatestVersion(m_host, [meeting, meet](const auto &result) {
        if (!result) {
            meeting->failed = true;
            return;
        }
        meeting->release = *result;
        meet();
    });
    m_checker->checkCurrentVersion([meeting, meet](const auto &result) {
        if (!result) {
            meeting->failed = true;
            return;
        }
        meeting->current = *result;
        meet();
    });
}

std::optional<VORTASDKReleasePair> VORTASDKUpdater::compare(const VORTASDKReleaseInformation &release,
                                                            const VORTASDKCurrentInformation &current)
{
    TLOG_INFO(QStringLiteral("release: ") + release.description());
    TLOG_INFO(QStringLiteral("current: ") + current.description());
    // Only builds say which is newer; version texts are free-form.
    if (current.build < release.build)
        return VORTASDKReleasePair{release, current};
    TLOG_INFO(QStringLiteral("You already have the newest version."));
    return std::nullopt;
}

std::optional<VORTASDKReleasePair> VORTASDKUpdater::releasePair(const QVariant &info)
{
    if (info.metaType() != QMetaType::fromType<VORTASDKReleasePair>())
        return std::nullopt;
    return info.value<VORTASDKReleasePair>();
}

void VORTASDKUpdater::announce(const VORTASDKReleasePair &pair)
{
    UserNotification notice;
    notice.identifier = NotificationIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    notice.title = L10n::vortaSdkUpdaterNewReleaseNotificationTitle();
    notice.subtitle = L10n::vortaSdkUpdaterNewReleaseNotificationSubtitle();
    notice.informativeText = pair.release.notificationText();
    notice.playsDefaultSound = true;
    notice.deliveryDate = QDateTime::currentDateTime();
    UserNotificationSender::shared().deliver(notice);
    NotificationCenter::defaultCenter().post(AppNotification::vortaSdkNewRelease(), nullptr,
                                             {{InfoKey, QVariant::fromValue(pair)}});
}

} // namespace ferrow
