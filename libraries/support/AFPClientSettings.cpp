/*
 * Turns one JSON entry into relay settings, checking it in two stages. The constructor tests only
 * that the required keys hold texts; whether the port text is a usable number is tested when
 * securePort is called. Either failure ends the process, so callers get no error value to handle.
 */
#include "AFPClientSettings.h"

#include "core/Log.h"

#include <algorithm>

FERROW_LOG_TAG("AFPClientSettings");

namespace ferrow {

AFPClientSettings::AFPClientSettings(const QJsonObject &dictionary)
{
    const auto hostPort = dictionary.value(QLatin1String("stone_host_port"));
    const auto sport = dictionary.value(QLatin1String("stone_sport"));
    if (!hostPort.isString() || !sport.isString()) {
        TLOG_ERROR(QStringLiteral("Invalid dictionary format"));
        // qFatal does not return, so the log is flushed before it.
        log::flushAll();
        qFatal("[AFPClientSettings] Invalid dictionary format");
    }
    m_stoneHostPort = hostPort.toString();
    m_stoneSPort = sport.toString();
    // Only a JSON truth value counts: the text "true" or the number 1 gives false.
    m_stoneEnableHelthCheck = dictionary.value(QLatin1String("stone_health_check")).toBool(false);
    const auto healthPort = dictionary.value(QLatin1String("stone_health_check_port"));
    // A port written as a JSON number is treated like a missing one and becomes empty.
    m_stoneHelthCheckPort = healthPort.isString() ? healthPort.toString() : QString();
}

int AFPClientSettings::securePort() const
{
    bool ok = false;
    const int port = m_stoneSPort.toInt(&ok, 10);
    // toInt ignores surrounding spaces, so " 443" would convert; this test turns it down. An empty
    // text passes here but has already failed toInt.
    const bool digitsOnly = std::all_of(m_stoneSPort.cbegin(), m_stoneSPort.cend(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || port < 1 || port > 65535) {
        TLOG_ERROR(QStringLiteral("stoneSPort is nil. You should set a stone_sport."));
        log::flushAll();
        qFatal("[AFPClientSettings] stoneSPort is nil. You should set a stone_sport.");
    }
    return port;
}

QString AFPClientSettings::description() const
{
    return QStringLiteral("<AFPClientSettings :{ stoneHostPort=%1, stoneSPort=%2, stoneEnableHelthCheck=%3, stoneHelthCheckPort=%4}>")
        .arg(m_stoneHostPort, m_stoneSPort,
             m_stoneEnableHelthCheck ? QStringLiteral("true") : QStringLiteral("false"), m_stoneHelthCheckPort);
}

} // namespace ferrow
