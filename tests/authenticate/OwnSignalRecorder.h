#pragma once

#include "core/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QObject>

namespace ferrow::test {

// Counts the distributed notifications this process itself sent over the session bus. The
// test session's bus is shared by the test programs that run side by side, so a count of every
// signal of a name would include theirs.
class OwnSignalRecorder : public QObject
{
    Q_OBJECT
public:
    OwnSignalRecorder()
    {
        QDBusConnection::sessionBus().connect(QString(), DBusDistributedNotificationCenter::ObjectPath,
                                              DBusDistributedNotificationCenter::Interface,
                                              DBusDistributedNotificationCenter::SignalName, this,
                                              SLOT(onPosted(QString, QDBusMessage)));
    }
    ~OwnSignalRecorder() override
    {
        QDBusConnection::sessionBus().disconnect(QString(), DBusDistributedNotificationCenter::ObjectPath,
                                                 DBusDistributedNotificationCenter::Interface,
                                                 DBusDistributedNotificationCenter::SignalName, this,
                                                 SLOT(onPosted(QString, QDBusMessage)));
    }

    int count(const QString &name) const { return m_counts.value(name); }

private Q_SLOTS:
    void onPosted(const QString &name, const QDBusMessage &message)
    {
        if (message.service() == QDBusConnection::sessionBus().baseService())
            ++m_counts[name];
    }

private:
    QMap<QString, int> m_counts;
};

} // namespace ferrow::test
