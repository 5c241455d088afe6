#include "ConnectionControl.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace ferrow::dev::connection {

namespace {

struct Endpoint
{
    QString address; // numeric, as the server reports it: "127.0.0.1", "::1"
    int port = -1;
};

bool endpointOf(const sockaddr_storage &storage, Endpoint &endpoint)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
            return false;
        endpoint.port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)))
            return false;
        endpoint.port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    endpoint.address = QString::fromLatin1(text);
    return true;
}

// This process's descriptors belong to the threads that opened them: a server's worker closes
// its connection's socket whenever the connection ends, and the number is soon taken again by
// whatever opens next. Each descriptor is therefore looked at through a copy of our own, taken
// with pidfd_getfd(): the copy stays the socket it was when taken, whatever happens to the number,
// and a shutdown through it reaches that socket and no other. The copy is made and used with plain
// system calls, since the thread sanitizer sees neither it nor the copying.
class OwnCopies
{
public:
    OwnCopies()
        : m_pidfd(int(syscall(SYS_pidfd_open, getpid(), 0)))
    {
    }
    ~OwnCopies()
    {
        if (m_pidfd >= 0)
            syscall(SYS_close, m_pidfd);
    }
    OwnCopies(const OwnCopies &) = delete;
    OwnCopies &operator=(const OwnCopies &) = delete;

    int pidfd() const { return m_pidfd; }
    // A copy of `fd`, or -1 when it is no longer open.
    int copy(int fd) const { return int(syscall(SYS_pidfd_getfd, m_pidfd, fd, 0)); }
    static void release(int copy) { syscall(SYS_close, copy); }

private:
    int m_pidfd;
};

// Calls `visit` with every connected TCP socket of this process: its descriptor, a copy of it
// that stays valid during the call (shut the connection down through the copy), and its two
// endpoints.
void forEachConnectedSocket(const std::function<void(int, int, const Endpoint &, const Endpoint &)> &visit)
{
    const OwnCopies copies;
    if (copies.pidfd() < 0)
        return;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    const int ownFd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ownFd || fd == copies.pidfd())
            continue;
        const int copy = copies.copy(int(fd));
        if (copy < 0)
            continue; // closed meanwhile
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        Endpoint localEnd;
        Endpoint peerEnd;
        // Not a socket, listening or unconnected: no endpoints.
        if (syscall(SYS_getsockname, copy, reinterpret_cast<sockaddr *>(&local), &localLength) == 0
            && syscall(SYS_getpeername, copy, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
            && endpointOf(local, localEnd) && endpointOf(peer, peerEnd))
            visit(int(fd), copy, localEnd, peerEnd);
        OwnCopies::release(copy);
    }
    closedir(dir);
}

void shutDown(int copy)
{
    syscall(SYS_shutdown, copy, SHUT_RDWR);
}

// The socket's close, whoever makes it, resets the connection instead of ending it with a FIN.
void resetAtClose(int copy)
{
    const linger abortive{1, 0};
    syscall(SYS_setsockopt, copy, SOL_SOCKET, SO_LINGER, &abortive, socklen_t(sizeof abortive));
}

bool sameAddress(const QString &address, const QString &text)
{
    return address.compare(text, Qt::CaseInsensitive) == 0;
}

bool matches(const Endpoint &local, const Endpoint &peer, const QString &localAddress, int localPort,
             const QString &remoteAddress, int remotePort)
{
    return local.port == localPort && peer.port == remotePort && sameAddress(local.address, localAddress)
        && sameAddress(peer.address, remoteAddress);
}

// Shuts down the accepted connection with these ends; with `reset`, its close resets it.
bool shutDownMatching(const QString &localAddress, int localPort, const QString &remoteAddress, int remotePort, bool reset)
{
    bool found = false;
    forEachConnectedSocket([&](int, int copy, const Endpoint &local, const Endpoint &peer) {
        if (found || !matches(local, peer, localAddress, localPort, remoteAddress, remotePort))
            return;
        if (reset)
            resetAtClose(copy);
        shutDown(copy);
        found = true;
    });
    return found;
}

} // namespace

int connectedSocket(const QString &localAddress, int localPort, const QString &remoteAddress, int remotePort)
{
    int found = -1;
    forEachConnectedSocket([&](int fd, int, const Endpoint &local, const Endpoint &peer) {
        if (found < 0 && matches(local, peer, localAddress, localPort, remoteAddress, remotePort))
            found = fd;
    });
    return found;
}

bool shutdownConnection(const QString &localAddress, int localPort,
                        const QString &remoteAddress, int remotePort)
{
    return shutDownMatching(localAddress, localPort, remoteAddress, remotePort, false);
}

bool endRefusedConnection(const QString &localAddress, int localPort, const QString &remoteAddress, int remotePort)
{
    return shutDownMatching(localAddress, localPort, remoteAddress, remotePort, true);
}

int shutdownConnectionsOnPort(int port)
{
    int count = 0;
    forEachConnectedSocket([&](int, int copy, const Endpoint &local, const Endpoint &) {
        if (local.port != port)
            return;
        shutDown(copy);
        ++count;
    });
    return count;
}

} // namespace ferrow::dev::connection
