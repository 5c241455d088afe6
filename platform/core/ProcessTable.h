#pragma once

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// One running process as the kernel shows it in /proc.
struct ProcessEntry
{
    qint64 pid = 0;
    uint uid = 0;
    // The program file; empty when the kernel does not show it (another user's process).
    QString executable;
    QStringList arguments; // argv[1..]
};

// A TCP socket in the listening state.
struct ListeningSocket
{
    QHostAddress address;
    quint16 port = 0;
    uint uid = 0;
    quint64 inode = 0;
};

// Read-only questions about the processes and sockets of this machine, from /proc and the
// kernel's socket diagnostics, and the one signal the programs send to a process they did not
// start through a ProcessLauncher: to a helper that an earlier run of the same program left
// behind, identified beyond doubt.
// The owner checks answer within milliseconds on a loaded machine: a connection and the
// listeners are asked of the kernel by themselves (/proc/net/tcp, which walks the whole
// connection table, only where it cannot be asked), and the descriptors of the user's
// processes are read with plain system calls, up to the socket sought.
class ProcessTable
{
public:
    // None when the process is gone or cannot be examined.
    static std::optional<ProcessEntry> entry(qint64 pid);
    // Listening TCP sockets of every user, IPv4 and IPv6.
    static QList<ListeningSocket> listeningTcpSockets();
    // Whether anything listens on `port` at an address that a bind to 127.0.0.1 would collide
    // with: 127.0.0.1 itself, the IPv4 or IPv6 wildcard, or IPv4-mapped 127.0.0.1.
    static bool isLoopbackPortTaken(quint16 port);
    // Who would take a TCP connection to a loopback address (127.0.0.1, ::1) at `port`.
    enum class LoopbackListener { none, ours, foreign };
    // `ours` only when every socket listening at `port` on a loopback or wildcard address (of
    // either family) belongs to `uid` and is open in a process of that user; `foreign` when any
    // is another's; `none` when nothing listens there.
    static LoopbackListener loopbackListener(quint16 port, uint uid);
    // Who holds the far end of this process's established TCP connection from `local` to `peer`
    // on this machine: `ours` when that socket belongs to `uid` and is open in a process of that
    // user (or, not yet accepted, waits on the listener it reached, at its very address or else
    // the wildcard, and that listener is this user's); `foreign` when it is anyone else's; `none`
    // when the kernel shows no such connection. A listener at another address of the same port
    // (another user's on ::1 beside ours on 127.0.0.1) does not count.
    static LoopbackListener loopbackPeer(const QHostAddress &localAddress, quint16 localPort,
                                         const QHostAddress &peerAddress, quint16 peerPort, uint uid);
    // Who would take a connection made to `address` at `port` and not yet accepted.
    static LoopbackListener reachedListener(const QHostAddress &address, quint16 port, uint uid);
    // The socket inodes among the open files of `pid` (empty for another user's process).
    static QSet<quint64> socketInodes(qint64 pid);
    // Sends `signal` to `expected.pid` only when that PID still belongs to the same user and
    // runs the same program with the same arguments, so that a PID reused by something else
    // is never hit. False when it was not sent.
    static bool signalIfUnchanged(const ProcessEntry &expected, int signal);
};

} // namespace ferrow
