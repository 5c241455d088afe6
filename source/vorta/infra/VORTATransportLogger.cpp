#include "vorta/infra/VORTATransportLogger.h"

#include "core/Paths.h"

#include <QDir>

namespace ferrow {

QString VORTATransportLogger::folder()
{
    return QDir(Paths::logsDirectory(QStringLiteral("FerrowOSX"))).filePath(QStringLiteral("VORTA"));
}

QString VORTATransportLogger::fileName(const QDateTime &moment)
{
    // Digits only, whatever the locale: the local date of the moment.
    return QStringLiteral("vorta_transport_") + moment.toLocalTime().date().toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".jsonl");
}

std::shared_ptr<LogFileBackend> VORTATransportLogger::makeBackend()
{
    return makeBackend(folder(), QDateTime::currentDateTime());
}

std::shared_ptr<LogFileBackend> VORTATransportLogger::makeBackend(const QString &folder, const QDateTime &moment)
{
    auto backend = std::make_shared<LogFileBackend>(QDir(folder).filePath(fileName(moment)));
    return backend->isOpen() ? backend : nullptr;
}

} // namespace ferrow
