#include "KVTHTTPIdleConnections.h"

#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

#include <cerrno>
#include <sys/socket.h>

namespace kvt {

// What the kernel already holds counts too (a close the event loop has not reported yet), so a
// connection the server closed before the request goes out is never used for it.
bool isQuietAndOpen(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return false;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

KVTHTTPIdleConnections::KVTHTTPIdleConnections(QObject *parent)
    : QObject(parent)
{
}

KVTHTTPIdleConnections::~KVTHTTPIdleConnections()
{
    // The sockets are children: they go with this object, closed without reporting here.
    for (auto &[key, sockets] : m_idle) {
        for (QTcpSocket *socket : sockets) {
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
    }
}

QString KVTHTTPIdleConnections::originKey(const QUrl &url, bool anyCertificate)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port)
        + (anyCertificate ? QLatin1String(" any-certificate") : QLatin1String());
}

void KVTHTTPIdleConnections::setMaximumIdlePerOrigin(int maximum)
{
    m_maximumIdle = std::max(1, maximum);
}

int KVTHTTPIdleConnections::idleConnections() const
{
    int count = 0;
    for (const auto &[key, sockets] : m_idle)
        count += int(sockets.size());
    return count;
}

QTcpSocket *KVTHTTPIdleConnections::take(const QString &key)
{
    const auto found = m_idle.find(key);
    while (found != m_idle.end() && !found->second.empty()) {
        // The most recently used first: the one least likely to have been closed meanwhile.
        QTcpSocket *socket = found->second.back();
        found->second.pop_back();
        disconnect(socket, nullptr, this, nullptr);
        if (isQuietAndOpen(socket)) {
            socket->setParent(nullptr);
            return socket;
        }
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void KVTHTTPIdleConnections::putBack(const QString &key, QTcpSocket *socket)
{
    std::vector<QTcpSocket *> &idle = m_idle[key];
    if (int(idle.size()) >= m_maximumIdle || !isQuietAndOpen(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    idle.push_back(socket);
    // Closed by the server, or out of step (it wrote without being asked): no longer usable.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { drop(socket); });
}

void KVTHTTPIdleConnections::drop(QTcpSocket *socket)
{
    for (auto &[key, sockets] : m_idle)
        std::erase(sockets, socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace kvt
