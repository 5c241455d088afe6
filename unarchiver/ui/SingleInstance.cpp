#include "SingleInstance.h"

#include "core/Paths.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ConnectTimeoutMs = 1000;
constexpr int TransferTimeoutMs = 5000;
// Far more than any list of archive paths a file manager hands over.
constexpr qsizetype MaxMessageSize = 1024 * 1024;

bool peerIsSameUser(const QLocalSocket *socket)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

bool answers(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(ConnectTimeoutMs);
}

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
}

QString SingleInstance::defaultName(const QString &program)
{
    // In the user's runtime folder, private to them: in the shared temporary folder (where a
    // bare name would go) anyone could take the name first.
    return ferrow::Paths::singleInstanceSocket(program);
}

bool SingleInstance::sendToRunning(const QStringList &paths) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    // Paths go only to an instance of the same user.
    if (!peerIsSameUser(&socket))
        return false;
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream << paths;
    }
    socket.write(payload);
    if (!socket.waitForBytesWritten(TransferTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(TransferTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (QDir::isAbsolutePath(m_name))
        ferrow::Paths::ensureDirectory(QFileInfo(m_name).absolutePath());
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    if (m_server->listen(m_name))
        return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError || answers(m_name))
        return false;
    // Left behind by an instance that did not end cleanly.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            continue;
        }
        // The paths arrive as one QDataStream string list; it is read once the peer is done.
        auto buffer = std::make_shared<QByteArray>();
        auto dropped = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, dropped] {
            buffer->append(socket->readAll());
            if (buffer->size() > MaxMessageSize) {
                *dropped = true;
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, dropped] {
            if (*dropped)
                return;
            buffer->append(socket->readAll());
            if (buffer->size() > MaxMessageSize)
                return;
            QDataStream stream(*buffer);
            QStringList paths;
            stream >> paths;
            if (stream.status() == QDataStream::Ok && !paths.isEmpty())
                Q_EMIT pathsReceived(paths);
        });
    }
}
