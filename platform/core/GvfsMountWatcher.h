#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace ferrow {

// The mounts and unmounts of the desktop's virtual file system (gvfs), whoever makes them:
// the gvfs daemon's mount tracker announces each one on the session bus. Only that a change
// happened is passed on; what is mounted is read from the mount folders themselves.
class GvfsMountWatcher : public QObject
{
    Q_OBJECT

public:
    explicit GvfsMountWatcher(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~GvfsMountWatcher() override;

    // False when there is no session bus to listen on (nothing is ever signalled then).
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void mountsChanged();

private Q_SLOTS:
    void onTrackerSignal(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    bool m_watching = false;
};

} // namespace ferrow
