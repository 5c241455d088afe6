#include "application/update/SystemPackageUpdateController.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

FERROW_LOG_TAG("SystemPackageUpdateController");

namespace ferrow {

const QString SystemPackageUpdateController::LastCheckTimeKey = QStringLiteral("SULastCheckTime");
const QString SystemPackageUpdateController::NoUpdateMessage = QStringLiteral("No update available");
const QString SystemPackageUpdateController::NoUpdateInformativeText =
    QStringLiteral("FerrowOSX is updated with the system's packages. Your package manager installs new versions.");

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
    m_defaults.setValue(LastCheckTimeKey, m_clock->now());
    m_defaults.synchronize();
    if (m_inform)
        m_inform(NoUpdateMessage, NoUpdateInformativeText);
}

std::optional<QDateTime> SystemPackageUpdateController::lastUpdateCheckDate() const
{
    const QVariant value = m_defaults.objectForKey(LastCheckTimeKey);
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return value.toDateTime();
}

} // namespace ferrow
