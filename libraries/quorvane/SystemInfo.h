#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ferrow {

// Where the machine's identification is read from. Every source may be missing; nothing here is
// ever fatal. Tests install their own with SystemInfo::setSources().
struct SystemInfoSources
{
    // Tried in order; the first readable, non-empty one is the machine id.
    QStringList machineIdFiles{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
    // DMI attributes "product_name" and "sys_vendor" are read from this folder.
    QString dmiDirectory = QStringLiteral("/sys/class/dmi/id");
    // os-release(5): NAME and VERSION_ID.
    QStringList osReleaseFiles{QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")};
    // Empty functions use the system's own answers.
    std::function<QString()> hostName;
    std::function<QString()> userFullName;
    std::function<QString()> kernelVersion;
};

// A model entry: "name" and, when known, "inch", "year" and "info".
using ModelEntry = QMap<QString, QString>;

// The identification of this machine for the service's device restriction: the device uuid and
// the texts an administrator sees for a registration.
//
// The uuid is derived, not read: an HMAC-SHA256 of the machine id (machine-id(5)) keyed by
// deviceIdentityApplicationID, shown as a UUID. The machine id itself must not leave the
// machine, and the same id gives the same uuid in every program of the suite.
//
// Shared with FerrowAuthenticator: keep this file free of anything but QtCore and platform/core.
class SystemInfo
{
public:
    SystemInfo() = delete;

    // The key of the device uuid's hash; the same in every program of the suite.
    static const QString deviceIdentityApplicationID;

    static void setSources(SystemInfoSources sources);
    static void resetSources();
    static SystemInfoSources sources();

    // The device uuid, read afresh at every call; none (and an error line in the log) when there
    // is no machine id.
    static std::optional<QString> ioServiceSerialNumber();
    // The operating system's version as three numbers joined by "." ("12" is "12.0.0").
    static QString osVersionString();
    // The operating system's own name ("Debian GNU/Linux"), "Linux" when it does not say.
    static QString osName();
    // The machine's model identifier: the DMI product name, else the DMI vendor, else empty.
    static QString hardwareModelIdentifier();
    static QString hostName();
    // The current user's full name from the password database, else the login name.
    static QString userFullName();

    // The family table of a model identifier ("MacBookPro14,2" -> the MacBook Pro table), or
    // none when no family prefix matches.
    static const QMap<QString, ModelEntry> *modelEntries(const QString &modelIdentifier);
    // "MacBook Pro (13-inch, 2017, Four Thunderbolt 3 ports)".
    static QString modelDisplayName(const ModelEntry &entry);
    // The display text of the identifier's table entry, or the identifier when there is none.
    static QString modelDisplayText(const QString &modelIdentifier);

    // The uuid text for a machine id (exposed for tests and the helper program).
    static QString deviceUuid(const QByteArray &machineId);
};

} // namespace ferrow
