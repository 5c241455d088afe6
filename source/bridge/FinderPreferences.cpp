#include "bridge/FinderPreferences.h"

#include "support/localization/L10n.h"

#include "core/DesktopIconSettings.h"
#include "core/Log.h"
#include "core/UserDefaults.h"

FERROW_LOG_TAG("FinderPreferences");

namespace ferrow {

const QString FinderPreferences::NeverChangesKey = QStringLiteral("MCSFinderSettingNeverChanges");

FinderPreferences::Question FinderPreferences::question()
{
    return {L10n::finderSettingsAlertTitle(), L10n::finderSettingsAlertConnectedServersMessage(),
            {L10n::finderSettingsAlertChange(), L10n::cancel(), L10n::finderSettingsAlertNeverChanges()}};
}

FinderPreferences::FinderPreferences(Ask ask, std::shared_ptr<DesktopIconSettings> settings, UserDefaults *defaults)
    : m_ask(std::move(ask))
    , m_settings(settings ? std::move(settings) : DesktopIconSettings::shared())
    , m_defaults(defaults ? defaults : &UserDefaults::standard())
{
}

void FinderPreferences::confirmShowMountedServersOnDesktop()
{
    if (m_defaults->boolForKey(NeverChangesKey))
        return;
    const std::optional<bool> shows = m_settings->showsNetworkVolumes();
    if (!shows || *shows)
        return;
    TLOG_INFO(QStringLiteral("the desktop does not show connected servers"));
    m_ask(question(), [settings = m_settings, defaults = m_defaults](Choice choice) {
        switch (choice) {
        case Choice::change:
            if (!settings->setShowsNetworkVolumes(true))
                TLOG_WARN(QStringLiteral("the desktop setting was not changed"));
            break;
        case Choice::cancel:
            break;
        case Choice::neverChange:
            defaults->setBool(NeverChangesKey, true);
            defaults->synchronize();
            break;
        }
    });
}

} // namespace ferrow
