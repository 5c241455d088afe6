#pragma once

#include "application/AppServices.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;

// The separate sync application as Linux knows it: an installed program found through its
// desktop entry ("com.brindlecove.ferrow.macos.desktop" in the XDG application folders) or at a
// configured path, started through the process launcher (detached: it outlives this program),
// and seen running when a process of this user runs that program.
class DesktopSyncApplication : public SyncApplication
{
public:
    static const QString DesktopEntryId; // "com.brindlecove.ferrow.macos.desktop"
    static const QString ErrorDomain;    // "ferrow.SyncApplicationErrorDomain"

    struct Configuration
    {
        QString desktopEntryId = DesktopEntryId;
        // When set, this program is the sync application and no desktop entry is looked up.
        QString programPath;
        QString procRoot = QStringLiteral("/proc");
    };

    // The program's own: the build's FERROW_SYNC_APP_PROGRAM when it names one, else the
    // desktop entry.
    static Configuration standardConfiguration();

    explicit DesktopSyncApplication(Configuration configuration = standardConfiguration(),
                                    std::shared_ptr<ProcessLauncher> launcher = nullptr);

    bool isRunning() const override;
    // The program's absolute path; none when it is not installed.
    std::optional<QString> location() const override;
    // Starts the program at `location` with the desktop entry's own arguments (when it came from
    // one) followed by `arguments`.
    void open(const QString &location, const QStringList &arguments,
              std::function<void(const std::optional<Error> &)> completion) override;
    bool isSupported() const override { return true; }

private:
    struct Command
    {
        QString program; // absolute
        QStringList arguments;
    };
    std::optional<Command> command() const;
    std::optional<Command> commandOfDesktopEntry() const;

    Configuration m_configuration;
    std::shared_ptr<ProcessLauncher> m_launcher;
};

// Whether the separate sync application runs: a process of this user whose program is the
// one the standard configuration names (DesktopSyncApplication::isRunning()); a process that
// only bears its name does not count.
bool MCSIsSyncAppRunning();

} // namespace ferrow
