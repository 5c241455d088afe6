/*
 * Builds the folder and file paths the programs use from environment variables, Qt's standard
 * locations and the /proc link of the running executable. The config, data, state and cache roots
 * share one helper that takes an absolute variable or falls back under the home folder, and the
 * per-program paths are joined onto those roots. The lookups keep no results, so a changed
 * variable shows at the next call. They only compose strings, except groupContainer(), which also
 * creates its folder through ensureDirectory().
 */
#include "Paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ferrow {

namespace {

// With XDG_CACHE_HOME set to "/tmp/c/" the answer is "/tmp/c"; with it unset and HOME at "/home/u"
// it is "/home/u/.cache". cleanPath() drops the trailing slash, so callers can append "/" and a
// name.
QString xdgDirectory(const char *variable, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The base-directory rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(Paths::homeDirectory() + QLatin1Char('/') + fallbackUnderHome);
}

} // namespace

const char *const Paths::DataDirectoryVariable = "FERROW_DATA_DIR";

QString Paths::homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home);
    return QDir::homePath();
}

QString Paths::downloadsDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
        return QDir::cleanPath(folder);
    return homeDirectory() + QStringLiteral("/Downloads");
}

QString Paths::configHome()
{
    return xdgDirectory("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString Paths::dataHome()
{
    return xdgDirectory("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString Paths::stateHome()
{
    return xdgDirectory("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString Paths::cacheHome()
{
    return xdgDirectory("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString Paths::runtimeDirectory()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // Only composed, neither created nor checked: "/run/user/1000" for uid 1000.
    return QStringLiteral("/run/user/%1").arg(::getuid());
}

QString Paths::logsDirectory(const QString &program)
{
    return stateHome() + QLatin1Char('/') + program + QStringLiteral("/Logs");
}

QString Paths::cachesDirectory(const QString &program)
{
    return cacheHome() + QLatin1Char('/') + program;
}

QString Paths::configDirectory(const QString &program)
{
    return configHome() + QLatin1Char('/') + program;
}

QString Paths::userDefaultsFile(const QString &domain)
{
    return configHome() + QLatin1Char('/') + domain + QStringLiteral(".ini");
}

QString Paths::groupContainer(const QString &groupIdentifier)
{
    static const QString prefix = QStringLiteral("group.");
    if (!groupIdentifier.startsWith(prefix))
        return {};
    // "group.notes" leaves "notes". The check that follows refuses "group..." (which leaves "..")
    // and "group.a/b", so the container is always a direct child of dataHome().
    const QString name = groupIdentifier.mid(prefix.size());
    if (!isPlainFileName(name))
        return {};
    const QString path = dataHome() + QLatin1Char('/') + name;
    if (!ensureDirectory(path))
        return {};
    return path;
}

QString Paths::volumesDirectory()
{
    return runtimeDirectory() + QStringLiteral("/gvfs");
}

QString Paths::singleInstanceSocket(const QString &program)
{
    return singleInstanceSocket(program, runtimeDirectory());
}

QString Paths::singleInstanceSocket(const QString &program, const QString &runtimeDirectory)
{
    return runtimeDirectory + QStringLiteral("/%1-%2.socket").arg(program).arg(::getuid());
}

QString Paths::executableDirectory()
{
    // The kernel's link names the executable itself, not a symbolic link that started it, so a
    // program linked from elsewhere still finds the files installed with it. Read directly
    // rather than through QCoreApplication so that it works before one exists.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // Empty when the link cannot be read, for instance where /proc is not mounted; dataDirectory()
    // and dataFile() pass that emptiness on.
    if (executable.isEmpty())
        return {};
    return QFileInfo(executable).absolutePath();
}

QString Paths::dataDirectory()
{
    const QString overridden = qEnvironmentVariable(DataDirectoryVariable);
    if (!overridden.isEmpty() && QDir::isAbsolutePath(overridden))
        return QDir::cleanPath(overridden);
    const QString programs = executableDirectory();
    if (programs.isEmpty())
        return {};
    // cleanPath() folds the "..": "/opt/f/bin" becomes "/opt/f/share/ferrow".
    return QDir::cleanPath(programs + QStringLiteral("/../share/ferrow"));
}

QString Paths::dataFile(const QString &relativePath)
{
    const QString directory = dataDirectory();
    // Without this check an unknown data folder would turn "keys/a" into "/keys/a", a path at the
    // root.
    if (directory.isEmpty())
        return {};
    return directory + QLatin1Char('/') + relativePath;
}

bool Paths::ensureDirectory(const QString &path, QFileDevice::Permissions permissions)
{
    // A folder that is already there counts as success and keeps the mode it has; `permissions`
    // apply only to one made here.
    QDir dir(path);
    if (dir.exists())
        return true;
    // Missing parents are made user-only, as the base-directory rules ask of the XDG folders
    // themselves; each is created with its final mode so that it is never more open.
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    // The recursive call omits `permissions`, so parents get the 0700 default. For "/a/b/c" with
    // only "/a" present, it makes "/a/b" first and then "c". The root is its own parent, which
    // ends the recursion.
    if (parent != QDir::cleanPath(path) && !QDir(parent).exists() && !ensureDirectory(parent))
        return false;
    // mkdir() also fails when another process made the folder since the first check; looking again
    // turns that into success.
    return QDir().mkdir(path, permissions) || dir.exists();
}

bool Paths::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString Paths::lastComponent(const QString &path)
{
    // For "/x/y/" `end` drops from 5 to 4, the slash before it is at 2, and mid(3, 1) gives "y".
    // Without a slash lastIndexOf() answers -1, so `start` is 0.
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype start = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    return path.mid(start, end - start);
}

} // namespace ferrow
