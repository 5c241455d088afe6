/*
 * Passes update checks to the updater and, as its delegate, holds back a relaunch or an install
 * until another process has ended. Both of those callbacks go through waitUntilExit, which posts
 * the notification, runs the disable hook and then probes for the process with ProcessUtility. The
 * remaining delegate callbacks only write to the log.
 */
#include "application/update/UpdaterController.h"

#include "application/update/ProcessUtility.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>

FERROW_LOG_TAG("UpdaterController");

namespace ferrow {

const QString UpdaterController::WillUpdateSoftwareNotification =
    QStringLiteral("com.brindlecove.ferrow.macos.classic.will.update.software");

QString UpdaterController::defaultExtensionProcessPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("FerrowFinderSync"));
}

UpdaterController::UpdaterController(std::shared_ptr<UpdateController> updater)
    : UpdaterController(std::move(updater), Options())
{
}

UpdaterController::UpdaterController(std::shared_ptr<UpdateController> updater, Options options)
    : m_updater(std::move(updater))
    , m_options(std::move(options))
{
    // An empty path must not reach findProcessID: it answers none for one, which would pass for a
    // process that is not running.
    if (m_options.extensionProcessPath.isEmpty())
        m_options.extensionProcessPath = defaultExtensionProcessPath();
    if (m_updater)
        m_updater->setDelegate(this);
}

// The updater is shared and may outlive this object, so the raw delegate pointer is taken back,
// but only if no other delegate has been set since.
UpdaterController::~UpdaterController()
{
    if (m_updater && m_updater->delegate() == this)
        m_updater->setDelegate(nullptr);
    m_updater.reset();
}

void UpdaterController::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

// The notification and the switch-off come before the first probe, so the process has been told to
// end by the time it is looked for. When none is found, the completion runs before this method
// returns; otherwise it runs later from the retry.
void UpdaterController::waitUntilExit(std::function<void(bool)> completion)
{
    DistributedNotificationCenter::defaultCenter()->post(WillUpdateSoftwareNotification);
    if (m_options.disableExtension)
        m_options.disableExtension();
    else
        TLOG_DEBUG(QStringLiteral("no file-manager extension control in this build"));

    auto utility = ProcessUtility::create(m_options.clock, m_options.delaySeconds, m_options.procRoot);
    const QString path = m_options.extensionProcessPath;
    const std::optional<QString> pid = utility->findProcessID(path);
    if (!pid || pid->isEmpty()) {
        TLOG_INFO(QStringLiteral("FerrowFinderSync is not running"));
        completion(true);
        return;
    }
    TLOG_INFO(QStringLiteral("Found pid: %1").arg(*pid));
    TLOG_INFO(QStringLiteral("wait until exit..."));
    // `this` is not captured, so the wait can finish after this controller is gone; the local
    // `utility` is kept alive by its own retry.
    utility->waitUntilExit(path, [completion = std::move(completion)](bool result) {
        TLOG_INFO(QStringLiteral("wait until exit... completed: %1").arg(result ? 1 : 0));
        completion(result);
    });
}

void UpdaterController::didFindValidUpdate()
{
    TLOG_INFO(QStringLiteral("didFindValidUpdate"));
}

void UpdaterController::willDownloadUpdate()
{
    TLOG_INFO(QStringLiteral("willDownloadUpdate"));
}

// True tells the updater to hold the relaunch until `invocation` is called. The wait's result is
// ignored, so a process that stays does not block the update, and with no process running
// `invocation` has already been called when this returns.
bool UpdaterController::shouldPostponeRelaunchForUpdate(std::function<void()> invocation)
{
    TLOG_INFO(QStringLiteral("shouldPostponeRelaunchForUpdate"));
    waitUntilExit([invocation = std::move(invocation)](bool) {
        if (invocation)
            invocation();
    });
    return true;
}

// The same wait as for a relaunch, with `installNow` called whatever its result.
void UpdaterController::willInstallUpdateOnQuit(std::function<void()> installNow)
{
    TLOG_INFO(QStringLiteral("willInstallUpdateOnQuit"));
    waitUntilExit([installNow = std::move(installNow)](bool) {
        if (installNow)
            installNow();
    });
}

void UpdaterController::didAbortWithError(const Error &error)
{
    TLOG_INFO(QStringLiteral("didAbortWithError"));
    TLOG_INFO(QStringLiteral("error: %1").arg(error.debugDescription()));
}

void UpdaterController::willInstallUpdate()
{
    TLOG_INFO(QStringLiteral("willInstallUpdate"));
}

} // namespace ferrow
