#include "LogFiles.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ferrow::log {

LogFiles::LogFiles(QString folder, QString baseName)
    : m_folder(std::move(folder))
    , m_baseName(std::move(baseName))
{
}

void LogFiles::setMaximumNumberOfLogFiles(int count)
{
    m_maximumNumberOfLogFiles = std::max(0, count);
}

QString LogFiles::baseFilePath() const
{
    return QDir(m_folder).filePath(m_baseName + QStringLiteral(".log"));
}

QString LogFiles::filePath(QDate date) const
{
    return QDir(m_folder).filePath(m_baseName + QLatin1Char('_') + date.toString(QStringLiteral("yyyy-MM-dd"))
                                   + QStringLiteral(".log"));
}

QStringList LogFiles::sortedLogFilePaths() const
{
    const QRegularExpression pattern(QStringLiteral("^%1_\\d{4}-\\d{2}-\\d{2}\\.log$")
                                         .arg(QRegularExpression::escape(m_baseName)));
    QStringList names;
    const QStringList entries = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : entries) {
        if (pattern.match(name).hasMatch())
            names << name;
    }
    // The date is the only part that differs and sorts as text.
    std::sort(names.begin(), names.end(), std::greater<>());
    QStringList paths;
    for (const QString &name : std::as_const(names))
        paths << QDir(m_folder).filePath(name);
    return paths;
}

QStringList LogFiles::deleteOldLogFiles(const QString &current) const
{
    QStringList deleted;
    if (m_maximumNumberOfLogFiles <= 0)
        return deleted;
    const QString currentPath = current.isEmpty() ? QString() : QFileInfo(current).absoluteFilePath();
    const QStringList paths = sortedLogFilePaths();
    int kept = currentPath.isEmpty() || !QFileInfo::exists(currentPath) ? 0 : 1;
    for (const QString &path : paths) {
        if (!currentPath.isEmpty() && QFileInfo(path).absoluteFilePath() == currentPath)
            continue;
        if (kept < m_maximumNumberOfLogFiles) {
            ++kept;
            continue;
        }
        if (QFile::remove(path))
            deleted << path;
    }
    return deleted;
}

QString defaultLogFolder(const QString &programName)
{
    return Paths::logsDirectory(programName) + QLatin1Char('/');
}

} // namespace ferrow::log
