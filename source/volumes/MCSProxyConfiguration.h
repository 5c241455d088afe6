#pragma once

#include "volumes/DesktopProxySettings.h"
#include "volumes/PacScript.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace ferrow {

// Finds the HTTP or HTTPS proxy through which a URL is to be reached: from the desktop's
// proxy settings, or from a proxy auto-configuration script. Proxies come as
// "<scheme>://<host>:<port>" texts.
class MCSProxyConfiguration
{
public:
    explicit MCSProxyConfiguration(QUrl intendedURL,
                                   std::shared_ptr<DesktopProxySettings> settings = DesktopProxySettings::shared(),
                                   PacScript::Limits pacLimits = {});

    const QUrl &intendedURL() const { return m_intendedURL; }

    // The desktop's choice: its PAC script when automatic configuration is on, else its HTTPS
    // proxy, else its HTTP proxy; none without any.
    std::optional<QStringList> proxiesOfSystemConfiguration() const;
    // The proxies the script at `scriptURL` names for the intended URL, in its order. A script
    // whose first choice is a direct connection (or a SOCKS proxy, which the relay cannot use)
    // gives none: the relay then connects directly. Load and evaluation errors give none too.
    std::optional<QStringList> proxiesWithPACScriptURL(const QUrl &scriptURL) const;

    // "http" for an HTTP proxy entry ("PROXY", "HTTP"), "https" for "HTTPS"; none otherwise.
    static std::optional<QString> _protcolWithProxyType(const QString &proxyType);

private:
    QUrl m_intendedURL;
    std::shared_ptr<DesktopProxySettings> m_settings;
    PacScript::Limits m_pacLimits;
};

} // namespace ferrow
