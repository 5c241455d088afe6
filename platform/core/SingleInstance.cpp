#include "SingleInstance.h"

#include "Log.h"
#include "Paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

FERROW_LOG_TAG("SingleInstance");

namespace ferrow {

namespace {

// The running instance's answer once it has read a message (taken or dropped): the later start
// may end. Without it the start tries again, so a peer turned away is never lost silently.
constexpr char Acknowledgement[] = "ok\n";

// The socket's folder is the user's own, but a peer is checked all the same: arguments go only
// to, and are taken only from, a process of the same user.
bool peerIsSameUser(int descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

struct SingleInstance::Peer
{
    QLocalSocket *socket = nullptr;
    QByteArray buffer;
    std::unique_ptr<Timer> deadline;
    bool answered = false;
};

SingleInstance::SingleInstance(const QString &program, QObject *parent)
    : SingleInstance(program, Limits(), Clock::shared(), parent)
{
}

SingleInstance::SingleInstance(const QString &program, Limits limits, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_limits(limits)
    , m_clock(std::move(clock))
{
    if (m_limits.maxPeers < 1)
        m_limits.maxPeers = 1;
}

SingleInstance::~SingleInstance()
{
    for (auto &peer : m_peers) {
        peer->socket->disconnect(this);
        peer->socket->abort();
        delete peer->socket;
    }
    m_peers.clear();
    closeListener();
    // Only after the socket is gone: a start that takes the lock next makes a socket of its own.
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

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
    const QByteArray lockPath = QFile::encodeName(lockFilePath());
    const int descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        TLOG_ERROR(QStringLiteral("cannot use the lock file %1: %2").arg(lockFilePath(), systemError(errno)));
        return Role::Failed;
    }
    // A lock file of an earlier run may have been made more open.
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        m_lockDescriptor = descriptor;
        if (listen())
            return Role::Primary;
        TLOG_ERROR(QStringLiteral("cannot listen on %1").arg(serverName()));
        return Role::Failed;
    }
    const int error = errno;
    ::close(descriptor);
    if (error != EWOULDBLOCK) {
        TLOG_ERROR(QStringLiteral("cannot lock %1: %2").arg(lockFilePath(), systemError(error)));
        return Role::Failed;
    }
    // The running instance may still be setting up its socket, or be busy: try for a few seconds.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (send(arguments))
            return Role::Secondary;
        QThread::msleep(100);
    }
    TLOG_ERROR(QStringLiteral("another instance holds the lock but does not answer"));
    return Role::Failed;
}

bool SingleInstance::listen()
{
    const QByteArray path = QFile::encodeName(serverName());
    // Bound under a temporary name and renamed into place, so the socket never appears under its
    // own name with a more open mode.
    const QByteArray temporary = path + ".new-" + QByteArray::number(::getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(temporary.size()) >= sizeof(address.sun_path)) {
        TLOG_ERROR(QStringLiteral("the socket path is too long: %1").arg(serverName()));
        return false;
    }
    std::memcpy(address.sun_path, temporary.constData(), size_t(temporary.size()) + 1);

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    ::unlink(temporary.constData());
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::chmod(temporary.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, 128) != 0
        || ::rename(temporary.constData(), path.constData()) != 0) {
        TLOG_ERROR(QStringLiteral("%1: %2").arg(serverName(), systemError(errno)));
        ::unlink(temporary.constData());
        ::close(descriptor);
        return false;
    }
    m_listenDescriptor = descriptor;
    m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::closeListener()
{
    if (m_listenDescriptor < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listenDescriptor);
    m_listenDescriptor = -1;
    if (m_spareDescriptor >= 0)
        ::close(m_spareDescriptor);
    m_spareDescriptor = -1;
    ::unlink(QFile::encodeName(serverName()).constData());
}

bool SingleInstance::send(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(1000))
        return false;
    if (!peerIsSameUser(int(socket.socketDescriptor()))) {
        TLOG_ERROR(QStringLiteral("%1 belongs to another user").arg(serverName()));
        return false;
    }
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(2000))
        return false;
    // Handed over only once the running instance says it read the message.
    QByteArray answer;
    QDeadlineTimer deadline(2000);
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    socket.abort();
    return answer.startsWith(Acknowledgement);
}

void SingleInstance::acceptConnections()
{
    for (;;) {
        const int descriptor = ::accept4(m_listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            if (m_exhausted) {
                TLOG_INFO(QStringLiteral("file descriptors are available again"));
                m_exhausted = false;
            }
            if (m_peers.size() < size_t(m_limits.maxPeers) / 2)
                m_peerLimitReached = false;
            adopt(descriptor);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (error == EMFILE || error == ENFILE) {
            if (!m_exhausted) {
                TLOG_ERROR(QStringLiteral("out of file descriptors (%1); waiting peers are turned away")
                              .arg(systemError(error)));
                m_exhausted = true;
            }
            // The spare descriptor makes room to take the waiting peer and close it: the socket
            // keeps listening and the notifier does not spin on a connection it cannot take.
            if (m_spareDescriptor >= 0) {
                ::close(m_spareDescriptor);
                const int turnedAway = ::accept4(m_listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
                if (turnedAway >= 0)
                    ::close(turnedAway);
                m_spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (turnedAway >= 0)
                    continue;
            }
            // Not even that: look again shortly.
            m_notifier->setEnabled(false);
            QTimer::singleShot(100, this, [this] {
                if (m_notifier) {
                    m_notifier->setEnabled(true);
                    acceptConnections();
                }
            });
            return;
        }
        TLOG_ERROR(QStringLiteral("accept on %1: %2").arg(serverName(), systemError(error)));
        return;
    }
}

bool SingleInstance::isComplete(const QByteArray &buffer) const
{
    return buffer.contains('\n') || buffer.size() > m_limits.maxMessageSize;
}

void SingleInstance::deliver(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0 || end > m_limits.maxMessageSize) {
        TLOG_WARN(QStringLiteral("message too long; dropped"));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(buffer.left(end));
    if (!document.isArray()) {
        TLOG_WARN(QStringLiteral("malformed message; dropped"));
        return;
    }
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (value.isString() && arguments.size() < m_limits.maxArguments)
            arguments.append(value.toString());
    }
    Q_EMIT argumentsReceived(arguments);
}

void SingleInstance::adopt(int descriptor)
{
    if (!peerIsSameUser(descriptor)) {
        TLOG_WARN(QStringLiteral("a peer of another user was refused"));
        ::close(descriptor);
        return;
    }
    // A start writes its message as soon as it is connected: whatever is there already is read
    // now, so that a flood of connections behind it cannot push it out before it was read.
    QByteArray buffer;
    bool ended = false;
    char chunk[16 * 1024];
    while (!isComplete(buffer)) {
        const ssize_t n = ::recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0;
        break;
    }
    if (isComplete(buffer)) {
        // Answered whether taken or dropped: the sender reached the running instance either
        // way and must not start a second one.
        ::send(descriptor, Acknowledgement, sizeof Acknowledgement - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(descriptor);
        deliver(buffer);
        return;
    }
    if (ended) {
        ::close(descriptor); // gone before finishing its message
        return;
    }

    // A new peer pushes out the oldest: a flood of silent connections holds at most maxPeers
    // descriptors, and a real start arriving during it is still read.
    while (int(m_peers.size()) >= m_limits.maxPeers) {
        if (!m_peerLimitReached)
            TLOG_WARN(QStringLiteral("too many peers at once; the oldest are dropped"));
        m_peerLimitReached = true;
        drop(m_peers.front().get());
    }
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    auto peer = std::make_unique<Peer>();
    Peer *raw = peer.get();
    raw->socket = socket;
    raw->buffer = buffer;
    QPointer<SingleInstance> self(this);
    raw->deadline = m_clock->singleShot(m_limits.peerTimeout, [self, raw] {
        if (self) {
            TLOG_WARN(QStringLiteral("a peer sent no message in time; dropped"));
            self->drop(raw);
        }
    });
    m_peers.push_back(std::move(peer));
    connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readFrom(raw); });
    connect(socket, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
}

void SingleInstance::readFrom(Peer *peer)
{
    if (peer->answered)
        return;
    peer->buffer.append(peer->socket->readAll());
    if (!isComplete(peer->buffer))
        return;
    peer->answered = true;
    peer->deadline.reset();
    const QByteArray message = peer->buffer;
    QLocalSocket *socket = peer->socket;
    socket->write(Acknowledgement);
    // May end the peer at once (drop() runs from the disconnection): `peer` is not used after.
    socket->disconnectFromServer();
    deliver(message);
}

void SingleInstance::drop(Peer *peer)
{
    const auto it = std::find_if(m_peers.begin(), m_peers.end(), [peer](const auto &p) { return p.get() == peer; });
    if (it == m_peers.end())
        return;
    std::unique_ptr<Peer> owned = std::move(*it);
    m_peers.erase(it);
    owned->deadline.reset();
    QLocalSocket *socket = owned->socket;
    socket->disconnect(this);
    if (!owned->answered)
        socket->abort();
    // An answered peer still flushes its acknowledgement; the socket goes once that is done.
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
    else
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace ferrow
