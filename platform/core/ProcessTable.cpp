#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtEndian>

#include <csignal>
#include <cstring>
#include <tuple>
#include <utility>
#include <sys/stat.h>

namespace ferrow {

namespace {

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report size 0: read until the end.
    return file.readAll();
}

// The kernel prints each 32-bit word of the address as a number in the machine's byte order:
// the number's bytes in memory are the address bytes in network order.
std::optional<QHostAddress> parseProcAddress(const QByteArray &hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    quint8 bytes[16] = {};
    for (qsizetype w = 0; w < hex.size() / 8; ++w) {
        bool ok = false;
        const quint32 word = hex.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes + 4 * w, &word, 4);
    }
    if (hex.size() == 8)
        return QHostAddress(qFromBigEndian<quint32>(bytes));
    return QHostAddress(bytes);
}

// One line of /proc/net/tcp or /proc/net/tcp6.
struct TcpSocketEntry
{
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;
    int state = 0; // the kernel's TCP state: 0x01 established, 0x0A listening, …
    uint uid = 0;
    quint64 inode = 0; // 0 while a connection waits to be accepted
};

constexpr int TcpTimeWait = 0x06; // shown without owner or inode
constexpr int TcpListen = 0x0A;

std::optional<std::pair<QHostAddress, quint16>> parseProcEndpoint(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 2)
        return std::nullopt;
    const auto address = parseProcAddress(parts[0]);
    bool ok = false;
    const uint port = parts[1].toUInt(&ok, 16);
    if (!address || !ok || port > 0xFFFF)
        return std::nullopt;
    return std::pair(*address, quint16(port));
}

void readTcpSockets(const QString &path, QList<TcpSocketEntry> &sockets)
{
    const QList<QByteArray> lines = readProcFile(path).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const auto local = parseProcEndpoint(fields[1]);
        const auto remote = parseProcEndpoint(fields[2]);
        bool stateOk = false;
        bool uidOk = false;
        bool inodeOk = false;
        TcpSocketEntry socket;
        socket.state = fields[3].toInt(&stateOk, 16);
        socket.uid = fields[7].toUInt(&uidOk);
        socket.inode = fields[9].toULongLong(&inodeOk);
        if (!local || !remote || !stateOk || !uidOk || !inodeOk)
            continue;
        std::tie(socket.localAddress, socket.localPort) = *local;
        std::tie(socket.remoteAddress, socket.remotePort) = *remote;
        sockets.append(socket);
    }
}

QList<TcpSocketEntry> tcpSockets()
{
    QList<TcpSocketEntry> sockets;
    readTcpSockets(QStringLiteral("/proc/net/tcp"), sockets);
    readTcpSockets(QStringLiteral("/proc/net/tcp6"), sockets);
    return sockets;
}

// The same address, an IPv4 one also in its IPv4-mapped form; ::1 and 127.0.0.1 are not the same
// (which QHostAddress's tolerant comparison would say).
bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

// Whether every one of `inodes` is open in a process of `uid`. The socket's owner in the table is
// who made it; it must still be held by that user's processes, not handed to another's.
bool heldByUser(QSet<quint64> inodes, uint uid)
{
    if (inodes.isEmpty())
        return true;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        struct stat info {};
        if (!ok || ::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &info) != 0 || info.st_uid != uid)
            continue;
        for (const quint64 inode : ProcessTable::socketInodes(pid))
            inodes.remove(inode);
        if (inodes.isEmpty())
            return true;
    }
    return false;
}

// Whose `listeners` are: `ours` when every one is `uid`'s and open in a process of that user.
ProcessTable::LoopbackListener listenersOf(const QList<ListeningSocket> &listeners, uint uid)
{
    if (listeners.isEmpty())
        return ProcessTable::LoopbackListener::none;
    QSet<quint64> wanted;
    for (const ListeningSocket &socket : listeners) {
        if (socket.uid != uid)
            return ProcessTable::LoopbackListener::foreign;
        wanted.insert(socket.inode);
    }
    return heldByUser(wanted, uid) ? ProcessTable::LoopbackListener::ours : ProcessTable::LoopbackListener::foreign;
}

} // namespace

std::optional<ProcessEntry> ProcessTable::entry(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    struct stat info {};
    if (::stat(QFile::encodeName(dir).constData(), &info) != 0)
        return std::nullopt;
    const QByteArray commandLine = readProcFile(dir + QStringLiteral("/cmdline"));
    if (commandLine.isEmpty()) // a zombie or a kernel thread
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    entry.uid = info.st_uid;
    entry.executable = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
    QList<QByteArray> parts = commandLine.split('\0');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    for (qsizetype i = 1; i < parts.size(); ++i)
        entry.arguments.append(QString::fromLocal8Bit(parts[i]));
    return entry;
}

QList<ListeningSocket> ProcessTable::listeningTcpSockets()
{
    QList<ListeningSocket> listening;
    for (const TcpSocketEntry &socket : tcpSockets()) {
        if (socket.state == TcpListen)
            listening.append({socket.localAddress, socket.localPort, socket.uid, socket.inode});
    }
    return listening;
}

bool ProcessTable::isLoopbackPortTaken(quint16 port)
{
    const QHostAddress mapped(QStringLiteral("::ffff:127.0.0.1"));
    for (const ListeningSocket &socket : listeningTcpSockets()) {
        if (socket.port != port)
            continue;
        const QHostAddress &a = socket.address;
        if (a == QHostAddress(QHostAddress::LocalHost) || a == QHostAddress(QHostAddress::AnyIPv4)
            || a == QHostAddress(QHostAddress::AnyIPv6) || a == mapped)
            return true;
    }
    return false;
}

ProcessTable::LoopbackListener ProcessTable::loopbackListener(quint16 port, uint uid)
{
    QList<ListeningSocket> reachable;
    for (const ListeningSocket &socket : listeningTcpSockets()) {
        if (socket.port != port)
            continue;
        const QHostAddress &a = socket.address;
        bool mapped = false;
        const QHostAddress v4(a.toIPv4Address(&mapped));
        if (a.isLoopback() || a == QHostAddress(QHostAddress::AnyIPv4) || a == QHostAddress(QHostAddress::AnyIPv6)
            || (mapped && a.protocol() == QAbstractSocket::IPv6Protocol && v4.isLoopback()))
            reachable.append(socket);
    }
    return listenersOf(reachable, uid);
}

ProcessTable::LoopbackListener ProcessTable::reachedListener(const QHostAddress &address, quint16 port, uint uid)
{
    // The kernel hands a connection to the listener bound to its very address, else to a wildcard
    // one; a listener at another address (::1 for a connection to 127.0.0.1) never sees it. The
    // IPv6 wildcard counts for IPv4 too: whether it is dual-stack does not show here.
    bool mapped = false;
    address.toIPv4Address(&mapped);
    const bool ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol || mapped;
    QList<ListeningSocket> exact;
    QList<ListeningSocket> wildcard;
    for (const ListeningSocket &socket : listeningTcpSockets()) {
        if (socket.port != port)
            continue;
        if (sameAddress(socket.address, address))
            exact.append(socket);
        else if (socket.address == QHostAddress(QHostAddress::AnyIPv6)
                 || (ipv4 && socket.address == QHostAddress(QHostAddress::AnyIPv4)))
            wildcard.append(socket);
    }
    const LoopbackListener reached = listenersOf(exact.isEmpty() ? wildcard : exact, uid);
    // None left: nobody known will take it.
    return reached == LoopbackListener::none ? LoopbackListener::foreign : reached;
}

ProcessTable::LoopbackListener ProcessTable::loopbackPeer(const QHostAddress &localAddress, quint16 localPort,
                                                          const QHostAddress &peerAddress, quint16 peerPort, uint uid)
{
    // The far end is the socket whose own address is our peer and whose peer is us; an IPv4
    // connection to a dual-stack listener shows there in IPv4-mapped form.
    for (const TcpSocketEntry &socket : tcpSockets()) {
        if (socket.state == TcpListen || socket.state == TcpTimeWait || socket.localPort != peerPort
            || socket.remotePort != localPort || !sameAddress(socket.localAddress, peerAddress)
            || !sameAddress(socket.remoteAddress, localAddress))
            continue;
        if (socket.uid != uid)
            return LoopbackListener::foreign;
        // Not accepted yet: whoever holds the listener it reached will take it.
        if (socket.inode == 0)
            return reachedListener(peerAddress, peerPort, uid);
        return heldByUser({socket.inode}, uid) ? LoopbackListener::ours : LoopbackListener::foreign;
    }
    return LoopbackListener::none;
}

QSet<quint64> ProcessTable::socketInodes(qint64 pid)
{
    QSet<quint64> inodes;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(dir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        const QString target = QFile::symLinkTarget(dir + QLatin1Char('/') + fd);
        // The kernel names sockets "socket:[<inode>]"; symLinkTarget() makes that absolute.
        const qsizetype open = target.lastIndexOf(QStringLiteral("socket:["));
        if (open < 0 || !target.endsWith(QLatin1Char(']')))
            continue;
        bool ok = false;
        const quint64 inode = target.mid(open + 8, target.size() - open - 9).toULongLong(&ok);
        if (ok)
            inodes.insert(inode);
    }
    return inodes;
}

bool ProcessTable::signalIfUnchanged(const ProcessEntry &expected, int signal)
{
    const auto now = entry(expected.pid);
    if (!now || now->uid != expected.uid || now->executable != expected.executable
        || now->arguments != expected.arguments)
        return false;
    return ::kill(pid_t(expected.pid), signal) == 0;
}

} // namespace ferrow
