#include "SingleInstance.h"

#include "Log.h"
#include "Paths.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

namespace ferrow {

namespace {

// The socket's folder is the user's own, but a peer is checked all the same: arguments go only
// to, and are taken only from, a process of the same user.
bool peerIsSameUser(const QLocalSocket &socket)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &program, QObject *parent)
    : SingleInstance(program, Limits(), parent)
{
}

SingleInstance::SingleInstance(const QString &program, Limits limits, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_limits(limits)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName() const
{
    return Paths::singleInstanceSocket(m_program);
}

QString SingleInstance::lockFilePath() const
{
    return Paths::runtimeDirectory() + QStringLiteral("/%1-%2.lock").arg(m_program).arg(::getuid());
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
{
    Paths::ensureDirectory(Paths::runtimeDirectory());
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (m_lock->tryLock(0)) {
        if (listen())
            return Role::Primary;
        LOG_ERROR(QStringLiteral("[SingleInstance] cannot listen on %1").arg(serverName()));
        return Role::Failed;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        LOG_ERROR(QStringLiteral("[SingleInstance] cannot use the lock file %1").arg(lockFilePath()));
        return Role::Failed;
    }
    // The running instance may still be setting up its socket: try for a few seconds.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (send(arguments))
            return Role::Secondary;
        QThread::msleep(100);
    }
    LOG_ERROR(QStringLiteral("[SingleInstance] another instance holds the lock but does not answer"));
    return Role::Failed;
}

bool SingleInstance::listen()
{
    QLocalServer::removeServer(serverName()); // a socket left by a crashed run; we hold the lock
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName()))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::send(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(1000))
        return false;
    if (!peerIsSameUser(socket)) {
        LOG_ERROR(QStringLiteral("[SingleInstance] %1 belongs to another user").arg(serverName()));
        return false;
    }
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(2000))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            LOG_WARN(QStringLiteral("[SingleInstance] a peer of another user was refused"));
            socket->abort();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > m_limits.maxMessageSize) {
                LOG_WARN(QStringLiteral("[SingleInstance] message too long; dropped"));
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0)
                return;
            const QJsonDocument document = QJsonDocument::fromJson(buffer->left(end));
            socket->disconnectFromServer();
            if (!document.isArray()) {
                LOG_WARN(QStringLiteral("[SingleInstance] malformed message; dropped"));
                return;
            }
            QStringList arguments;
            for (const QJsonValue &value : document.array()) {
                if (value.isString() && arguments.size() < m_limits.maxArguments)
                    arguments.append(value.toString());
            }
            Q_EMIT argumentsReceived(arguments);
        });
    }
}

} // namespace ferrow
