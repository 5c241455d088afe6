#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace ferrow {

class ProcessLauncher;

// Installs or removes the file-manager extension's entries (the action files of the file
// managers), as the desktop's plug-in registry would switch an extension on or off.
class FinderExtensionInstaller
{
public:
    struct Result
    {
        int status = 0;  // 0: done
        QString output;  // what the installer said
    };
    virtual ~FinderExtensionInstaller() = default;
    // `install` false removes. None when there is no extension to install.
    virtual std::optional<Result> run(bool install) = 0;
};

// The extension program beside this one ("FerrowFinderSync install" / "uninstall").
class ExtensionProgramInstaller : public FinderExtensionInstaller
{
public:
    static const QString ProgramName; // "FerrowFinderSync"

    // `program` empty: ProgramName in this program's folder.
    explicit ExtensionProgramInstaller(QString program = QString(), std::shared_ptr<ProcessLauncher> launcher = nullptr);
    std::optional<Result> run(bool install) override;

private:
    QString m_program;
    std::shared_ptr<ProcessLauncher> m_launcher;
};

// Switches the file-manager extension on (use) or off (ignore) through the installer. An
// extension that is not there to install counts as switched on or off.
class FinderSyncPluginController
{
public:
    enum class Election { use, ignore };
    // "use", "ignore".
    static QString rawValue(Election election);

    explicit FinderSyncPluginController(std::shared_ptr<FinderExtensionInstaller> installer = nullptr);

    // The extension's identifier.
    const QString bundleID = QStringLiteral("com.brindlecove.FerrowOSX.FinderSync");

    // True when the installer finished with status 0, or had nothing to install.
    bool runPluginkitCommand(Election election);
    // Switches the extension off (before an update replaces the program).
    bool disble() { return runPluginkitCommand(Election::ignore); }

private:
    std::shared_ptr<FinderExtensionInstaller> m_installer;
};

} // namespace ferrow
