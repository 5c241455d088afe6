#include "volumes/MCSProxyConfiguration.h"

#include "core/Log.h"

FERROW_LOG_TAG("ProxyConfiguration");

namespace ferrow {

MCSProxyConfiguration::MCSProxyConfiguration(QUrl intendedURL, std::shared_ptr<DesktopProxySettings> settings,
                                             PacScript::Limits pacLimits)
    : m_intendedURL(std::move(intendedURL))
    , m_settings(std::move(settings))
    , m_pacLimits(pacLimits)
{
}

std::optional<QStringList> MCSProxyConfiguration::proxiesOfSystemConfiguration() const
{
    if (!m_settings)
        return std::nullopt;
    const SystemProxySettings settings = m_settings->current();
    if (settings.autoConfigEnabled) {
        const QUrl pacScriptURL(settings.autoConfigURL);
        if (!pacScriptURL.isValid() || pacScriptURL.isRelative())
            return std::nullopt;
        LOG_INFO(QStringLiteral("[ProxyConfiguration][pacScriptURL:] pacScriptURL: %1")
                     .arg(pacScriptURL.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return proxiesWithPACScriptURL(pacScriptURL);
    }
    if (settings.httpsEnabled)
        return QStringList{QStringLiteral("https://%1:%2").arg(settings.httpsHost, QString::number(settings.httpsPort))};
    if (settings.httpEnabled)
        return QStringList{QStringLiteral("http://%1:%2").arg(settings.httpHost, QString::number(settings.httpPort))};
    return std::nullopt;
}

std::optional<QStringList> MCSProxyConfiguration::proxiesWithPACScriptURL(const QUrl &scriptURL) const
{
    if (!scriptURL.isValid() || scriptURL.isEmpty() || !m_intendedURL.isValid() || m_intendedURL.isEmpty())
        return std::nullopt;
    const PacScript::Result result = PacScript::findProxyForURL(scriptURL, m_intendedURL, m_pacLimits);
    if (!result.answer) {
        TLOG_ERROR(QStringLiteral("Load PAC file error: %1").arg(result.error));
        return std::nullopt;
    }
    const QList<PacScript::Entry> entries = PacScript::parseAnswer(*result.answer);
    if (entries.isEmpty()) {
        TLOG_ERROR(QStringLiteral("Get proxies from PAC file error: %1").arg(*result.answer));
        return std::nullopt;
    }
    if (entries.front().type == QLatin1String("DIRECT"))
        return std::nullopt;
    if (entries.front().type.startsWith(QLatin1String("SOCKS"))) {
        TLOG_WARN(QStringLiteral("the PAC script chose a SOCKS proxy, which the relay cannot use; connecting directly"));
        return std::nullopt;
    }
    QStringList proxies;
    for (const PacScript::Entry &entry : entries) {
        const auto protocol = _protcolWithProxyType(entry.type);
        if (!protocol || entry.host.isEmpty() || entry.port <= 0)
            continue;
        proxies.append(QStringLiteral("%1://%2:%3").arg(*protocol, entry.host, QString::number(entry.port)));
    }
    if (proxies.isEmpty()) {
        TLOG_ERROR(QStringLiteral("Get proxies from PAC file error: %1").arg(*result.answer));
        return std::nullopt;
    }
    return proxies;
}

std::optional<QString> MCSProxyConfiguration::_protcolWithProxyType(const QString &proxyType)
{
    const QString type = proxyType.toUpper();
    if (type == QLatin1String("PROXY") || type == QLatin1String("HTTP"))
        return QStringLiteral("http");
    if (type == QLatin1String("HTTPS"))
        return QStringLiteral("https");
    return std::nullopt;
}

} // namespace ferrow
