#include "HostReachability.h"

#include "Dispatch.h"
#include "Log.h"

#include <QNetworkInformation>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

FERROW_LOG_TAG("HostReachability");

namespace ferrow {

namespace {

// Loads Qt's network-information backend once per process; nullptr where there is none
// (no NetworkManager, a test bus).
QNetworkInformation *networkInformation()
{
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    return loaded ? QNetworkInformation::instance() : nullptr;
}

} // namespace

HostReachability::HostReachability(const QString &hostName, QObject *parent)
    : HostReachability(hostName, Options(), parent)
{
}

HostReachability::HostReachability(const QString &hostName, const Options &options, QObject *parent)
    : QObject(parent)
    , m_hostName(hostName)
    , m_options(options)
{
    const QUrl url(QStringLiteral("tcp://") + hostName.trimmed(), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty()) {
        const int port = url.port(options.defaultPort);
        if (port > 0 && port <= 65535) {
            m_host = url.host();
            m_port = quint16(port);
        }
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(m_options.probeInterval);
    connect(m_timer, &QTimer::timeout, this, &HostReachability::probe);
}

HostReachability::~HostReachability()
{
    stopNotifier();
}

bool HostReachability::startNotifier()
{
    if (m_host.isEmpty()) {
        TLOG_WARN(QStringLiteral("cannot watch host name \"%1\"").arg(m_hostName));
        return false;
    }
    if (m_running)
        return true;
    m_running = true;
    m_reachable.reset();
    m_probeCount = 0;
    if (QNetworkInformation *info = networkInformation()) {
        m_networkInformation = connect(info, &QNetworkInformation::reachabilityChanged, this,
                                       [this](QNetworkInformation::Reachability) { probe(); });
    }
    m_timer->start();
    probe();
    return true;
}

void HostReachability::stopNotifier()
{
    m_running = false;
    m_timer->stop();
    disconnect(m_networkInformation);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket.clear();
    }
}

void HostReachability::probe()
{
    if (!m_running || m_socket)
        return;
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            finishProbe(true);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (socket == m_socket)
            finishProbe(false);
    });
    dispatchToAfter(socket, m_options.probeTimeout, [this, socket] {
        if (socket == m_socket)
            finishProbe(false);
    });
    socket->connectToHost(m_host, m_port);
}

void HostReachability::finishProbe(bool reachable)
{
    if (QTcpSocket *socket = m_socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        m_socket.clear();
    }
    if (!m_running)
        return;
    ++m_probeCount;
    const bool changed = !m_reachable || *m_reachable != reachable;
    m_reachable = reachable;
    // A receiver may stop or even delete this watcher.
    const QPointer<HostReachability> self(this);
    if (changed)
        Q_EMIT reachabilityChanged(this);
    if (self && m_running)
        Q_EMIT probed(reachable);
}

} // namespace ferrow
