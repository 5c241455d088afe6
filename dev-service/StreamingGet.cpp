#include "StreamingGet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ferrow::dev {

namespace {

constexpr size_t PieceSize = 64 * 1024;
constexpr size_t HeadLimit = 64 * 1024;

class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

int connectTo(const QString &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *address = found; address; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        const timeval timeout{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0)
            break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t written = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

ssize_t receive(int fd, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t read = ::recv(fd, buffer, size, 0);
        if (read < 0 && errno == EINTR)
            continue;
        return read;
    }
}

} // namespace

QByteArray StreamingGet::Response::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

StreamingGet::Response StreamingGet::get(const QString &host, int port, const QByteArray &target,
                                         const QList<QPair<QByteArray, QByteArray>> &headers,
                                         const HeadHandler &onHead, const BodyHandler &onBody, bool *complete,
                                         const BufferSource &buffers)
{
    *complete = false;
    Response response;
    const Socket socket(connectTo(host, port));
    if (socket.fd() < 0)
        return response;

    const QByteArray authority = host.contains(QLatin1Char(':')) ? '[' + host.toUtf8() + ']' : host.toUtf8();
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + authority + ':' + QByteArray::number(port)
        + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (!sendAll(socket.fd(), request))
        return response;

    // The head, and whatever of the body came with it.
    std::vector<char> buffer(PieceSize);
    QByteArray head;
    qsizetype end = -1;
    while (end < 0) {
        const ssize_t read = receive(socket.fd(), buffer.data(), buffer.size());
        if (read <= 0)
            return response;
        head.append(buffer.data(), read);
        end = head.indexOf("\r\n\r\n");
        if (end < 0 && size_t(head.size()) > HeadLimit)
            return response;
    }
    const QByteArray rest = head.mid(end + 4);
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1."))
        return response;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const qsizetype colon = lines[index].indexOf(':');
        if (colon > 0)
            response.headers.append({lines[index].left(colon).trimmed(), lines[index].mid(colon + 1).trimmed()});
    }
    response.status = statusLine[1].toInt();
    if (!onHead(response))
        return response;

    bool ok = false;
    const qint64 length = response.header("Content-Length").toLongLong(&ok);
    if (!ok || length < 0 || !response.header("Transfer-Encoding").isEmpty())
        return response;
    qint64 left = length;
    if (!rest.isEmpty()) {
        const qint64 take = std::min<qint64>(rest.size(), left);
        if (!onBody(rest.constData(), size_t(take)))
            return response;
        left -= take;
    }
    while (left > 0) {
        const auto [into, room] = buffers ? buffers() : std::make_pair(buffer.data(), buffer.size());
        const ssize_t read = receive(socket.fd(), into, size_t(std::min<qint64>(qint64(room), left)));
        if (read <= 0)
            return response;
        if (!onBody(into, size_t(read)))
            return response;
        left -= read;
    }
    *complete = true;
    return response;
}

} // namespace ferrow::dev
