#pragma once

#include "vorta-sdk-updater/VORTASDKReleaseInformation.h"
#include "vorta-sdk-updater/VORTASDKVersionChecker.h"
#include "vorta/request/VORTASDKCurrentInformation.h"

#include <QMetaType>
#include <QUrl>

#include <memory>

namespace ferrow {

// What the update window shows: the newer release and the running gateway, in this order.
struct VORTASDKReleasePair
{
    VORTASDKReleaseInformation release;
    VORTASDKCurrentInformation current;
};

// Compares the running gateway with the latest published release, by build number only, and
// when the release is newer tells the user (a notice whose click opens the download page) and the
// program (the in-app notification "com.brindlecove.Ferrow.VORTASDKNewRelease" with the pair as
// its "info"). Failures are only logged. The delegate makes one per run and keeps it; answers
// that arrive after the updater is gone are dropped.
class VORTASDKUpdater
{
public:
    static const QString NotificationIdentifierPrefix; // "VORTASDKUpdater.NewReleaseNotification_"
    static const QString InfoKey;                      // "info"

    explicit VORTASDKUpdater(QUrl host, std::shared_ptr<VORTASDKVersionChecker> checker = nullptr);
    ~VORTASDKUpdater();
    VORTASDKUpdater(const VORTASDKUpdater &) = delete;
    VORTASDKUpdater &operator=(const VORTASDKUpdater &) = delete;

    const QUrl &host() const { return m_host; }

    // Asks for both versions at once and compares them when both have come.
    void checkForUpdate();

    // The newer release of the two, or none (logged).
    static std::optional<VORTASDKReleasePair> compare(const VORTASDKReleaseInformation &release,
                                                      const VORTASDKCurrentInformation &current);
    // The pair an in-app notice carries, if `info` is one.
    static std::optional<VORTASDKReleasePair> releasePair(const QVariant &info);

private:
    void announce(const VORTASDKReleasePair &pair);

    QUrl m_host;
    std::shared_ptr<VORTASDKVersionChecker> m_checker;
    // Checks hold it weakly: once the updater is gone, their answers change nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ferrow

Q_DECLARE_METATYPE(ferrow::VORTASDKReleasePair)
