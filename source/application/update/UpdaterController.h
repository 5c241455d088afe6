#pragma once

#include "support/UpdateController.h"

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace ferrow {

// Stands between the program and its updater: starts user checks, and before an update is
// installed tells the sync application ("will update" notification), switches the
// file-manager extension off and waits, about a minute at most, for the extension's process to
// end; the update goes on either way. Main thread.
class UpdaterController : public UpdateControllerDelegate
{
public:
    static const QString WillUpdateSoftwareNotification; // "...classic.will.update.software"

    struct Options
    {
        // Switches the file-manager extension off (its result is not looked at).
        std::function<void()> disableExtension;
        // Part of the extension process's command line; defaultExtensionProcessPath() if empty.
        QString extensionProcessPath;
        std::shared_ptr<Clock> clock = Clock::shared();
        double delaySeconds = 2.0;
        QString procRoot = QStringLiteral("/proc");
    };

    // The extension's executable beside the program's own.
    static QString defaultExtensionProcessPath();

    explicit UpdaterController(std::shared_ptr<UpdateController> updater);
    UpdaterController(std::shared_ptr<UpdateController> updater, Options options);
    ~UpdaterController() override;

    const std::shared_ptr<UpdateController> &updater() const { return m_updater; }

    void checkForUpdates();
    // Answers true when the extension's process is gone, false when it is still there after
    // the last try.
    void waitUntilExit(std::function<void(bool)> completion);

    void didFindValidUpdate() override;
    void willDownloadUpdate() override;
    bool shouldPostponeRelaunchForUpdate(std::function<void()> invocation) override;
    void willInstallUpdateOnQuit(std::function<void()> installNow) override;
    void didAbortWithError(const Error &error) override;
    void willInstallUpdate() override;

private:
    std::shared_ptr<UpdateController> m_updater;
    Options m_options;
};

} // namespace ferrow
