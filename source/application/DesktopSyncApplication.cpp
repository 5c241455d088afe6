#include "application/DesktopSyncApplication.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

FERROW_LOG_TAG("DesktopSyncApplication");

namespace ferrow {

const QString DesktopSyncApplication::DesktopEntryId = QStringLiteral("com.brindlecove.ferrow.macos.desktop");
const QString DesktopSyncApplication::ErrorDomain = QStringLiteral("ferrow.SyncApplicationErrorDomain");

namespace {

// The application folders of the base-directory rules, most important first.
QStringList applicationFolders()
{
    QStringList folders{Paths::dataHome() + QStringLiteral("/applications")};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            folders << QDir::cleanPath(dir) + QStringLiteral("/applications");
    }
    return folders;
}

// The keys of the "[Desktop Entry]" group, their string values unescaped (\s \n \t \r \\).
QMap<QString, QString> desktopEntryGroup(const QString &path)
{
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (keys.contains(key))
            continue;
        const QString value = line.mid(equals + 1).trimmed();
        QString unescaped;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c != QLatin1Char('\\') || i + 1 == value.size()) {
                unescaped += c;
                continue;
            }
            const QChar next = value.at(++i);
            switch (next.unicode()) {
            case 's': unescaped += QLatin1Char(' '); break;
            case 'n': unescaped += QLatin1Char('\n'); break;
            case 't': unescaped += QLatin1Char('\t'); break;
            case 'r': unescaped += QLatin1Char('\r'); break;
            case '\\': unescaped += QLatin1Char('\\'); break;
            default: unescaped += QLatin1Char('\\') + next; break;
            }
        }
        keys.insert(key, unescaped);
    }
    return keys;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A program named by a desktop entry: absolute, or looked up in PATH.
QString resolveProgram(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return QDir::isAbsolutePath(program) ? program : QString();
    return QStandardPaths::findExecutable(program);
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

std::optional<QStringList> DesktopSyncApplication::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // Field codes stand for files, URLs, the icon, the name or the entry's own path, of
            // which this start has none; "%%" is a percent sign.
            const QChar code = exec.at(++i);
            if (code == QLatin1Char('%'))
                current += code;
            else if (!QStringLiteral("fFuUdDnNickvm").contains(code))
                return std::nullopt;
            else if (current.isEmpty() && (i + 1 == exec.size() || exec.at(i + 1) == QLatin1Char(' ')))
                inArgument = false; // the code was the whole argument: it goes
        } else {
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments << current;
    return arguments;
}

std::optional<DesktopSyncApplication::Command> DesktopSyncApplication::commandOfDesktopEntry() const
{
    if (!Paths::isPlainFileName(m_configuration.desktopEntryId))
        return std::nullopt;
    for (const QString &folder : applicationFolders()) {
        const QString path = folder + QLatin1Char('/') + m_configuration.desktopEntryId;
        if (!QFileInfo(path).isFile())
            continue;
        // The first entry of an id decides, also when it hides the application.
        const QMap<QString, QString> entry = desktopEntryGroup(path);
        if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true")
            || entry.value(QStringLiteral("Type"), QStringLiteral("Application")) != QLatin1String("Application"))
            return std::nullopt;
        if (entry.contains(QStringLiteral("TryExec")) && !isExecutableFile(resolveProgram(entry.value(QStringLiteral("TryExec")))))
            return std::nullopt;
        const auto arguments = splitExec(entry.value(QStringLiteral("Exec")));
        if (!arguments || arguments->isEmpty()) {
            TLOG_WARN(QStringLiteral("%1 has no usable Exec key").arg(path));
            return std::nullopt;
        }
        const QString program = resolveProgram(arguments->first());
        if (program.isEmpty())
            return std::nullopt;
        return Command{program, arguments->mid(1)};
    }
    return std::nullopt;
}

std::optional<DesktopSyncApplication::Command> DesktopSyncApplication::command() const
{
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
    const QString program = QFileInfo(found->program).canonicalFilePath();
    if (program.isEmpty())
        return false;
    const uid_t self = ::getuid();
    const QDir proc(m_configuration.procRoot);
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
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
    if (found && found->program == location)
        request.arguments = found->arguments;
    request.arguments << arguments;
    request.captureOutput = false;
    // It keeps running after this program ends.
    request.detached = true;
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
