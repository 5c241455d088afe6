#include "downloader/model/job/DownloadServices.h"

#include "FerrowRestClient.h"
#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FERROW_LOG_TAG("DownloadServices");

namespace ferrow {

kvt::FerrowRestClient &DownloadServices::client() const
{
    return restClient ? *restClient : kvt::FerrowRestClient::shared();
}

kvt::KVTRestClient &DownloadServices::api() const
{
    return apiClient ? *apiClient : kvt::KVTRestClient::sharedClient();
}

std::shared_ptr<Clock> DownloadServices::clockOrShared() const
{
    return clock ? clock : Clock::shared();
}

QString DownloadServices::partialFolder() const
{
    return partialFilesFolder.isEmpty() ? defaultPartialFilesFolder() : partialFilesFolder;
}

DownloadServices &DownloadServices::shared()
{
    static DownloadServices services;
    return services;
}

QString DownloadServices::defaultPartialFilesFolder()
{
    return Paths::cachesDirectory(QStringLiteral("FerrowOSX")) + QStringLiteral("/downloads");
}

void DownloadServices::emptyPartialFilesFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        // Not ours to follow: put a real folder in its place.
        QFile::remove(folder);
    }
    if (QFileInfo(folder).isDir()) {
        const QDir dir(folder);
        const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                      : QFile::remove(entry.filePath());
            if (!removed)
                TLOG_WARN(QStringLiteral("cannot remove %1").arg(entry.fileName()));
        }
    }
    if (!Paths::ensureDirectory(folder))
        TLOG_WARN(QStringLiteral("cannot make the folder of unfinished downloads"));
}

} // namespace ferrow
