#include "DistributedNotificationCenter.h"

#include "Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <mutex>

#include <unistd.h>

FERROW_LOG_TAG("DistributedNotificationCenter");

namespace ferrow {

namespace {
std::mutex g_defaultMutex;
std::shared_ptr<DistributedNotificationCenter> g_default;
} // namespace

std::shared_ptr<DistributedNotificationCenter> DistributedNotificationCenter::defaultCenter()
{
    std::lock_guard lock(g_defaultMutex);
    if (!g_default) {
        auto center = std::make_shared<DBusDistributedNotificationCenter>();
        // Signals are delivered on the object's thread; the main thread outlives every other.
        if (QCoreApplication *app = QCoreApplication::instance(); app && center->thread() != app->thread())
            center->moveToThread(app->thread());
        g_default = center;
    }
    return g_default;
}

void DistributedNotificationCenter::setDefaultCenter(std::shared_ptr<DistributedNotificationCenter> center)
{
    std::lock_guard lock(g_defaultMutex);
    g_default = std::move(center);
}

ObserverToken DistributedNotificationCenter::addObserver(const QString &name, QObject *context,
                                                         NotificationCenter::Handler handler,
                                                         NotificationCenter::Delivery delivery)
{
    return m_observers.addObserver(name, context, std::move(handler), delivery);
}

void DistributedNotificationCenter::removeObserver(ObserverToken token)
{
    m_observers.removeObserver(token);
}

void DistributedNotificationCenter::deliver(const QString &name)
{
    m_observers.post(name);
}

const QString DBusDistributedNotificationCenter::ObjectPath = QStringLiteral("/com/brindlecove/ferrow");
const QString DBusDistributedNotificationCenter::Interface = QStringLiteral("com.brindlecove.ferrow.Distributed");
const QString DBusDistributedNotificationCenter::SignalName = QStringLiteral("posted");

DBusDistributedNotificationCenter::DBusDistributedNotificationCenter(QObject *parent)
    : DBusDistributedNotificationCenter(QDBusConnection::sessionBus(), parent)
{
}

DBusDistributedNotificationCenter::DBusDistributedNotificationCenter(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_resolveUid = [connection = m_bus](const QString &sender) -> std::optional<uint> {
        QDBusConnectionInterface *interface = connection.interface();
        if (!interface)
            return std::nullopt;
        const QDBusReply<uint> reply = interface->serviceUid(sender);
        if (!reply.isValid())
            return std::nullopt;
        return reply.value();
    };
    if (!m_bus.isConnected()) {
        TLOG_WARN(QStringLiteral("no session bus: %1").arg(m_bus.lastError().message()));
        return;
    }
    m_connected = m_bus.connect(QString(), ObjectPath, Interface, SignalName, this,
                                SLOT(onPosted(QString, QDBusMessage)));
    if (!m_connected)
        TLOG_WARN(QStringLiteral("cannot listen: %1").arg(m_bus.lastError().message()));
}

DBusDistributedNotificationCenter::~DBusDistributedNotificationCenter()
{
    if (m_connected)
        m_bus.disconnect(QString(), ObjectPath, Interface, SignalName, this, SLOT(onPosted(QString, QDBusMessage)));
}

bool DBusDistributedNotificationCenter::post(const QString &name)
{
    QDBusConnection &bus = m_bus;
    if (!bus.isConnected()) {
        TLOG_WARN(QStringLiteral("cannot post %1: no session bus").arg(name));
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, Interface, SignalName);
    signal << name;
    if (!bus.send(signal)) {
        TLOG_WARN(QStringLiteral("cannot post %1: %2").arg(name, bus.lastError().message()));
        return false;
    }
    // Messages leave in order: once the bus has answered this call, the signal is out.
    const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"),
                                                             QStringLiteral("Ping"));
    bus.call(ping, QDBus::Block, 5000);
    return true;
}

void DBusDistributedNotificationCenter::setSenderUidResolver(SenderUidResolver resolver)
{
    m_resolveUid = std::move(resolver);
    m_senderUids.clear();
}

void DBusDistributedNotificationCenter::onPosted(const QString &name, const QDBusMessage &message)
{
    if (!senderIsSameUser(message.service())) {
        TLOG_WARN(QStringLiteral("ignored %1 from a sender of another user").arg(name));
        return;
    }
    deliver(name);
}

bool DBusDistributedNotificationCenter::senderIsSameUser(const QString &sender)
{
    if (sender.isEmpty() || !m_resolveUid)
        return false;
    auto cached = m_senderUids.constFind(sender);
    if (cached == m_senderUids.cend()) {
        if (const std::optional<uint> uid = m_resolveUid(sender))
            cached = m_senderUids.insert(sender, *uid);
    }
    if (cached != m_senderUids.cend())
        return *cached == ::getuid();
    // A sender that posted and exited at once (a program's last words at termination) can no
    // longer be asked about. Its post is trusted only on a bus run by our own user, which by
    // default admits no other user's connection.
    const std::optional<uint> busUid = m_resolveUid(QStringLiteral("org.freedesktop.DBus"));
    return busUid && *busUid == ::getuid();
}

} // namespace ferrow
