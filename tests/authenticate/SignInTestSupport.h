#pragma once

#include "quorvane/SystemInfo.h"

#include "core/Keychain.h"
#include "testing/MemoryKeychainBackend.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <memory>

namespace ferrow::test {

// Writes `text` to `dir`/`name` (folders made as needed) and answers the path.
inline QString writeFile(const QString &dir, const QString &name, const QByteArray &text)
{
    const QString path = QDir(dir).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    return path;
}

// Identification sources under a scratch folder: a machine id, DMI attributes and os-release
// as given (an empty text leaves the file out), a fixed host and user name.
inline SystemInfoSources scratchSources(const QString &name, const QByteArray &machineId, const QByteArray &productName,
                                        const QByteArray &osRelease)
{
    const QString root = scratchDir(name);
    SystemInfoSources sources;
    sources.machineIdFiles = {root + QStringLiteral("/etc/machine-id"), root + QStringLiteral("/var/lib/dbus/machine-id")};
    sources.dmiDirectory = root + QStringLiteral("/dmi");
    sources.osReleaseFiles = {root + QStringLiteral("/etc/os-release")};
    if (!machineId.isEmpty())
        writeFile(root, QStringLiteral("etc/machine-id"), machineId);
    if (!productName.isEmpty())
        writeFile(root, QStringLiteral("dmi/product_name"), productName);
    if (!osRelease.isEmpty())
        writeFile(root, QStringLiteral("etc/os-release"), osRelease);
    QDir().mkpath(sources.dmiDirectory);
    sources.hostName = [] { return QStringLiteral("workstation"); };
    sources.userFullName = [] { return QStringLiteral("Hana Sato"); };
    sources.kernelVersion = [] { return QStringLiteral("6.1.0-18-amd64"); };
    return sources;
}

// Restores the system's own identification sources when the test ends.
struct ScopedSystemInfoSources
{
    explicit ScopedSystemInfoSources(SystemInfoSources sources) { SystemInfo::setSources(std::move(sources)); }
    ~ScopedSystemInfoSources() { SystemInfo::resetSources(); }
};

// A keychain in memory for the lifetime of this object; the process's own afterwards.
struct ScopedMemoryKeychain
{
    ScopedMemoryKeychain() { Keychain::shared().setBackend(backend); }
    ~ScopedMemoryKeychain() { Keychain::shared().setBackend(previous); }
    ScopedMemoryKeychain(const ScopedMemoryKeychain &) = delete;
    ScopedMemoryKeychain &operator=(const ScopedMemoryKeychain &) = delete;

    std::shared_ptr<MemoryKeychainBackend> backend = std::make_shared<MemoryKeychainBackend>();
    std::shared_ptr<KeychainBackend> previous = Keychain::shared().backend();
};

} // namespace ferrow::test
