#include "LoginItems.h"

#include "DesktopEntry.h"
#include "Log.h"
#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

#include <sys/stat.h>

FERROW_LOG_TAG("LoginItems");

namespace ferrow {

namespace {
std::mutex g_sharedLoginItemsMutex;
std::shared_ptr<LoginItems> g_sharedLoginItems;

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A desktop entry's "string" value: backslashes doubled (the quoting of Exec comes first).
QString escapeStringValue(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return escaped;
}

} // namespace

std::shared_ptr<LoginItems> LoginItems::shared()
{
    std::lock_guard lock(g_sharedLoginItemsMutex);
    if (!g_sharedLoginItems)
        g_sharedLoginItems = std::make_shared<XdgAutostartLoginItems>();
    return g_sharedLoginItems;
}

void LoginItems::setShared(std::shared_ptr<LoginItems> items)
{
    std::lock_guard lock(g_sharedLoginItemsMutex);
    g_sharedLoginItems = std::move(items);
}

QString XdgAutostartLoginItems::autostartDirectory()
{
    return Paths::configHome() + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItems::entryPath(const QString &identifier)
{
    if (!Paths::isPlainFileName(identifier) || hasControlCharacter(identifier))
        return QString();
    return autostartDirectory() + QLatin1Char('/') + identifier + QStringLiteral(".desktop");
}

QString XdgAutostartLoginItems::execArgument(const QString &path)
{
    if (path.isEmpty() || hasControlCharacter(path))
        return QString();
    QString quoted;
    quoted.reserve(path.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // "%" starts a field code anywhere in Exec, quoted or not.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapeStringValue(quoted);
}

bool XdgAutostartLoginItems::enable(const QString &identifier, const QString &name, const QString &executable)
{
    const QString path = entryPath(identifier);
    const QString exec = execArgument(QFileInfo(executable).absoluteFilePath());
    if (path.isEmpty() || exec.isEmpty() || executable.isEmpty()) {
        TLOG_ERROR(QStringLiteral("cannot register \"%1\" for \"%2\"").arg(identifier, executable));
        return false;
    }
    if (!Paths::ensureDirectory(autostartDirectory())) {
        TLOG_ERROR(QStringLiteral("cannot make %1").arg(autostartDirectory()));
        return false;
    }
    QString displayName = hasControlCharacter(name) || name.isEmpty() ? identifier : name;
    // TryExec: once the program is uninstalled, the session passes over the entry left behind
    // in the user's folder instead of failing to start it at every login.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "TryExec=%3\n"
                                        "Terminal=false\n"
                                        "NoDisplay=true\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeStringValue(displayName), exec,
                                  escapeStringValue(QFileInfo(executable).absoluteFilePath()));
    // The session reads it as this user: nobody else needs to.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0
        || file.write(text.toUtf8()) < 0 || !file.commit()) {
        TLOG_ERROR(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool XdgAutostartLoginItems::disable(const QString &identifier)
{
    const QString path = entryPath(identifier);
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.remove()) {
        TLOG_ERROR(QStringLiteral("cannot remove %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool XdgAutostartLoginItems::isEnabled(const QString &identifier) const
{
    const QString path = entryPath(identifier);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const QMap<QString, QString> entry = DesktopEntry::readGroup(path);
    return entry.value(QStringLiteral("Type")) == QStringLiteral("Application")
        && entry.value(QStringLiteral("Hidden")) != QStringLiteral("true")
        && entry.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false");
}

} // namespace ferrow
