#pragma once

#include "vorta/model/VORTAContext.h"
#include "vorta/request/VORTATransportInfo.h"

#include "core/UserNotifications.h"

namespace ferrow {

enum class VORTANotificationResult { succeeded, failed, failedToResume, cancelled };

// The notices that tell the user how a large-file transfer ended. Titles come from the keys
// "vorta.notify.<download|upload>.<result>" (the key itself when the table lacks it); the notice
// has no identifier, sound or action.
struct VORTANotificationFactory
{
    // The informative text is the context's file: the file name of an upload, the path name of
    // a download.
    static UserNotification makeNotification(VORTANotificationResult result, const VORTAContext &context);
    // The informative text is the record's path.
    static UserNotification makeNotification(VORTANotificationResult result, const VORTAContext &context,
                                             const VORTATransportInfo &transportInfo);
    // A download known only by its name: one an earlier run left unfinished.
    static UserNotification makeDownloadNotification(VORTANotificationResult result, const QString &name);

    // "vorta.notify.upload.succeeded", …
    static QString titleKey(VORTAURL::ActionType direction, VORTANotificationResult result);
};

} // namespace ferrow
