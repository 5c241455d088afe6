#include "PathUtility.h"

#include <QFileInfo>
#include <QStringList>

namespace ferrow {

QString PathUtility::remainderInNFC(const QString &path)
{
    // Empty components ("a//b", a trailing "/") are no components, as in any path splitting.
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!components.isEmpty())
        components.removeFirst();
    // Mounted names arrive decomposed; the service stores composed names.
    return components.join(QLatin1Char('/')).normalized(QString::NormalizationForm_C);
}

QString PathUtility::homeRemotePath(const QString &path)
{
    return QLatin1Char('/') + remainderInNFC(path);
}

QString PathUtility::volumeRemotePath(const QString &name, bool own, const QString &path)
{
    QString result = QStringLiteral("/");
    if (!own)
        result += QLatin1Char('.');
    return result + name + QLatin1Char('/') + remainderInNFC(path) + QLatin1Char('/');
}

bool PathUtility::isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

} // namespace ferrow
