#include "bridge/FinderSyncPluginController.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"

#include <QFileInfo>

FERROW_LOG_TAG("FinderSyncPluginController");

namespace ferrow {

const QString ExtensionProgramInstaller::ProgramName = QStringLiteral("FerrowFinderSync");

ExtensionProgramInstaller::ExtensionProgramInstaller(QString program, std::shared_ptr<ProcessLauncher> launcher)
    : m_program(std::move(program))
    , m_launcher(std::move(launcher))
{
}

std::optional<FinderExtensionInstaller::Result> ExtensionProgramInstaller::run(bool install)
{
    const QString program =
        m_program.isEmpty() ? Paths::executableDirectory() + QLatin1Char('/') + ProgramName : m_program;
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return std::nullopt;
    ProcessRequest request;
    request.program = program;
    request.arguments = {install ? QStringLiteral("install") : QStringLiteral("uninstall")};
    const auto launcher = m_launcher ? m_launcher : ProcessLauncher::shared();
    const ProcessResult result = launcher->run(request, std::chrono::seconds(30));
    Result outcome;
    outcome.status = result.error || result.crashed ? -1 : result.exitCode;
    outcome.output = QString::fromUtf8(result.standardOutput).trimmed();
    if (result.error)
        outcome.output = result.error->localizedDescription();
    return outcome;
}

QString FinderSyncPluginController::rawValue(Election election)
{
    return election == Election::use ? QStringLiteral("use") : QStringLiteral("ignore");
}

FinderSyncPluginController::FinderSyncPluginController(std::shared_ptr<FinderExtensionInstaller> installer)
    : m_installer(installer ? std::move(installer) : std::make_shared<ExtensionProgramInstaller>())
{
}

bool FinderSyncPluginController::runPluginkitCommand(Election election)
{
    const QString name = rawValue(election);
    TLOG_INFO(QStringLiteral("run \"%1 %2\"").arg(name, bundleID));
    const std::optional<FinderExtensionInstaller::Result> result = m_installer->run(election == Election::use);
    if (!result) {
        TLOG_INFO(QStringLiteral("\"%1\": no file-manager extension to install").arg(name));
        return true;
    }
    if (!result->output.isEmpty())
        LOG_INFO(QStringLiteral("[FinderSyncController] result: ") + result->output);
    if (result->status == 0) {
        TLOG_INFO(QStringLiteral("\"%1\" is succeeded.").arg(name));
        return true;
    }
    TLOG_ERROR(QStringLiteral("\"%1\" is failed. terminated status: %2").arg(name).arg(result->status));
    return false;
}

} // namespace ferrow
