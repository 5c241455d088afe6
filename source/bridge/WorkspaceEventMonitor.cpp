#include "bridge/WorkspaceEventMonitor.h"

#include "volumes/AFPMounter.h"
#include "volumes/LocalVolumeService.h"

#include "core/Dispatch.h"
#include "core/GvfsMountWatcher.h"
#include "core/Log.h"
#include "core/LoginSessionMonitor.h"

#include <QCoreApplication>

#include <algorithm>

namespace ferrow {

WorkspaceEventMonitor::WorkspaceEventMonitor(WorkspaceEventHandler &handler, QObject *parent)
    : WorkspaceEventMonitor(handler, Dependencies{}, parent)
{
}

WorkspaceEventMonitor::WorkspaceEventMonitor(WorkspaceEventHandler &handler, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_dependencies(std::move(dependencies))
{
}

WorkspaceEventMonitor::~WorkspaceEventMonitor() = default;

void WorkspaceEventMonitor::start()
{
    if (m_started)
        return;
    m_started = true;

    LocalVolumeService &volumes = m_dependencies.volumes ? *m_dependencies.volumes : LocalVolumeService::shared();
    m_mounts = volumes.mountFolderNames();
    AFPMounter &mounter = m_dependencies.mounter ? *m_dependencies.mounter : AFPMounter::shared();
    connect(&mounter, &AFPMounter::volumeMounted, this, [this] { mountsMayHaveChanged(); });
    connect(&mounter, &AFPMounter::volumeUnmounted, this, [this] { mountsMayHaveChanged(); });
    connect(&mounter, &AFPMounter::volumeWillUnmount, this, [this] { m_handler.willUnmountVolume(); });
    m_gvfs = std::make_unique<GvfsMountWatcher>(m_dependencies.sessionBus.value_or(QDBusConnection::sessionBus()));
    connect(m_gvfs.get(), &GvfsMountWatcher::mountsChanged, this, [this] { mountsMayHaveChanged(); });

    m_login = std::make_unique<LoginSessionMonitor>(m_dependencies.systemBus.value_or(QDBusConnection::systemBus()));
    if (!m_login->start())
        return;
    connect(m_login.get(), &LoginSessionMonitor::prepareForSleep, this, [this](bool before) {
        if (!before) {
            takeDelayLock();
            m_handler.didWake();
            return;
        }
        m_handler.willSleep();
        m_login->releaseDelayLock();
    });
    connect(m_login.get(), &LoginSessionMonitor::prepareForShutdown, this, [this](bool before) {
        if (!before) {
            // The power-off was called off: the next one finds the lock again.
            takeDelayLock();
            return;
        }
        m_handler.willPoweroff();
        m_login->releaseDelayLock();
    });
    connect(m_login.get(), &LoginSessionMonitor::sessionActiveChanged, this, [this](bool active) {
        if (!active)
            m_handler.sessionDidResignActive();
    });
    takeDelayLock();
}

void WorkspaceEventMonitor::takeDelayLock()
{
    const QString who = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("FerrowOSX")
                                                                      : QCoreApplication::applicationName();
    m_login->takeDelayLock(who, QStringLiteral("Disconnecting the service's projects"));
}

void WorkspaceEventMonitor::mountsMayHaveChanged()
{
    if (m_comparePending)
        return;
    m_comparePending = true;
    dispatchTo(this, [this] { compareMounts(); });
}

void WorkspaceEventMonitor::compareMounts()
{
    m_comparePending = false;
    LocalVolumeService &volumes = m_dependencies.volumes ? *m_dependencies.volumes : LocalVolumeService::shared();
    const QStringList now = volumes.mountFolderNames();
    const bool mounted = std::any_of(now.cbegin(), now.cend(), [this](const QString &name) { return !m_mounts.contains(name); });
    const bool unmounted = std::any_of(m_mounts.cbegin(), m_mounts.cend(), [&now](const QString &name) { return !now.contains(name); });
    m_mounts = now;
    if (unmounted)
        m_handler.didUnmountVolume();
    if (mounted)
        m_handler.didMountVolume();
}

} // namespace ferrow
