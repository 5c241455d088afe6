#include "AFPClientSettings.h"

#include "core/Log.h"

namespace ferrow {

AFPClientSettings::AFPClientSettings(const QJsonObject &dictionary)
{
    const auto hostPort = dictionary.value(QLatin1String("stone_host_port"));
    const auto sport = dictionary.value(QLatin1String("stone_sport"));
    if (!hostPort.isString() || !sport.isString()) {
        LOG_ERROR(QStringLiteral("[AFPClientSettings] Invalid dictionary format"));
        log::flushAll();
        qFatal("[AFPClientSettings] Invalid dictionary format");
    }
    m_stoneHostPort = hostPort.toString();
    m_stoneSPort = sport.toString();
    m_stoneEnableHelthCheck = dictionary.value(QLatin1String("stone_health_check")).toBool(false);
    const auto healthPort = dictionary.value(QLatin1String("stone_health_check_port"));
    m_stoneHelthCheckPort = healthPort.isString() ? healthPort.toString() : QString();
}

} // namespace ferrow
