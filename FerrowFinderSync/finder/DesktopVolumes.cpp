#include "finder/DesktopVolumes.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>

namespace ferrow {

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes of a path as "\ooo".
QString unescapeOctal(const QByteArray &field)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(field[i]);
    }
    return QString::fromUtf8(bytes);
}

bool isHidden(const QString &path)
{
    return path.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.'));
}

} // namespace

QStringList DesktopVolumes::mountPoints(const QByteArray &mountInfo)
{
    static const QStringList roots{QStringLiteral("/media/"), QStringLiteral("/run/media/"), QStringLiteral("/mnt/")};
    QStringList points;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QString point = unescapeOctal(fields[4]);
        const bool visible = std::any_of(roots.begin(), roots.end(), [&](const QString &root) { return point.startsWith(root); });
        if (visible && !isHidden(point) && !points.contains(point))
            points.append(point);
    }
    return points;
}

QStringList DesktopVolumes::mountedVolumePaths()
{
    QStringList paths;
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (mountInfo.open(QIODevice::ReadOnly))
        paths = mountPoints(mountInfo.readAll());
    const QDir fuseRoot(Paths::volumesDirectory());
    for (const QString &name : fuseRoot.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        paths.append(fuseRoot.filePath(name));
    return paths;
}

} // namespace ferrow
