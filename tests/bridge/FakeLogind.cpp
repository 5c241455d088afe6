#include "FakeLogind.h"

#include <QDBusMessage>
#include <QMetaObject>
#include <QVariantMap>

#include <poll.h>
#include <unistd.h>

namespace ferrow::test {

const QString FakeLogind::SessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

namespace {
const QString Service = QStringLiteral("org.freedesktop.login1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/login1");
} // namespace

FakeLogind::FakeLogind(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_manager(new FakeLoginManager)
    , m_session(new FakeLoginSession)
{
    // Registered before they move: exporting signals gives the object a helper child, which
    // must be made on the object's thread.
    m_registered = m_bus.registerObject(ManagerPath, m_manager, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_bus.registerObject(SessionPath, m_session, QDBusConnection::ExportAllProperties)
        && m_bus.registerService(Service);
    m_thread.start();
    m_manager->moveToThread(&m_thread);
    m_session->moveToThread(&m_thread);
}

FakeLogind::~FakeLogind()
{
    m_bus.unregisterService(Service);
    m_bus.unregisterObject(SessionPath);
    m_bus.unregisterObject(ManagerPath);
    m_thread.quit();
    m_thread.wait();
    // Their thread has ended: nothing else can reach them now.
    delete m_manager;
    delete m_session;
}

void FakeLogind::sendPrepareForSleep(bool before)
{
    QMetaObject::invokeMethod(m_manager, [manager = m_manager, before] { Q_EMIT manager->PrepareForSleep(before); });
}

void FakeLogind::sendPrepareForShutdown(bool before)
{
    QMetaObject::invokeMethod(m_manager, [manager = m_manager, before] { Q_EMIT manager->PrepareForShutdown(before); });
}

void FakeLogind::sendSessionActive(bool active)
{
    m_session->setActive(active);
    QDBusMessage changed = QDBusMessage::createSignal(SessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{QStringLiteral("Active"), active}}
            << QStringList();
    m_bus.send(changed);
}

QStringList FakeLogind::inhibitCalls() const
{
    return m_manager->inhibitCalls();
}

int FakeLogind::locksHeld() const
{
    return m_manager->locksHeld();
}

FakeLoginManager::~FakeLoginManager()
{
    for (const int fd : m_lockEnds)
        ::close(fd);
}

QStringList FakeLoginManager::inhibitCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeLoginManager::locksHeld() const
{
    std::lock_guard lock(m_mutex);
    int held = 0;
    for (const int fd : m_lockEnds) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) == 0 || !(entry.revents & POLLHUP))
            ++held;
    }
    return held;
}

QDBusUnixFileDescriptor FakeLoginManager::Inhibit(const QString &what, const QString &, const QString &, const QString &mode)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    QDBusUnixFileDescriptor lock(ends[1]); // a copy goes to the caller
    ::close(ends[1]);
    std::lock_guard guard(m_mutex);
    m_calls.append(what + QLatin1Char(' ') + mode);
    m_lockEnds.push_back(ends[0]);
    return lock;
}

QDBusObjectPath FakeLoginManager::GetSessionByPID(uint)
{
    return QDBusObjectPath(FakeLogind::SessionPath);
}

QDBusObjectPath FakeLoginManager::GetSession(const QString &)
{
    return QDBusObjectPath(FakeLogind::SessionPath);
}

} // namespace ferrow::test
