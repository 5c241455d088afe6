#pragma once

#include <QString>
#include <QMap>

namespace ferrow {

class VORTAContext;

// After an upload: move the transported file into the chosen storage folder.
struct VORTAMoveToTambleJob
{
    QString act = QStringLiteral("move_to_tamble");
    QString sid;  // the gateway's identifier of the uploaded file
    QString jid;  // the destination folder
    QString name; // the local file's bare name

    VORTAMoveToTambleJob(const QString &fileID, const VORTAContext &context);

    QMap<QString, QString> job() const;
};

} // namespace ferrow
