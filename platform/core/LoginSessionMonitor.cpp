#include "LoginSessionMonitor.h"

#include "Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

FERROW_LOG_TAG("LoginSessionMonitor");

namespace ferrow {

const QString LoginSessionMonitor::Service = QStringLiteral("org.freedesktop.login1");
const QString LoginSessionMonitor::ManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginSessionMonitor::ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString LoginSessionMonitor::SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

namespace {

constexpr int CallTimeoutMs = 5000;
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

LoginSessionMonitor::LoginSessionMonitor(QObject *parent)
    : LoginSessionMonitor(QDBusConnection::systemBus(), parent)
{
}

LoginSessionMonitor::LoginSessionMonitor(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

LoginSessionMonitor::~LoginSessionMonitor()
{
    if (!m_listening)
        return;
    m_bus.disconnect(Service, ManagerPath, ManagerInterface, QStringLiteral("PrepareForSleep"), this,
                     SLOT(onPrepareForSleep(bool)));
    m_bus.disconnect(Service, ManagerPath, ManagerInterface, QStringLiteral("PrepareForShutdown"), this,
                     SLOT(onPrepareForShutdown(bool)));
    if (m_sessionPath) {
        m_bus.disconnect(Service, *m_sessionPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

bool LoginSessionMonitor::start()
{
    if (m_listening)
        return true;
    if (!m_bus.isConnected()) {
        TLOG_WARN(QStringLiteral("no system bus (%1): sleep, wake, power-off and session switches are not seen")
                     .arg(m_bus.lastError().message()));
        return false;
    }
    QDBusConnectionInterface *bus = m_bus.interface();
    if (!bus || !bus->isServiceRegistered(Service).value()) {
        TLOG_WARN(QStringLiteral("no logind on the system bus: sleep, wake, power-off and session switches are not seen"));
        return false;
    }
    // Connected to the name rather than to anyone: a signal of the same name from another
    // connection of the bus does not reach us.
    const bool sleep = m_bus.connect(Service, ManagerPath, ManagerInterface, QStringLiteral("PrepareForSleep"), this,
                                     SLOT(onPrepareForSleep(bool)));
    const bool shutdown = m_bus.connect(Service, ManagerPath, ManagerInterface, QStringLiteral("PrepareForShutdown"),
                                        this, SLOT(onPrepareForShutdown(bool)));
    if (!sleep || !shutdown) {
        TLOG_WARN(QStringLiteral("cannot listen to logind: ") + m_bus.lastError().message());
        return false;
    }
    m_listening = true;

    m_sessionPath = findSession();
    if (!m_sessionPath) {
        TLOG_WARN(QStringLiteral("this program runs in no login session: session switches are not seen"));
        return true;
    }
    m_bus.connect(Service, *m_sessionPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    m_sessionActive = readSessionActive();
    TLOG_INFO(QStringLiteral("session %1, active: %2")
                 .arg(*m_sessionPath, m_sessionActive ? (*m_sessionActive ? QStringLiteral("yes") : QStringLiteral("no"))
                                                      : QStringLiteral("unknown")));
    return true;
}

std::optional<QString> LoginSessionMonitor::findSession()
{
    QDBusMessage byPid = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface, QStringLiteral("GetSessionByPID"));
    byPid << uint(::getpid());
    QDBusReply<QDBusObjectPath> reply = m_bus.call(byPid, QDBus::Block, CallTimeoutMs);
    if (reply.isValid())
        return reply.value().path();
    // A program started from a terminal of the session belongs to it by its environment.
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty())
        return std::nullopt;
    QDBusMessage byId = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface, QStringLiteral("GetSession"));
    byId << id;
    reply = m_bus.call(byId, QDBus::Block, CallTimeoutMs);
    if (reply.isValid())
        return reply.value().path();
    return std::nullopt;
}

std::optional<bool> LoginSessionMonitor::readSessionActive()
{
    if (!m_sessionPath)
        return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(Service, *m_sessionPath, PropertiesInterface, QStringLiteral("Get"));
    get << SessionInterface << QStringLiteral("Active");
    const QDBusReply<QDBusVariant> reply = m_bus.call(get, QDBus::Block, CallTimeoutMs);
    if (!reply.isValid() || reply.value().variant().typeId() != QMetaType::Bool)
        return std::nullopt;
    return reply.value().variant().toBool();
}

bool LoginSessionMonitor::takeDelayLock(const QString &who, const QString &why)
{
    if (m_lock.isValid())
        return true;
    if (!m_listening)
        return false;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep:shutdown") << who << why << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(inhibit, QDBus::Block, CallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        TLOG_WARN(QStringLiteral("no delay lock: ") + reply.error().message());
        return false;
    }
    m_lock = reply.value();
    TLOG_DEBUG(QStringLiteral("holding the delay lock"));
    return true;
}

void LoginSessionMonitor::releaseDelayLock()
{
    if (!m_lock.isValid())
        return;
    // The lock is the descriptor: closing our copy of it hands the machine back to logind.
    m_lock = QDBusUnixFileDescriptor();
    TLOG_DEBUG(QStringLiteral("released the delay lock"));
}

void LoginSessionMonitor::onPrepareForSleep(bool before)
{
    Q_EMIT prepareForSleep(before);
}

void LoginSessionMonitor::onPrepareForShutdown(bool before)
{
    Q_EMIT prepareForShutdown(before);
}

void LoginSessionMonitor::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                     const QStringList &invalidated)
{
    if (interface != SessionInterface)
        return;
    std::optional<bool> active;
    const QVariant value = changed.value(QStringLiteral("Active"));
    if (value.typeId() == QMetaType::Bool)
        active = value.toBool();
    else if (invalidated.contains(QStringLiteral("Active")))
        active = readSessionActive();
    if (!active || active == m_sessionActive)
        return;
    m_sessionActive = active;
    Q_EMIT sessionActiveChanged(*active);
}

} // namespace ferrow
