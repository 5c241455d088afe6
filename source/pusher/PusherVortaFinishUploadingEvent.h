#pragma once

#include "model/JSONDecodeError.h"

#include <QJsonValue>
#include <QString>
#include <QVariantMap>

namespace ferrow {

// "vorta/finish_uploading": the service has received a large-file upload.
struct PusherVortaFinishUploadingEvent
{
    QString action;       // "action"
    qint64 accountID = 0; // "account_id"
    QString filename;     // "file_name"
    QString vortaFileID;  // "sid"
    QString error;        // "error"

    // Every key is required with its exact JSON kind (texts, and a whole number in range for
    // "account_id"); null counts as missing; other keys are ignored.
    static JSONDecoded<PusherVortaFinishUploadingEvent> decode(const QJsonValue &json);

    // The user info of "com.brindlecove.Ferrow.VortaFinishUploading": "action", "accountID",
    // "filename" and "vortaFileID".
    QVariantMap userInfo() const;
    QString description() const;

    friend bool operator==(const PusherVortaFinishUploadingEvent &, const PusherVortaFinishUploadingEvent &) = default;
};

} // namespace ferrow
