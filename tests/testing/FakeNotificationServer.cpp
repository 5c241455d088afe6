/*
 * Stands in for the desktop's notification service on a given D-Bus connection. The constructor
 * exports the object and claims the service name; after that Notify calls arriving over the bus
 * are numbered and recorded. A test takes a number from the record and passes it to one of the
 * send functions, which emit the matching signal.
 */
#include "FakeNotificationServer.h"

#include <QDBusMessage>

namespace ferrow::test {

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus, QStringList capabilities)
    : m_bus(std::move(bus))
    , m_capabilities(std::move(capabilities))
{
    // The object is exported before the name is claimed, so whoever sees the name finds the object
    // already there. If either step fails, isRegistered() stays false.
    m_registered = m_bus.registerObject(ObjectPath, this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(Service);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_bus.unregisterService(Service);
    m_bus.unregisterObject(ObjectPath);
}

void FakeNotificationServer::sendActionInvoked(uint id, const QString &actionKey)
{
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, Interface,
                                                     QStringLiteral("ActionInvoked"));
    // The order and types of the arguments form the signal's D-Bus signature, here a uint followed
    // by a string.
    signal << id << actionKey;
    m_bus.send(signal);
}

void FakeNotificationServer::sendNotificationClosed(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, Interface,
                                                     QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                    const QString &summary, const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int /*expireTimeout*/)
{
    // A notice that replaces one keeps its number, as the desktop's services do.
    const uint id = replacesId != 0 && replacesId < m_nextId ? replacesId : m_nextId++;
    m_calls.append(Call{id, replacesId, appName, summary, body, actions, hints, appIcon});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // In the notification specification 3 stands for a close requested through this call. The
    // signal is sent for any number, even one never handed out.
    sendNotificationClosed(id, 3);
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("ferrow-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

} // namespace ferrow::test
