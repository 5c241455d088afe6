/*
 * Answers each check without looking for a new version: the clock's time is stored under one
 * defaults key and the "no update" texts go to the inform callback. lastUpdateCheckDate reads the
 * same key back.
 */
#include "application/update/SystemPackageUpdateController.h"

#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

FERROW_LOG_TAG("SystemPackageUpdateController");

namespace ferrow {

const QString SystemPackageUpdateController::LastCheckTimeKey = QStringLiteral("SULastCheckTime");

SystemPackageUpdateController::SystemPackageUpdateController(UserDefaults &defaults, Inform inform,
                                                             std::shared_ptr<Clock> clock)
    : m_defaults(defaults)
    , m_inform(std::move(inform))
    , m_clock(std::move(clock))
{
}

void SystemPackageUpdateController::checkForUpdates()
{
    TLOG_INFO(QStringLiteral("checkForUpdates: no update available"));
    // Stored and synchronized before the user is informed, so the new date is already there while
    // the message is shown.
    m_defaults.setValue(LastCheckTimeKey, m_clock->now());
    m_defaults.synchronize();
    if (m_inform)
        m_inform(L10n::preferencesGeneralAlertNoUpdateMessageText(), L10n::preferencesGeneralAlertNoUpdateInformativeText());
}

std::optional<QDateTime> SystemPackageUpdateController::lastUpdateCheckDate() const
{
    const QVariant value = m_defaults.objectForKey(LastCheckTimeKey);
    // A value of another type, such as a date kept as text, gives none instead of being converted.
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return value.toDateTime();
}

} // namespace ferrow
