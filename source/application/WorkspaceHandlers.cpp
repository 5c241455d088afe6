// Workspace events (mounts, sleep, wake, power-off, session switches).

#include "WorkspaceHandlers.h"

#include "application/ReachabilityService.h"

#include "core/Log.h"
#include "core/UrlOpener.h"

#include <QPointer>

FERROW_LOG_TAG("WorkspaceEvent");

namespace ferrow {

namespace {
constexpr std::chrono::milliseconds OpenFolderDelay{2000};
} // namespace

WorkspaceHandlers::WorkspaceHandlers(const AppServices &services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
}

WorkspaceHandlers::~WorkspaceHandlers() = default;

void WorkspaceHandlers::disposeLoginSession()
{
    m_hooks.disposeLoginSession();
}

void WorkspaceHandlers::didMountVolume()
{
    TLOG_INFO(QStringLiteral("didMountVolume"));
    ReachabilityService::shared().stop();
    const std::optional<QString> hostname = m_hooks.environmentHostname();
    if (!hostname) {
        const QString message = QStringLiteral("[MCSAppDelegate.didMountVolume] appEnvironment is nil.");
        LOG_ERROR(message);
        log::flushAll();
        qFatal("%s", qPrintable(message));
    }
    ReachabilityService::shared().start(*hostname);

    // Taken by the first mount after it was set, whichever volume that is.
    if (m_needsToOpenFolderPathAfterMounting && !m_needsToOpenFolderPathAfterMounting->isEmpty()) {
        const QString path = *m_needsToOpenFolderPathAfterMounting;
        m_needsToOpenFolderPathAfterMounting.reset();
        QPointer<WorkspaceHandlers> self(this);
        m_openFolderTimer = Clock::shared()->singleShot(OpenFolderDelay, [self, path] {
            if (!self)
                return;
            // Only a folder inside a mounted service volume is opened; the path came from a link.
            const std::optional<QString> folder = self->m_services.volumes->localFolder(path);
            if (!folder) {
                TLOG_WARN(QStringLiteral("%1 lies in no mounted project; not opened").arg(path));
                self->m_hooks.step(QStringLiteral("openFolderAfterMounting: not mounted"));
                return;
            }
            if (!UrlOpener::shared()->open(QUrl::fromLocalFile(*folder)))
                TLOG_WARN(QStringLiteral("the file manager could not be asked to open ") + *folder);
            self->m_hooks.step(QStringLiteral("openFolderAfterMounting"));
        });
    }
    passTargetURLs();
}

void WorkspaceHandlers::willUnmountVolume()
{
    TLOG_INFO(QStringLiteral("willUnmountVolume"));
}

void WorkspaceHandlers::didUnmountVolume()
{
    TLOG_INFO(QStringLiteral("didUnmountVolume"));
    passTargetURLs();
}

void WorkspaceHandlers::passTargetURLs()
{
    QList<QUrl> urls;
    for (const QString &path : m_services.volumes->connectedVolumePaths())
        urls.append(QUrl::fromLocalFile(path));
    m_services.finder->passTargetURLs(urls);
    m_hooks.step(QStringLiteral("passTargetURLs"));
}

void WorkspaceHandlers::willSleep()
{
    disposeLoginSession();
}

void WorkspaceHandlers::didWake()
{
    TLOG_INFO(QStringLiteral("didWake"));
    m_services.relay->execute();
    m_hooks.step(QStringLiteral("didWake"));
}

void WorkspaceHandlers::willPoweroff()
{
    TLOG_INFO(QStringLiteral("willPoweroff"));
    m_poweringOff = true;
    disposeLoginSession();
}

void WorkspaceHandlers::sessionDidResignActive()
{
    TLOG_INFO(QStringLiteral("sessionDidResignActive"));
    disposeLoginSession();
}

} // namespace ferrow
