#include "ConnectionControl.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Calls `visit` with every connected TCP socket of this process and its two endpoints.
void forEachConnectedSocket(const std::function<void(int, const Endpoint &, const Endpoint &)> &visit)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    const int ownFd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ownFd)
            continue;
        struct stat info{};
        if (fstat(int(fd), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
            continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            continue; // listening or unconnected
        Endpoint localEnd;
        Endpoint peerEnd;
        if (endpointOf(local, localEnd) && endpointOf(peer, peerEnd))
            visit(int(fd), localEnd, peerEnd);
    }
    closedir(dir);
}

bool sameAddress(const QString &address, const QString &text)
{
    return address.compare(text, Qt::CaseInsensitive) == 0;
}

} // namespace

int connectedSocket(const QString &localAddress, int localPort, const QString &remoteAddress, int remotePort)
{
    int found = -1;
    forEachConnectedSocket([&](int fd, const Endpoint &local, const Endpoint &peer) {
        if (found >= 0 || local.port != localPort || peer.port != remotePort)
            return;
        if (sameAddress(local.address, localAddress) && sameAddress(peer.address, remoteAddress))
            found = fd;
    });
    return found;
}

bool shutdownConnection(const QString &localAddress, int localPort,
                        const QString &remoteAddress, int remotePort)
{
    const int fd = connectedSocket(localAddress, localPort, remoteAddress, remotePort);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    return fd >= 0;
}

int shutdownConnectionsOnPort(int port)
{
    int count = 0;
    forEachConnectedSocket([&](int fd, const Endpoint &local, const Endpoint &) {
        if (local.port != port)
            return;
        ::shutdown(fd, SHUT_RDWR);
        ++count;
    });
    return count;
}

} // namespace ferrow::dev::connection
