#include "FakeNotificationServer.h"

#include "core/UserNotifications.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFile>

namespace ferrow::test {

PrivateBus::PrivateBus()
{
    // No service directories: a notification daemon installed on the machine must not be
    // started by the bus in place of the test's own.
    const QString config = scratchDir(QStringLiteral("PrivateBus/%1").arg(QCoreApplication::applicationPid()))
        + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted())
        return;
    QByteArray line;
    waitUntil([&] {
        line += m_daemon.readAllStandardOutput();
        return line.contains('\n') || m_daemon.state() == QProcess::NotRunning;
    });
    m_address = QString::fromUtf8(line).section(QLatin1Char('\n'), 0, 0).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus, QStringList capabilities)
    : m_bus(std::move(bus))
    , m_capabilities(std::move(capabilities))
{
    m_registered = m_bus.registerObject(DBusUserNotifications::ObjectPath, this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(DBusUserNotifications::Service);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_bus.unregisterService(DBusUserNotifications::Service);
    m_bus.unregisterObject(DBusUserNotifications::ObjectPath);
}

void FakeNotificationServer::sendActionInvoked(uint id, const QString &actionKey)
{
    QDBusMessage signal = QDBusMessage::createSignal(DBusUserNotifications::ObjectPath, DBusUserNotifications::Interface,
                                                     QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_bus.send(signal);
}

void FakeNotificationServer::sendNotificationClosed(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(DBusUserNotifications::ObjectPath, DBusUserNotifications::Interface,
                                                     QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}

uint FakeNotificationServer::Notify(const QString &appName, uint /*replacesId*/, const QString & /*appIcon*/,
                                    const QString &summary, const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int /*expireTimeout*/)
{
    const uint id = m_nextId++;
    m_calls.append(Call{id, appName, summary, body, actions, hints});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

void FakeNotificationServer::CloseNotification(uint id)
{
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
