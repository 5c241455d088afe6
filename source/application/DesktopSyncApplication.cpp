/*
 * Finds, starts and detects the separate sync program on a Linux desktop. command() alone decides
 * which program that is, from the configured path or else from the desktop entry, and location(),
 * isRunning() and open() ask it afresh on each call, so an installation or removal shows the next
 * time. Detection compares the real file behind each process's exe link with the real file of that
 * program. Starting goes through the process launcher, whose result reaches the caller as an
 * optional error.
 */
#include "application/DesktopSyncApplication.h"

#include "core/DesktopEntry.h"
#include "core/Log.h"
#include "core/ProcessLauncher.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

FERROW_LOG_TAG("DesktopSyncApplication");

namespace ferrow {

const QString DesktopSyncApplication::DesktopEntryId = QStringLiteral("com.brindlecove.ferrow.macos.desktop");
const QString DesktopSyncApplication::ErrorDomain = QStringLiteral("ferrow.SyncApplicationErrorDomain");

namespace {

// Symbolic links are followed, and a folder does not pass although its execute bit is often set.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

DesktopSyncApplication::Configuration DesktopSyncApplication::standardConfiguration()
{
    Configuration configuration;
#ifdef FERROW_SYNC_APP_PROGRAM
    configuration.programPath = QStringLiteral(FERROW_SYNC_APP_PROGRAM);
#endif
    return configuration;
}

DesktopSyncApplication::DesktopSyncApplication(Configuration configuration, std::shared_ptr<ProcessLauncher> launcher)
    : m_configuration(std::move(configuration))
    , m_launcher(std::move(launcher))
{
}

std::optional<DesktopSyncApplication::Command> DesktopSyncApplication::commandOfDesktopEntry() const
{
    // The first entry of an id decides, also when it hides the application.
    const std::optional<QString> path = DesktopEntry::find(m_configuration.desktopEntryId, DesktopEntry::applicationFolders());
    if (!path)
        return std::nullopt;
    const QMap<QString, QString> entry = DesktopEntry::readGroup(*path);
    // A missing Type key counts as "Application"; a missing Hidden key reads as an empty string
    // and hides nothing.
    if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true")
        || entry.value(QStringLiteral("Type"), QStringLiteral("Application")) != QLatin1String("Application"))
        return std::nullopt;
    // TryExec is only a test: what it names must be an executable file, but the program to start
    // still comes from Exec.
    if (entry.contains(QStringLiteral("TryExec"))
        && !isExecutableFile(DesktopEntry::resolveProgram(entry.value(QStringLiteral("TryExec")))))
        return std::nullopt;
    const auto arguments = DesktopEntry::splitExec(entry.value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty()) {
        TLOG_WARN(QStringLiteral("%1 has no usable Exec key").arg(*path));
        return std::nullopt;
    }
    const QString program = DesktopEntry::resolveProgram(arguments->first());
    if (program.isEmpty())
        return std::nullopt;
    return Command{program, arguments->mid(1)};
}

std::optional<DesktopSyncApplication::Command> DesktopSyncApplication::command() const
{
    // A configured path is final: when it names no file the answer is none, without falling back
    // to a desktop entry.
    if (!m_configuration.programPath.isEmpty()) {
        if (!QFileInfo(m_configuration.programPath).isFile())
            return std::nullopt;
        return Command{QFileInfo(m_configuration.programPath).absoluteFilePath(), {}};
    }
    return commandOfDesktopEntry();
}

std::optional<QString> DesktopSyncApplication::location() const
{
    if (const auto found = command())
        return found->program;
    return std::nullopt;
}

bool DesktopSyncApplication::isRunning() const
{
    const auto found = command();
    if (!found)
        return false;
    // The exe links resolve to real files, so the program's path is resolved too; behind a
    // symbolic link it would otherwise not match. An empty result must end the search here,
    // because an unreadable exe link also gives an empty path and would compare as equal.
    const QString program = QFileInfo(found->program).canonicalFilePath();
    if (program.isEmpty())
        return false;
    const uid_t self = ::getuid();
    const QDir proc(m_configuration.procRoot);
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Process folders have numeric names; entries such as "self" or "sys" are passed over.
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString folder = proc.filePath(entry);
        struct stat status {};
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || status.st_uid != self)
            continue;
        // A process may end while the table is read: whatever cannot be read does not match.
        if (QFileInfo(folder + QStringLiteral("/exe")).canonicalFilePath() == program)
            return true;
    }
    return false;
}

void DesktopSyncApplication::open(const QString &location, const QStringList &arguments,
                                  std::function<void(const std::optional<Error> &)> completion)
{
    ProcessRequest request;
    request.program = location;
    const auto found = command();
    // The entry's own arguments count only while `location` is still the program found now. They
    // go first: "--tray" from the entry and "--open" from the caller give "--tray --open".
    if (found && found->program == location)
        request.arguments = found->arguments;
    request.arguments << arguments;
    request.captureOutput = false;
    // It keeps running after this program ends.
    request.detached = true;
    // The callback holds copies of the location and the completion, not this object, so it does
    // not depend on this object's lifetime.
    auto launcher = m_launcher ? m_launcher : ProcessLauncher::shared();
    launcher->start(request, [location, completion](const ProcessResult &result) {
        if (!completion)
            return;
        if (!result.error) {
            completion(std::nullopt);
            return;
        }
        TLOG_ERROR(QStringLiteral("cannot start %1: %2").arg(location, result.error->localizedDescription()));
        completion(Error(ErrorDomain, 1,
                         {{Error::LocalizedDescriptionKey, QStringLiteral("The sync application could not be started.")},
                          {Error::LocalizedFailureReasonKey, result.error->localizedDescription()},
                          {Error::UnderlyingErrorKey, QVariant::fromValue(*result.error)}}));
    });
}

bool MCSIsSyncAppRunning()
{
    return DesktopSyncApplication().isRunning();
}

} // namespace ferrow
