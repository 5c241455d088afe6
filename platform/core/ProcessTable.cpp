#include "ProcessTable.h"

#include <QFile>
#include <QFileInfo>

#include <QtEndian>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr int TcpSynReceived = 0x03; // a connection still being made: its listener's
constexpr int TcpTimeWait = 0x06;    // shown without owner or inode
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

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG) answer for one connection by its addresses
// and ports, and list the listeners alone, where /proc/net/tcp walks every bucket of the whole
// connection table (milliseconds of kernel time, seconds on a loaded machine). None when they
// cannot be asked (a kernel without them, a sandbox that keeps netlink away): /proc then.
std::optional<QList<TcpSocketEntry>> askSocketDiagnostics(const inet_diag_req_v2 &request, bool dump)
{
    const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = 1;
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(channel, &message, sizeof(message), 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof(kernel))
        != ssize_t(sizeof(message))) {
        ::close(channel);
        return std::nullopt;
    }
    QList<TcpSocketEntry> sockets;
    const auto address = [](int family, const __be32 *words) {
        return family == AF_INET ? QHostAddress(qFromBigEndian<quint32>(words))
                                 : QHostAddress(reinterpret_cast<const quint8 *>(words));
    };
    // A datagram holds whole messages; one that does not fit the buffer is not read in part.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    std::optional<QList<TcpSocketEntry>> answer;
    bool over = false;
    while (!over) {
        const ssize_t got = ::recv(channel, buffer.data(), size_t(buffer.size()), MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || got > buffer.size())
            break;
        int left = int(got);
        for (auto *header = reinterpret_cast<const nlmsghdr *>(buffer.constData()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                answer = sockets;
                over = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // Asked for one connection, "none" means there is no such connection or nothing
                // that answers for the family: the caller tells which. A listing has no such end.
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                if (!dump && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
                    answer = sockets;
                over = true;
                break;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (found->idiag_family != AF_INET && found->idiag_family != AF_INET6)
                continue;
            TcpSocketEntry socket;
            socket.localAddress = address(found->idiag_family, found->id.idiag_src);
            socket.localPort = qFromBigEndian<quint16>(found->id.idiag_sport);
            socket.remoteAddress = address(found->idiag_family, found->id.idiag_dst);
            socket.remotePort = qFromBigEndian<quint16>(found->id.idiag_dport);
            socket.state = found->idiag_state;
            socket.uid = found->idiag_uid;
            socket.inode = found->idiag_inode;
            sockets.append(socket);
        }
        // The answer about one connection is that connection alone, without an end of its own.
        if (!dump && !over) {
            answer = sockets;
            over = true;
        }
    }
    ::close(channel);
    return answer;
}

// The kernel's listing of the TCP sockets of `family` in one of `states` (a mask of 1 << the
// kernel's state); none when it cannot be asked.
std::optional<QList<TcpSocketEntry>> listSocketDiagnostics(int family, quint32 states)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = quint8(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = states;
    return askSocketDiagnostics(request, true);
}

// Every TCP socket of the machine in one of `states`.
QList<TcpSocketEntry> tcpSocketsIn(quint32 states)
{
    QList<TcpSocketEntry> sockets;
    for (const int family : {AF_INET, AF_INET6}) {
        const auto answer = listSocketDiagnostics(family, states);
        if (!answer) {
            sockets.clear();
            for (const TcpSocketEntry &socket : tcpSockets()) {
                if (states & (1u << socket.state))
                    sockets.append(socket);
            }
            return sockets;
        }
        sockets.append(*answer);
    }
    return sockets;
}

// The same address, an IPv4 one also in its IPv4-mapped form; ::1 and 127.0.0.1 are not the same
// (which QHostAddress's tolerant comparison would say).
bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

// The socket whose own end is `local` at `localPort` and whose far end is `remote` at
// `remotePort`, in any state but listening or TIME_WAIT.
std::optional<TcpSocketEntry> connectionAt(const QHostAddress &local, quint16 localPort, const QHostAddress &remote,
                                           quint16 remotePort)
{
    const auto isIt = [&](const TcpSocketEntry &socket) {
        return socket.state != TcpListen && socket.state != TcpTimeWait && socket.localPort == localPort
            && socket.remotePort == remotePort && sameAddress(socket.localAddress, local)
            && sameAddress(socket.remoteAddress, remote);
    };
    inet_diag_req_v2 request{};
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = qToBigEndian(localPort);
    request.id.idiag_dport = qToBigEndian(remotePort);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // An IPv4 connection is looked up as one, also where a dual-stack socket holds its end.
    bool localIsV4 = false;
    bool remoteIsV4 = false;
    const quint32 localV4 = local.toIPv4Address(&localIsV4);
    const quint32 remoteV4 = remote.toIPv4Address(&remoteIsV4);
    if (localIsV4 && remoteIsV4) {
        request.sdiag_family = AF_INET;
        request.id.idiag_src[0] = qToBigEndian(localV4);
        request.id.idiag_dst[0] = qToBigEndian(remoteV4);
    } else {
        request.sdiag_family = AF_INET6;
        const Q_IPV6ADDR localV6 = local.toIPv6Address();
        const Q_IPV6ADDR remoteV6 = remote.toIPv6Address();
        std::memcpy(request.id.idiag_src, localV6.c, sizeof(request.id.idiag_src));
        std::memcpy(request.id.idiag_dst, remoteV6.c, sizeof(request.id.idiag_dst));
    }
    // No connection, or nothing in the kernel answers for the family: a listing of its
    // listeners (a short one) shows which. Where no connection has these ends the kernel may
    // answer with the port's listener.
    const std::optional<QList<TcpSocketEntry>> answer = askSocketDiagnostics(request, false);
    const bool answered = answer.has_value()
        && (!answer->isEmpty() || listSocketDiagnostics(request.sdiag_family, 1u << TcpListen).has_value());
    const QList<TcpSocketEntry> sockets = answered ? answer.value() : tcpSockets();
    for (const TcpSocketEntry &socket : sockets) {
        if (isIt(socket))
            return socket;
    }
    return std::nullopt;
}

// Calls `found` with each socket inode among the open files of the process whose folder in /proc
// is `pid` (`proc` being /proc itself), until `found` answers false. Raw system calls: the whole
// machine's descriptors are read for one check, and a loaded machine must not make that slow.
template<typename Found>
void forEachSocketInode(int proc, const char *pid, Found &&found)
{
    const QByteArray path = QByteArray(pid) + "/fd";
    const int fds = ::openat(proc, path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
        return;
    DIR *dir = ::fdopendir(fds);
    if (!dir) {
        ::close(fds);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // The kernel names sockets "socket:[<inode>]"; anything else is longer or starts otherwise.
        char target[32];
        const ssize_t length = ::readlinkat(fds, entry->d_name, target, sizeof(target));
        constexpr std::string_view prefix = "socket:[";
        if (length <= ssize_t(prefix.size()) + 1 || length >= ssize_t(sizeof(target))
            || std::string_view(target, prefix.size()) != prefix || target[length - 1] != ']')
            continue;
        quint64 inode = 0;
        const char *begin = target + prefix.size();
        const char *end = target + length - 1;
        const auto [stop, error] = std::from_chars(begin, end, inode);
        if (error != std::errc() || stop != end)
            continue;
        if (!found(inode))
            break;
    }
    ::closedir(dir);
}

// Whether `name` (an entry of /proc) is a process's folder.
bool isProcessFolder(const char *name)
{
    if (*name == '\0')
        return false;
    for (const char *c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Whether every one of `inodes` is open in a process of `uid`. The socket's owner in the table is
// who made it; it must still be held by that user's processes, not handed to another's.
bool heldByUser(QSet<quint64> inodes, uint uid)
{
    if (inodes.isEmpty())
        return true;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    const int procFd = ::dirfd(proc);
    while (const dirent *entry = ::readdir(proc)) {
        struct stat info {};
        if (!isProcessFolder(entry->d_name) || ::fstatat(procFd, entry->d_name, &info, 0) != 0 || info.st_uid != uid)
            continue;
        forEachSocketInode(procFd, entry->d_name, [&inodes](quint64 inode) {
            inodes.remove(inode);
            return !inodes.isEmpty();
        });
        if (inodes.isEmpty())
            break;
    }
    ::closedir(proc);
    return inodes.isEmpty();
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
    for (const TcpSocketEntry &socket : tcpSocketsIn(1u << TcpListen))
        listening.append({socket.localAddress, socket.localPort, socket.uid, socket.inode});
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
    const auto socket = connectionAt(peerAddress, peerPort, localAddress, localPort);
    if (!socket)
        return LoopbackListener::none;
    // Still being made, it is shown with its listener's owner or none: that listener decides.
    if (socket->state == TcpSynReceived)
        return reachedListener(peerAddress, peerPort, uid);
    if (socket->uid != uid)
        return LoopbackListener::foreign;
    // Not accepted yet: whoever holds the listener it reached will take it.
    if (socket->inode == 0)
        return reachedListener(peerAddress, peerPort, uid);
    return heldByUser({socket->inode}, uid) ? LoopbackListener::ours : LoopbackListener::foreign;
}

QSet<quint64> ProcessTable::socketInodes(qint64 pid)
{
    QSet<quint64> inodes;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return inodes;
    forEachSocketInode(proc, QByteArray::number(pid).constData(), [&inodes](quint64 inode) {
        inodes.insert(inode);
        return true;
    });
    ::close(proc);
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
