#include "vorta/infra/VORTAMoveToTambleJob.h"

#include "vorta/model/VORTAContext.h"

#include <QFileInfo>

namespace ferrow {

VORTAMoveToTambleJob::VORTAMoveToTambleJob(const QString &fileID, const VORTAContext &context)
    : sid(fileID)
    , jid(context.targetItemID())
    , name(QFileInfo(context.selectedURL().toLocalFile()).fileName())
{
}

QMap<QString, QString> VORTAMoveToTambleJob::job() const
{
    return {{QStringLiteral("act"), act}, {QStringLiteral("sid"), sid}, {QStringLiteral("jid"), jid},
            {QStringLiteral("name"), name}};
}

} // namespace ferrow
