// Listens on a TCP address and port as another user of the machine would: started as root, it
// becomes "nobody" first. Prints "listening" once it listens and "accepted" for every connection
// it takes, and ends when its standard input closes.
//   foreign_listener_helper <IPv4 or IPv6 address> <port>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (::getuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            return 3;
    }
    const int port = std::atoi(argv[2]);
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (::inet_pton(AF_INET, argv[1], &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, argv[1], &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof(sockaddr_in6);
    } else {
        return 2;
    }
    const int listener = ::socket(family, SOCK_STREAM, 0);
    if (listener < 0)
        return 4;
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6)
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 8) != 0)
        return 4;
    std::printf("listening\n");
    std::fflush(stdout);
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0)
            return 5;
        if (watched[0].revents) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                return 0;
        }
        if (watched[1].revents & POLLIN) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) {
                std::printf("accepted\n");
                std::fflush(stdout);
                ::close(connection);
            }
        }
    }
}
