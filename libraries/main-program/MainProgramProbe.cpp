/*
 * Tells whether the main program runs by trying its single-instance socket first and asking the
 * session bus only when no connection comes about.
 */
#include "main-program/MainProgramProbe.h"

#include "core/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLocalSocket>

namespace {

constexpr int ConnectTimeoutMs = 1000;

} // namespace

const QString LocalServerProbe::MainProgramBundleIdentifier = QStringLiteral("com.brindlecove.FerrowOSX");

const QString LocalServerProbe::MainProgramName = QStringLiteral("FerrowOSX");

QString LocalServerProbe::defaultServerName()
{
    return ferrow::Paths::singleInstanceSocket(MainProgramName);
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
        // Blocks the calling thread for up to a second; the connection itself is the answer, so
        // nothing is sent and abort drops it at once.
        if (socket.waitForConnected(ConnectTimeoutMs)) {
            socket.abort();
            return true;
        }
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // An empty bus name leaves the socket as the only test.
    if (!m_busName.isEmpty() && bus.isConnected() && bus.interface())
        return bus.interface()->isServiceRegistered(m_busName).value();
    return false;
}
