#pragma once

#include "support/AFPClientSettings.h"
#include "support/PusherHostSettings.h"
#include "support/authenticate/APIClientSettings.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace ferrow {

// One service host's environment: the SDK client's settings, the relay's and the push service's. Made only from
// the host table (HostTable::prepareAppEnvironment), never changed afterwards.
class AppEnvironment
{
public:
    const APIClientSettings &apiSettings() const { return m_apiSettings; }
    const AFPClientSettings &afpSettings() const { return m_afpSettings; }
    const PusherHostSettings &pusherSettings() const { return m_pusherSettings; }
    // The host of the large-file helper-job server as the table names it ("vorta_helper_host":
    // "host" or "host:port"); none when the table leaves it to the service host.
    const std::optional<QString> &vortaHelperHost() const { return m_vortaHelperHost; }

    // The host of the service when neither the user defaults nor the build name one.
    static QString builtInHostname();
    // The build's default host (the information-dictionary value "MCSDefaultHostDomainName"):
    // a text, or an invalid QVariant when the build names none. A development build takes
    // $FERROW_DEV_HOST in its place when that is set.
    static const char *const DevelopmentHostVariable;
    static QVariant infoDefaultHostDomainName();

    // The host to start with: the user default "LastHostname" when it holds a text that the host
    // table has an environment for, else the build's default host on the same terms, else the
    // built-in host. A stored host the table no longer knows is passed over with an error line,
    // so that a changed table cannot stop every start.
    static QString defaultHostname();
    // The same rule over explicit sources.
    static QString defaultHostname(const QVariant &lastHostname, const QVariant &infoDefaultHost,
                                   const std::function<bool(const QString &)> &hasEnvironment);

private:
    friend class HostTable;
    AppEnvironment(APIClientSettings apiSettings, AFPClientSettings afpSettings, PusherHostSettings pusherSettings,
                   std::optional<QString> vortaHelperHost = std::nullopt);

    APIClientSettings m_apiSettings;
    AFPClientSettings m_afpSettings;
    PusherHostSettings m_pusherSettings;
    std::optional<QString> m_vortaHelperHost;
};

} // namespace ferrow
