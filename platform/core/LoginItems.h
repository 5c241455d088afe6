#pragma once

#include <QString>

#include <memory>

namespace ferrow {

// Programs that the desktop session starts when the user logs in, each under an identifier.
// Tests replace the shared registry with RecordingLoginItems (platform_testing).
class LoginItems
{
public:
    virtual ~LoginItems() = default;

    static std::shared_ptr<LoginItems> shared();
    static void setShared(std::shared_ptr<LoginItems> items);

    // Starts `executable` (no arguments) at login under `identifier`; `name` is what session
    // settings show. False when it could not be registered.
    virtual bool enable(const QString &identifier, const QString &name, const QString &executable) = 0;
    // False when an existing registration could not be removed; removing none succeeds.
    virtual bool disable(const QString &identifier) = 0;
    virtual bool isEnabled(const QString &identifier) const = 0;
};

// XDG autostart: one desktop entry "$XDG_CONFIG_HOME/autostart/<identifier>.desktop", written
// atomically. An entry that is hidden or has "X-GNOME-Autostart-enabled=false" (how session
// settings turn an item off) counts as not enabled.
class XdgAutostartLoginItems : public LoginItems
{
public:
    static QString autostartDirectory();
    // Empty for an identifier that cannot be a file name.
    static QString entryPath(const QString &identifier);
    // `path` as one argument of a desktop entry's Exec key, quoted and escaped; empty for a
    // path holding control characters, which an entry cannot carry.
    static QString execArgument(const QString &path);

    bool enable(const QString &identifier, const QString &name, const QString &executable) override;
    bool disable(const QString &identifier) override;
    bool isEnabled(const QString &identifier) const override;
};

} // namespace ferrow
