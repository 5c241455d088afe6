#pragma once

#include "pusher/PusherVortaEnableDownloadEvent.h"
#include "pusher/PusherVortaFinishUploadingEvent.h"

namespace ferrow {

// The application store, as far as the push channel moves the large-file transfer on: the
// actions it dispatches for the large-file events. Called on the main thread; nothing is read
// back.
class PusherAppStore
{
public:
    virtual ~PusherAppStore() = default;

    // The download preparation received its go-ahead.
    virtual void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event) = 0;
    // The upload operation's transfer arrived at the service.
    virtual void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) = 0;
    // A finish-uploading event came that could not be read: the upload failed for the user.
    virtual void showAlertDialogFailedUploading() = 0;
};

} // namespace ferrow
