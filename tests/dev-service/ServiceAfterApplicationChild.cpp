// A program that stops the local service after its application object is gone, as a program
// whose service outlives the application does (the service is declared first, so it goes last).
// DevServiceTest runs it and expects it to exit 0.
//
//   dev_service_after_application_child
//
// Exit codes: 0 the push service stopped listening, 1 its port still took connections, 2 the
// port could not be tried.

#include "ScopedDevService.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

enum class Connection { Accepted, Refused, Unknown };

Connection connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Connection::Unknown;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return Connection::Accepted;
    return error == ECONNREFUSED ? Connection::Refused : Connection::Unknown;
}

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<ferrow::dev::ScopedDevService> service;
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    service = std::make_unique<ferrow::dev::ScopedDevService>();
    const quint16 port = service->service().push().port();
    if (connectTo(port) != Connection::Accepted) {
        std::fprintf(stderr, "the push service does not listen on %u\n", unsigned(port));
        return 2;
    }
    app.reset();
    service.reset();
    switch (connectTo(port)) {
    case Connection::Refused:
        return 0;
    case Connection::Accepted:
        std::fprintf(stderr, "the push service still listens on %u after it stopped\n", unsigned(port));
        return 1;
    case Connection::Unknown:
        break;
    }
    std::perror("connect");
    return 2;
}
