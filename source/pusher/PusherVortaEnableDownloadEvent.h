#pragma once

#include "model/JSONDecodeError.h"

#include "core/NotificationCenter.h"

#include <QJsonValue>
#include <QString>

namespace ferrow {

// "vorta/enable_download": an item asked for through the large-file transfer has reached the
// large-file side and may be fetched.
struct PusherVortaEnableDownloadEvent
{
    QString action;       // "action"
    qint64 accountID = 0; // "account_id"
    QString ferrowItemID; // "jid"
    QString error;        // "error"

    // Every key is required with its exact JSON kind (texts, and a whole number in range for
    // "account_id"); null counts as missing; other keys are ignored.
    static JSONDecoded<PusherVortaEnableDownloadEvent> decode(const QJsonValue &json);

    // "com.brindlecove.Ferrow.VortaEnableDownload" with no object and the user info "action",
    // "accountID" and "itemID".
    Notification notification() const;
    QString description() const;

    friend bool operator==(const PusherVortaEnableDownloadEvent &, const PusherVortaEnableDownloadEvent &) = default;
};

} // namespace ferrow
