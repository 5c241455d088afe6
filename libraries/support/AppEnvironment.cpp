/*
 * Bundles one service host's settings and picks the host name to start with. The defaultHostname
 * without arguments gathers the stored and the build's values and hands them, with the table
 * lookup, to the overload that holds the rule. The first candidate with an environment wins; the
 * built-in host is returned without that lookup.
 */
#include "AppEnvironment.h"

#include "support/AppConfigFile.h"
#include "support/DefaultsKey.h"

#include "core/Log.h"
#include "core/UserDefaults.h"

FERROW_LOG_TAG("AppEnvironment");

#ifndef FERROW_DEFAULT_HOST_DOMAIN_NAME
#define FERROW_DEFAULT_HOST_DOMAIN_NAME ""
#endif

namespace ferrow {

AppEnvironment::AppEnvironment(APIClientSettings apiSettings, AFPClientSettings afpSettings,
                               PusherHostSettings pusherSettings, std::optional<QString> vortaHelperHost)
    : m_apiSettings(std::move(apiSettings))
    , m_afpSettings(std::move(afpSettings))
    , m_pusherSettings(std::move(pusherSettings))
    , m_vortaHelperHost(std::move(vortaHelperHost))
{
}

const char *const AppEnvironment::DevelopmentHostVariable = "FERROW_DEV_HOST";

QString AppEnvironment::builtInHostname()
{
    return APIClientSettings::publicHostname();
}

QVariant AppEnvironment::infoDefaultHostDomainName()
{
#ifdef FERROW_DEVELOPMENT
    // scripts/run names the local service it started.
    const QString developmentHost = qEnvironmentVariable(DevelopmentHostVariable);
    // This replaces the build's name only; defaultHostname still tries the stored host first.
    if (!developmentHost.isEmpty())
        return developmentHost;
#endif
    const QString name = QStringLiteral(FERROW_DEFAULT_HOST_DOMAIN_NAME);
    // The invalid value makes defaultHostname skip this source silently, where an empty text would
    // be looked up like a host name.
    return name.isEmpty() ? QVariant() : QVariant(name);
}

QString AppEnvironment::defaultHostname()
{
    return defaultHostname(UserDefaults::standard().objectForKey(DefaultsKey::lastHostname()),
                           infoDefaultHostDomainName(),
                           [](const QString &host) { return AppConfigFile::hasEnvironment(host); });
}

QString AppEnvironment::defaultHostname(const QVariant &lastHostname, const QVariant &infoDefaultHost,
                                        const std::function<bool(const QString &)> &hasEnvironment)
{
    const struct
    {
        // The references point at the arguments, which outlive this local table.
        const QVariant &value;
        const char *source;
    } sources[] = {{lastHostname, "LastHostname"}, {infoDefaultHost, "MCSDefaultHostDomainName"}};
    for (const auto &s : sources) {
        // The type must match exactly, so a stored number is not converted to a host name. Unset
        // values also stop here, without an error line.
        if (s.value.typeId() != QMetaType::QString)
            continue;
        const QString host = s.value.toString();
        if (hasEnvironment(host))
            return host;
        // If the stored host is unknown and the build's is known, one line is logged and the next
        // round returns the build's host.
        TLOG_ERROR(QStringLiteral("%1 names a host without an environment: %2")
                      .arg(QLatin1String(s.source), host));
    }
    return builtInHostname();
}

} // namespace ferrow
