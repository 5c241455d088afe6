/*
 * Answers the host application's questions about one domain's extension. Transfers are read from
 * the extension, if it still exists, and filtered by the name of their action. The log export does
 * not need the extension: it flushes the loggers, joins the log files in memory and writes the
 * result to the group's container, logging each failure before returning it.
 */
#include "ExtensionServiceSource.h"

#include "common/SharedContainer.h"
#include "extension/Extension.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecureFile.h"

#include <QDir>
#include <QFile>

namespace ferrow::provider {

const QString ExtensionServiceSource::ErrorDomain = QStringLiteral("com.brindlecove.ferrow.macos.fileprovider.service");

ExtensionServiceSource::ExtensionServiceSource(std::weak_ptr<Extension> extension)
    : m_extension(std::move(extension))
{
}

// The switch has no default, so compilers can warn when a new action lacks a name; a value outside
// the enumerators still ends as "unknown".
QString ExtensionServiceSource::actionName(common::KVTEventActionType action)
{
    using common::KVTEventActionType;
    switch (action) {
    case KVTEventActionType::copy: return QStringLiteral("copy");
    case KVTEventActionType::create: return QStringLiteral("create");
    case KVTEventActionType::modify: return QStringLiteral("modify");
    case KVTEventActionType::move: return QStringLiteral("move");
    case KVTEventActionType::rename: return QStringLiteral("rename");
    case KVTEventActionType::restore: return QStringLiteral("restore");
    case KVTEventActionType::trash: return QStringLiteral("trash");
    case KVTEventActionType::unknown: break;
    }
    return QStringLiteral("unknown");
}

std::vector<common::Transfer> ExtensionServiceSource::currentTransfers(const QString &, const QString &action) const
{
    std::vector<common::Transfer> matching;
    // The locked pointer keeps the extension alive while its list is copied and filtered.
    const auto extension = m_extension.lock();
    if (!extension)
        return matching;
    for (const common::Transfer &transfer : extension->transfers()) {
        if (actionName(transfer.action) == action)
            matching.push_back(transfer);
    }
    return matching;
}

fileprovider::Result<QString> ExtensionServiceSource::exportLog() const
{
    LOG_DEBUG(m_logger(QStringLiteral("👺 exportLog()")));
    const QString container = Paths::groupContainer(common::SharedContainer::appGroupIdentifier);
    if (container.isEmpty()) {
        LOG_ERROR(m_logger(QStringLiteral("exportLog() Could not get container url")));
        const Error error(ErrorDomain, NoContainer, {{Error::LocalizedDescriptionKey, QStringLiteral("The application group's container is not available.")}});
        LOG_ERROR(m_logger(QStringLiteral("exportLog() %1").arg(error.localizedDescription())));
        return error;
    }

    // Flushed before reading, so that lines still buffered by the loggers reach the files and the
    // export.
    log::flushAll();
    // The daily files in the order they were written (their names carry the date).
    QByteArray text;
    const QDir logs(Paths::logsDirectory(QStringLiteral("FerrowFileProvider")));
    for (const QString &name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        // A file that cannot be opened is left out and the export goes on; with no files at all,
        // an empty export is written.
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    const QString path = container + QLatin1Char('/') + common::SharedContainer::exportLogFilename;
    // The write returns an error only on failure; its description is passed on under this
    // service's own domain and code.
    if (const auto failure = SecureFile::write(path, text)) {
        const Error error(ErrorDomain, ExportFailed, {{Error::LocalizedDescriptionKey, failure->localizedDescription()}});
        LOG_ERROR(m_logger(QStringLiteral("exportLog() %1").arg(error.localizedDescription())));
        return error;
    }
    LOG_INFO(m_logger(QStringLiteral("exportLog() Completed")));
    return path;
}

} // namespace ferrow::provider
