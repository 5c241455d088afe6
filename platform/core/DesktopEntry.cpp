#include "DesktopEntry.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace ferrow {

QStringList DesktopEntry::applicationFolders()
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

std::optional<QString> DesktopEntry::find(const QString &id, const QStringList &folders)
{
    if (!Paths::isPlainFileName(id))
        return std::nullopt;
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + id;
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

QMap<QString, QString> DesktopEntry::readGroup(const QString &path)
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

std::optional<QStringList> DesktopEntry::splitExec(const QString &exec)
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

QString DesktopEntry::resolveProgram(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return QDir::isAbsolutePath(program) ? program : QString();
    return QStandardPaths::findExecutable(program);
}

} // namespace ferrow
