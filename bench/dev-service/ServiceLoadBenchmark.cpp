// The local service under load, started as the program new users run. Prints one figure line per
// goal:
//   - a thousand concurrent requests on kept-alive connections are all answered;
//   - a health check behind a hundred silent connections is answered within a second;
//   - after three 100 MB bodies the service's memory is within 64 MiB of what it was idle.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(quint16 port, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10000);
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// The answer's status line, read until the header ends, the peer closes or `timeout` passes.
std::string statusOf(int fd, std::chrono::milliseconds timeout)
{
    std::string received;
    const auto deadline = Clock::now() + timeout;
    while (received.find("\r\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, size_t(n));
    }
    return received.substr(0, received.find("\r\n"));
}

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

int concurrentRequests(quint16 port, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i)
        fds.push_back(connectTo(port, false));
    const std::string request = "GET /dev/health HTTP/1.1\r\nHost: localhost\r\n\r\n"; // kept alive
    for (const int fd : fds) {
        if (fd >= 0)
            sendAll(fd, request.data(), request.size());
    }
    int answered = 0;
    std::vector<std::string> received(static_cast<size_t>(count));
    std::vector<bool> done(size_t(count), false);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::vector<pollfd> polls;
        std::vector<size_t> index;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!done[i] && fds[i] >= 0) {
                polls.push_back({fds[i], POLLIN, 0});
                index.push_back(i);
            }
        }
        if (polls.empty())
            break;
        ::poll(polls.data(), polls.size(), 100);
        for (size_t k = 0; k < polls.size(); ++k) {
            if (!polls[k].revents)
                continue;
            const size_t i = index[k];
            char buffer[4096];
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received[i].append(buffer, size_t(n));
            if (n <= 0 || received[i].find("\r\n\r\n") != std::string::npos) {
                done[i] = true;
                if (received[i].rfind("HTTP/1.1 200", 0) == 0)
                    ++answered;
                // A client done with its kept-alive connection closes it.
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (const int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
    return answered;
}

double healthBehindSilentConnections(quint16 port, int silentCount)
{
    std::vector<int> silent;
    for (int i = 0; i < silentCount; ++i)
        silent.push_back(connectTo(port, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    const int fd = connectTo(port, true);
    const std::string request = "GET /dev/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    sendAll(fd, request.data(), request.size());
    const std::string status = statusOf(fd, std::chrono::seconds(120));
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    for (const int s : silent)
        ::close(s);
    return status.rfind("HTTP/1.1 200", 0) == 0 ? milliseconds : -1;
}

// A 100 MB body to a storage part (a route without a size limit, with a signature it refuses).
void sendLargeBody(quint16 port)
{
    constexpr size_t Size = 100 * 1000 * 1000;
    const int fd = connectTo(port, true);
    const std::string head = "PUT /storage/bench/1?expires=1&signature=none HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(Size) + "\r\n\r\n";
    sendAll(fd, head.data(), head.size());
    const std::vector<char> chunk(1024 * 1024, 'x');
    for (size_t sent = 0; sent < Size; sent += chunk.size())
        if (!sendAll(fd, chunk.data(), std::min(chunk.size(), Size - sent)))
            break;
    statusOf(fd, std::chrono::seconds(60));
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QProcess service;
    service.setProgram(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM));
    service.setArguments({QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    service.start();
    quint16 port = 0;
    while (port == 0 && service.waitForReadyRead(10000)) {
        while (service.canReadLine()) {
            const QByteArray line = service.readLine().trimmed();
            if (line.startsWith("listening on "))
                port = quint16(line.mid(13).toUInt());
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }

    for (int i = 0; i < 20; ++i)
        ::close(connectTo(port, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle = residentMiB(service.processId());

    const int answered = concurrentRequests(port, 1000);
    const double health = healthBehindSilentConnections(port, 100);
    for (int i = 0; i < 3; ++i)
        sendLargeBody(port);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double after = residentMiB(service.processId());

    service.terminate();
    service.waitForFinished(10000);

    std::printf("figure dev-service-1000-concurrent-requests: ours %d answered, target >=1000\n", answered);
    std::printf("figure dev-service-health-behind-100-silent-connections: ours %.0f ms, target <=1000\n", health);
    std::printf("figure dev-service-memory-after-three-100MB-bodies: ours %.1f MiB, target <=64\n", after - idle);
    return 0;
}
