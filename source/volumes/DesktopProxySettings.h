#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;

// The proxies the desktop is set to use.
struct SystemProxySettings
{
    bool autoConfigEnabled = false;
    QString autoConfigURL;
    bool httpsEnabled = false;
    QString httpsHost;
    int httpsPort = 0;
    bool httpEnabled = false;
    QString httpHost;
    int httpPort = 0;
};

// Where the system's proxy settings come from. Tests replace the shared source.
class DesktopProxySettings
{
public:
    virtual ~DesktopProxySettings() = default;
    virtual SystemProxySettings current() const = 0;

    static std::shared_ptr<DesktopProxySettings> shared();
    // nullptr restores the desktop's own.
    static void setShared(std::shared_ptr<DesktopProxySettings> settings);
};

// GNOME's "org.gnome.system.proxy" settings (mode "auto": its PAC URL; mode "manual": its
// HTTPS and HTTP proxies), read with gsettings. When GNOME has no proxy set, or its settings
// cannot be read, the https_proxy and http_proxy variables of the environment are used.
class GnomeProxySettings : public DesktopProxySettings
{
public:
    explicit GnomeProxySettings(std::shared_ptr<ProcessLauncher> launcher = nullptr,
                                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    SystemProxySettings current() const override;

    // The settings of a "gsettings list-recursively org.gnome.system.proxy" listing; none when
    // it sets no proxy.
    static std::optional<SystemProxySettings> fromGsettingsListing(const QString &listing);
    // The settings the proxy variables of `environment` describe.
    static SystemProxySettings fromEnvironment(const QProcessEnvironment &environment);

private:
    std::shared_ptr<ProcessLauncher> m_launcher;
    QProcessEnvironment m_environment;
};

} // namespace ferrow
