#include "GvfsMountWatcher.h"

#include "GvfsMounter.h"
#include "Log.h"

#include <QDBusMessage>

FERROW_LOG_TAG("GvfsMountWatcher");

namespace ferrow {

namespace {
const char *const TrackerSignals[] = {"Mounted", "Unmounted"};
} // namespace

GvfsMountWatcher::GvfsMountWatcher(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        TLOG_WARN(QStringLiteral("no session bus: mounts made elsewhere are not seen"));
        return;
    }
    m_watching = true;
    // Bound to the daemon's name: the same signal from any other connection is not taken.
    for (const char *name : TrackerSignals) {
        m_watching = m_bus.connect(GvfsMounter::DaemonService, GvfsMounter::MountTrackerPath,
                                   GvfsMounter::MountTrackerInterface, QLatin1String(name), this,
                                   SLOT(onTrackerSignal(QDBusMessage)))
            && m_watching;
    }
}

GvfsMountWatcher::~GvfsMountWatcher()
{
    for (const char *name : TrackerSignals) {
        m_bus.disconnect(GvfsMounter::DaemonService, GvfsMounter::MountTrackerPath, GvfsMounter::MountTrackerInterface,
                         QLatin1String(name), this, SLOT(onTrackerSignal(QDBusMessage)));
    }
}

void GvfsMountWatcher::onTrackerSignal(const QDBusMessage &message)
{
    TLOG_DEBUG(message.member());
    Q_EMIT mountsChanged();
}

} // namespace ferrow
