#pragma once

#include <QProcessEnvironment>

#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;

// The desktop's own setting for showing mounted network volumes ("connected servers") as icons
// on the desktop, where the desktop has such a setting. Tests replace the shared one.
class DesktopIconSettings
{
public:
    virtual ~DesktopIconSettings() = default;

    // Whether network volumes show on the desktop; none when this desktop has no such setting
    // that we know of.
    virtual std::optional<bool> showsNetworkVolumes() const = 0;
    // False when the setting could not be written.
    virtual bool setShowsNetworkVolumes(bool shows) = 0;

    static std::shared_ptr<DesktopIconSettings> shared();
    // nullptr restores the desktop's own.
    static void setShared(std::shared_ptr<DesktopIconSettings> settings);
};

// GNOME's desktop icons (the Desktop Icons NG extension of GNOME Shell): key
// "show-network-volumes" of the schema "org.gnome.shell.extensions.ding", read and written with
// gsettings, in a GNOME session only (XDG_CURRENT_DESKTOP names GNOME) and when the schema is
// installed.
class GnomeDesktopIconSettings : public DesktopIconSettings
{
public:
    static const QString Schema; // "org.gnome.shell.extensions.ding"
    static const QString Key;    // "show-network-volumes"

    explicit GnomeDesktopIconSettings(std::shared_ptr<ProcessLauncher> launcher = nullptr,
                                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    std::optional<bool> showsNetworkVolumes() const override;
    bool setShowsNetworkVolumes(bool shows) override;

private:
    bool isGnomeSession() const;
    std::shared_ptr<ProcessLauncher> launcher() const;

    std::shared_ptr<ProcessLauncher> m_launcher;
    QProcessEnvironment m_environment;
};

} // namespace ferrow
