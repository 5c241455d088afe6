#pragma once

#include <QString>

// Names of the in-process notifications through which the program's parts signal one another
// (posted on the program's default notification center). Each name is made once, on first use.
namespace ferrow::AppNotification {

#define FERROW_NOTIFICATION_NAME(function, text)            \
    inline const QString &function()                       \
    {                                                      \
        static const QString name = QStringLiteral(text);  \
        return name;                                       \
    }

// Reachability of the service host changed (posted by the reachability service).
FERROW_NOTIFICATION_NAME(reachabilityChangedReachable, "com.brindlecove.Ferrow.ReachabilityChangedReachable")
FERROW_NOTIFICATION_NAME(reachabilityChangedUnreachable, "com.brindlecove.Ferrow.ReachabilityChangedUnreachable")
// Large-file push events; user info as the push payloads carry them.
FERROW_NOTIFICATION_NAME(vortaEnableDownload, "com.brindlecove.Ferrow.VortaEnableDownload")
FERROW_NOTIFICATION_NAME(vortaFinishUploading, "com.brindlecove.Ferrow.VortaFinishUploading")
// A newer gateway release exists; user info "info".
FERROW_NOTIFICATION_NAME(vortaSdkNewRelease, "com.brindlecove.Ferrow.VORTASDKNewRelease")
// The preferences' check-for-updates button.
FERROW_NOTIFICATION_NAME(checkForUpdate, "com.brindlecove.Ferrow.CheckForUpdate")
// The upload job queue.
FERROW_NOTIFICATION_NAME(appendUploadJob, "com.brindlecove.Ferrow.appendUploadJob")
FERROW_NOTIFICATION_NAME(finishUploadJob, "com.brindlecove.Ferrow.finishUploadJob")
FERROW_NOTIFICATION_NAME(removeUploadJob, "com.brindlecove.Ferrow.removeUploadJob")
FERROW_NOTIFICATION_NAME(rotateJobQueue, "com.brindlecove.Ferrow.rotateJobQueue")
// Requests to show the transfer list with one of its lists.
FERROW_NOTIFICATION_NAME(openDownloadListWindow, "com.brindlecove.Ferrow.openDownloadListWindow")
FERROW_NOTIFICATION_NAME(openUploadListWindow, "com.brindlecove.Ferrow.openUploadListWindow")
// A list row's thumbnail is in the image cache; user info "item_id" and "cache_key".
FERROW_NOTIFICATION_NAME(downloadThumbnailOperationDidSuccess, "com.brindlecove.Ferrow.DownloadThumbnailOperationDidSuccess")

#undef FERROW_NOTIFICATION_NAME

} // namespace ferrow::AppNotification
