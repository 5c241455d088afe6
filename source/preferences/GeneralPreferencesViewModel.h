#pragma once

#include "support/utility/BehaviorRelay.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace ferrow {

class UpdateController;
class UserDefaults;

// The values of the preferences' general tab: the sync application switch, logout at
// shutdown, the login item as the system reports it and the date of the last update check.
// Main thread only.
class GeneralPreferencesViewModel
{
public:
    static const QString LogoutAtShutdownKey; // "MCSLogoutAtShutdownKey"

    // The updater is required (a programming error without one).
    explicit GeneralPreferencesViewModel(std::shared_ptr<UpdateController> softwareUpdater);
    GeneralPreferencesViewModel(std::shared_ptr<UpdateController> softwareUpdater, UserDefaults &defaults);

    BehaviorRelay<bool> enableSyncStream{false};
    BehaviorRelay<bool> logoutAtShutdownStream{false};
    BehaviorRelay<bool> loginItemStream{false};
    BehaviorRelay<std::optional<QDateTime>> lastUpdateCheckDateStream;

    const std::shared_ptr<UpdateController> &softwareUpdater() const { return m_softwareUpdater; }

    // Reads every value again (at construction and each time the tab is about to show).
    void reload();
    // Turns the login item on or off, then shows the state the system reports.
    void setLoginItem(bool enabled);

    // "<short version> (<build>)" of this build.
    QString versionText() const;
    // The same from two bundle values; empty when either is missing or not text.
    static QString versionText(const QVariant &shortVersion, const QVariant &buildVersion);
    // Long date and short time in the current time zone and locale; empty for none.
    static QString lastUpdateCheckDateText(const std::optional<QDateTime> &date);

private:
    std::shared_ptr<UpdateController> m_softwareUpdater;
    UserDefaults &m_defaults;
};

} // namespace ferrow
