#include "vorta/infra/VORTACleanupDownloadingDataJob.h"

namespace ferrow {

QMap<QString, QString> VORTACleanupDownloadingDataJob::job() const
{
    return {{QStringLiteral("act"), act}, {QStringLiteral("sid"), sid}, {QStringLiteral("path"), path},
            {QStringLiteral("user"), user}};
}

} // namespace ferrow
