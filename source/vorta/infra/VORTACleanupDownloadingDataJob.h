#pragma once

#include <QMap>
#include <QString>

namespace ferrow {

// After a download: remove the copy the service staged on the large-file side.
struct VORTACleanupDownloadingDataJob
{
    QString act = QStringLiteral("remove");
    QString sid;  // the gateway's identifier of the downloaded file
    QString path; // the staged copy's large-file path
    QString user; // the large-file account's user name

    QMap<QString, QString> job() const;
};

} // namespace ferrow
