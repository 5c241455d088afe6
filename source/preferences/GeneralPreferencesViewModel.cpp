/*
 * Collects the general tab's values from the user defaults, the login item and the updater, and
 * publishes them through streams that the view subscribes to. reload() is the one place that reads
 * them all; setLoginItem() changes the system's state and then publishes what was read back. The
 * text helpers at the end keep no state.
 */
#include "preferences/GeneralPreferencesViewModel.h"

#include "support/AppInfo.h"
#include "support/DefaultsKey.h"
#include "support/UpdateController.h"
#include "login-item/LoginItem.h"

#include "core/UserDefaults.h"

#include <QLocale>

namespace ferrow {

// GeneralPreferencesViewController writes under this same key, so both sides have to use the
// constant.
const QString GeneralPreferencesViewModel::LogoutAtShutdownKey = QStringLiteral("MCSLogoutAtShutdownKey");

GeneralPreferencesViewModel::GeneralPreferencesViewModel(std::shared_ptr<UpdateController> softwareUpdater)
    : GeneralPreferencesViewModel(std::move(softwareUpdater), UserDefaults::standard())
{
}

GeneralPreferencesViewModel::GeneralPreferencesViewModel(std::shared_ptr<UpdateController> softwareUpdater,
                                                         UserDefaults &defaults)
    : m_softwareUpdater(std::move(softwareUpdater))
    , m_defaults(defaults)
{
    // Fills the streams at once, replacing their initial values before anyone can subscribe.
    reload();
}

void GeneralPreferencesViewModel::reload()
{
    // Checked before anything is published, since the last line dereferences the updater; qFatal
    // ends the program.
    if (!m_softwareUpdater)
        qFatal("[GeneralPreferencesViewModel] no software updater");
    enableSyncStream.accept(m_defaults.boolForKey(DefaultsKey::enableSync()));
    loginItemStream.accept(LoginItemProxy::isEnable());
    logoutAtShutdownStream.accept(m_defaults.boolForKey(LogoutAtShutdownKey));
    lastUpdateCheckDateStream.accept(m_softwareUpdater->lastUpdateCheckDate());
}

void GeneralPreferencesViewModel::setLoginItem(bool enabled)
{
    if (enabled)
        LoginItem::enable(LoginItemProxy::appName(), LoginItemProxy::mainBundlePath());
    else
        LoginItem::disable(LoginItemProxy::appName());
    // What the system reports, also when the change failed.
    loginItemStream.accept(LoginItemProxy::isEnable());
}

QString GeneralPreferencesViewModel::versionText() const
{
    return versionText(appShortVersion(), appBuildVersion());
}

QString GeneralPreferencesViewModel::versionText(const QVariant &shortVersion, const QVariant &buildVersion)
{
    // The type must be exactly QString: a build number held as an integer gives an empty text, not
    // a converted one. With "2.5" and "310" the result is "2.5 (310)".
    if (shortVersion.typeId() != QMetaType::QString || buildVersion.typeId() != QMetaType::QString)
        return QString();
    return shortVersion.toString() + QStringLiteral(" (") + buildVersion.toString() + QStringLiteral(")");
}

QString GeneralPreferencesViewModel::lastUpdateCheckDateText(const std::optional<QDateTime> &date)
{
    // An empty optional and an invalid date are treated alike, so the label stays blank instead of
    // showing a broken date.
    if (!date || !date->isValid())
        return QString();
    const QDateTime local = date->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace ferrow
