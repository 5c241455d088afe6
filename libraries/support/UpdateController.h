#pragma once

#include "core/Error.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace ferrow {

// Told of the stages of an update by the program's updater.
class UpdateControllerDelegate
{
public:
    virtual ~UpdateControllerDelegate() = default;

    virtual void didFindValidUpdate() = 0;
    virtual void willDownloadUpdate() = 0;
    // May the relaunch after an update wait until `invocation` is performed? True: the delegate
    // performs it later.
    virtual bool shouldPostponeRelaunchForUpdate(std::function<void()> invocation) = 0;
    // The update will be installed when the program quits; `installNow` installs at once.
    virtual void willInstallUpdateOnQuit(std::function<void()> installNow) = 0;
    virtual void didAbortWithError(const Error &error) = 0;
    virtual void willInstallUpdate() = 0;
};

// The program's software updater: a user-started check, the date of the last check and a
// delegate told of an update's stages.
class UpdateController
{
public:
    virtual ~UpdateController() = default;

    virtual void setDelegate(UpdateControllerDelegate *delegate) = 0;
    virtual UpdateControllerDelegate *delegate() const = 0;

    // A check the user asked for; the updater tells the user what it found.
    virtual void checkForUpdates() = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
};

} // namespace ferrow
