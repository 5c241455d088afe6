#include "SanitizerReports.h"

#include <QDir>
#include <QFile>

namespace ferrow::testing {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

QString &childReportFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void collectChildSanitizerReports(const QString &reportRoot)
{
    if (!SanitizerBuild || reportRoot.isEmpty())
        return;
    const QString folder = reportRoot + QStringLiteral("/sanitizer-reports");
    if (!QDir().mkpath(folder))
        return;
    childReportFolder() = folder;
    // This process read its own options at start and keeps reporting on its standard error;
    // only the processes it starts inherit the report files (one per process: <path>.<pid>).
    const QByteArray logPath = ":log_path=" + QFile::encodeName(folder) + "/report";
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        qputenv(name, qgetenv(name) + logPath);
}

QString childSanitizerReports()
{
    const QString &folder = childReportFolder();
    if (folder.isEmpty())
        return {};
    QString reports;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        if (text.trimmed().isEmpty())
            continue;
        reports += QStringLiteral("==== sanitizer report of a started program (%1) ====\n").arg(name);
        reports += QString::fromLocal8Bit(text);
    }
    return reports;
}

} // namespace ferrow::testing
