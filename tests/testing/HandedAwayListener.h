#pragma once

// A TCP listener that no process of this user holds, as another user's program would be seen from
// ours: it is made here, then its only descriptor is sent on a local socket pair and closed, so it
// lives on in flight. It keeps listening (the kernel completes connections to it) until the pair
// is closed; nobody accepts them.

#include <QHostAddress>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace ferrow::test {

class HandedAwayListener
{
public:
    // Listens at `address` (127.0.0.1 or ::1, the latter for IPv6 only) and `port` (0: a free one).
    HandedAwayListener(const QHostAddress &address, quint16 port)
    {
        const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (ipv6) {
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof(in6->sin6_addr));
            length = sizeof(sockaddr_in6);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 8) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0
            || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair) != 0) {
            ::close(fd);
            return;
        }
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
        char byte = 'x';
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        m_listening = ::sendmsg(m_pair[0], &message, MSG_NOSIGNAL) == 1;
        ::close(fd);
    }

    ~HandedAwayListener()
    {
        for (const int fd : m_pair) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    HandedAwayListener(const HandedAwayListener &) = delete;
    HandedAwayListener &operator=(const HandedAwayListener &) = delete;

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }

private:
    int m_pair[2] = {-1, -1};
    quint16 m_port = 0;
    bool m_listening = false;
};

} // namespace ferrow::test
