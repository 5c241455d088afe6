#pragma once

#include "vorta/Redux/Store/Action.h"
#include "vorta/Redux/Store/VORTACase.h"
#include "vorta/model/VORTAPath.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include "pusher/PusherVortaEnableDownloadEvent.h"

#include "core/Error.h"

#include <QUrl>

#include <optional>
#include <variant>

namespace ferrow {

// A download before its transport: the copy into the large-file side, the wait for the service's
// go-ahead, the choice of the local folder.
struct VORTADownloadPreparatoryState
{
    struct FailedCopyToVORTA
    {
        static constexpr const char *name = "failedCopyToVORTA";
        Error error;
    };
    struct ReceivedEnableDownloadingEvent
    {
        static constexpr const char *name = "receivedEnableDownloadingEvent";
        PusherVortaEnableDownloadEvent event;
    };
    struct SelectedDownloadFolderURL
    {
        static constexpr const char *name = "selectedDownloadFolderURL";
        QUrl url;
    };
    using Initial = VORTANamedCase<VORTADownloadPreparatoryState, "initial">;
    using RequestingCopyToVORTA = VORTANamedCase<VORTADownloadPreparatoryState, "requestingCopyToVORTA">;
    using RequestedCopyToVORTA = VORTANamedCase<VORTADownloadPreparatoryState, "requestedCopyToVORTA">;
    using WaitingEnableDownloadingEvent = VORTANamedCase<VORTADownloadPreparatoryState, "waitingEnableDownloadingEvent">;
    using WillSelectDownloadFolder = VORTANamedCase<VORTADownloadPreparatoryState, "willSelectDownloadFolder">;
    using Canceled = VORTANamedCase<VORTADownloadPreparatoryState, "canceled">;
    using State = std::variant<FailedCopyToVORTA, ReceivedEnableDownloadingEvent, SelectedDownloadFolderURL, Initial,
                               RequestingCopyToVORTA, RequestedCopyToVORTA, WaitingEnableDownloadingEvent,
                               WillSelectDownloadFolder, Canceled>;

    State state = Initial{};
    std::optional<VORTAPath> vortaPath;
    std::optional<QUrl> selectedURL;
    std::optional<VORTAPreparatoryContext> preparatoryContext;

    // Each preparatory action applies whatever the current state; anything else leaves it.
    static VORTADownloadPreparatoryState reducer(const Action &action, VORTADownloadPreparatoryState state);

    QString stateName() const;
};

} // namespace ferrow
