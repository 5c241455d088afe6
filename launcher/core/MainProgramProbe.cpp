/*
 * Decides whether the main program runs by two checks in order: a connection to its local socket,
 * then, if that fails, a lookup of its name on the session bus.
 */
#include "MainProgramProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLocalSocket>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int ConnectTimeoutMs = 1000;

} // namespace

const QString LocalServerProbe::MainProgramBundleIdentifier = QStringLiteral("com.brindlecove.FerrowOSX");

QString LocalServerProbe::defaultServerName()
{
    // getpwuid gives null when the user id has no passwd entry; the number then stands in for the
    // name, so user 1000 gets "FerrowOSX-1000".
    const struct passwd *entry = ::getpwuid(::getuid());
    const QString user = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::getuid());
    return QStringLiteral("FerrowOSX-") + user;
}

LocalServerProbe::LocalServerProbe(QString serverName, QString busName)
    : m_serverName(std::move(serverName))
    , m_busName(std::move(busName))
{
}

bool LocalServerProbe::isMainProgramRunning()
{
    {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(ConnectTimeoutMs)) {
            socket.abort();
            return true;
        }
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_busName.isEmpty() && bus.isConnected() && bus.interface())
        return bus.interface()->isServiceRegistered(m_busName).value();
    return false;
}
