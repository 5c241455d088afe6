#include "DevServiceFixture.h"
#include "TestSupport.h"
#include "TokenClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::toReply;

namespace {

// A raw connection to 127.0.0.1:port, for requests a client library would not send.
class RawConnection
{
public:
    explicit RawConnection(quint16 port, bool blocking = true)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
        // From 127.0.0.2: the many local ports these connections hold are then never the port
        // another test process wants to listen on at 127.0.0.1. The port is chosen at connect, as
        // for an unbound socket: one port then serves connections to different peers, whereas a
        // bind to port 0 wants a port of its own and searches ever longer while thousands of ours
        // wait out TIME_WAIT (seconds for a thousand connections when several copies run).
        const int portAtConnect = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &portAtConnect, sizeof portAtConnect);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int result = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        m_ok = m_fd >= 0 && (result == 0 || errno == EINPROGRESS);
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(RawConnection &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_ok(other.m_ok), m_closed(other.m_closed), m_received(std::move(other.m_received))
    {
    }

    bool ok() const { return m_ok; }
    int fd() const { return m_fd; }
    bool send(const std::string &bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }
    // Reads what is there; false once the peer closed or failed.
    bool readAvailable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_received.append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            m_closed = true;
            return false;
        }
    }
    // Whether the peer ended the connection (or failed it).
    // Goes on sending body bytes, as a client with a large body does, until the peer refuses
    // them (it reset the connection): false when `limit` bytes went out, or a minute passed
    // (scaled), without that. A peer that only stopped sending but still reads
    // the body takes them all.
    bool refusedWhileSending(size_t limit)
    {
        const std::string piece(64 * 1024, 'x');
        size_t sent = 0;
        const ferrow::test::Deadline deadline(std::chrono::minutes(1));
        while (sent < limit && !deadline.passed()) {
            const ssize_t n = ::send(m_fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return true;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return false;
    }
    // Reads until the head of an answer came, the peer closed, or `timeout`.
    std::string readHead(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const ferrow::test::Deadline deadline(timeout);
        while (m_received.find("\r\n\r\n") == std::string::npos && !m_closed && !deadline.passed()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                readAvailable();
        }
        return m_received;
    }
    // Everything until the peer closes, or `timeout`.
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return readAll(ferrow::test::Deadline(timeout));
    }
    std::string readAll(const ferrow::test::Deadline &deadline)
    {
        while (!deadline.passed()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && !readAvailable())
                break;
        }
        return m_received;
    }
    const std::string &received() const { return m_received; }

private:
    int m_fd = -1;
    bool m_ok = false;
    bool m_closed = false;
    std::string m_received;
};

// More of a refused body than the service reads to keep a connection: a service that took this
// much after its answer would take all of it.
constexpr size_t MoreThanARefusedBodyIsRead = DevService::RefusedBodyDrainLimit + 1024 * 1024;

std::string statusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

// Room for many connections of this process: the client ends and the service's ends.
bool raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted)
        return true;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

class ServiceLimitsTest : public DevServiceFixture
{
};

// A body over a route's limit is refused before it is read; storage parts, which stream, are not
// limited. Only the headers of the large bodies are sent: the answer must not wait for the rest.
TEST_F(ServiceLimitsTest, OversizedBodiesAreRefusedUnread)
{
    const struct
    {
        const char *method;
        const char *path;
        const char *framing;
        int status;
        const char *statusLine;
    } cases[] = {
        {"POST", "/oauth/token", "Content-Length: 104857600", 413, "HTTP/1.1 413 Payload Too Large"},
        {"POST", "/users/me", "Content-Length: 1048577", 413, "HTTP/1.1 413 Payload Too Large"},
        {"PUT", "/users/1", "Transfer-Encoding: chunked", 411, "HTTP/1.1 411 Length Required"},
        {"POST", "/users/me", "Content-Length: 2000000\r\nExpect: 100-continue", 413, "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        RawConnection connection(devService().port());
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(connection.send(std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: localhost\r\n" + c.framing
                                    + "\r\nContent-Type: application/json\r\n\r\n{"));
        const std::string response = connection.readAll();
        EXPECT_EQ(statusLine(response), c.statusLine);
        const auto logged = devService().log().last(QString::fromLatin1(c.method), QString::fromLatin1(c.path));
        ASSERT_TRUE(logged);
        EXPECT_EQ(logged->status, c.status);
    }

    // Two lengths that disagree: which one ends the body is in doubt, so neither is taken.
    {
        RawConnection connection(devService().port());
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(connection.send("POST /users/me HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nContent-Length: 5\r\n"
                                    "Content-Type: application/json\r\n\r\n{}"));
        EXPECT_EQ(statusLine(connection.readAll()), "HTTP/1.1 400 Bad Request");
        const auto logged = devService().log().last(QStringLiteral("POST"), QStringLiteral("/users/me"));
        ASSERT_TRUE(logged);
        EXPECT_EQ(logged->status, 400);
    }

    // A streamed route that refuses a body before reading it ends the connection instead of
    // reading the 2 GiB announced, while the client goes on sending it.
    {
        RawConnection connection(devService().port());
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(connection.send("POST /item_mails/direct HTTP/1.1\r\nHost: localhost\r\nAuthorization: "
                                    + devService().bearerHeader().toStdString()
                                    + "\r\nContent-Type: application/octet-stream\r\nContent-Length: 2147483648\r\n\r\nxxxx"));
        const std::string response = connection.readHead();
        EXPECT_EQ(statusLine(response), "HTTP/1.1 415 Unsupported Media Type");
        EXPECT_NE(response.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(connection.refusedWhileSending(MoreThanARefusedBodyIsRead));
        const auto logged = devService().log().last(QStringLiteral("POST"), QStringLiteral("/item_mails/direct"));
        ASSERT_TRUE(logged);
        EXPECT_EQ(logged->status, 415);
    }

    // A storage part larger than any API body still reaches its route (which checks the
    // signature).
    const std::string part(2 * 1024 * 1024, 'x');
    const auto reply = toReply(makeClient(devService().ipv4BaseUrl())->Put("/storage/key/1?expires=1&signature=bad", part, "application/octet-stream"));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(devService().log().last("PUT", "/storage/key/1")->bodySize, qint64(part.size()));
}

class FramingTest : public DevServiceFixture
{
protected:
    ScopedDevService::Options devServiceOptions() override
    {
        ScopedDevService::Options options;
        options.gateway = true;
        return options;
    }
};

// A body whose end is in doubt is refused before any route sees it, on every listener of the
// service (the API, the large-file gateway, its transfer server), and the connection ends with
// the answer: the bytes after the head are never read as a body or as the next request.
TEST_F(FramingTest, ABodyOfDoubtfulLengthIsRefusedOnEveryListener)
{
    const struct
    {
        const char *framing;
        const char *statusLine;
    } cases[] = {
        {"Content-Length: 12, 50", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 12, 12", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: +12", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: -1", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 0x0c", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 1 2", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 12abc", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 99999999999999999999999", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 12\r\nContent-Length: 13", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 12\r\nTransfer-Encoding: chunked", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: gzip", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked, gzip", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: gzip, chunked", "HTTP/1.1 501 Not Implemented"},
    };
    const struct
    {
        const char *name;
        quint16 port;
    } listeners[] = {
        {"API", devService().port()},
        {"gateway", devService().service().gateway().port()},
        {"transfer server", devService().service().transferPeer().port()},
    };
    for (const auto &listener : listeners) {
        ASSERT_NE(listener.port, 0) << listener.name;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(listener.name) + ": " + c.framing);
            RawConnection connection(listener.port);
            ASSERT_TRUE(connection.ok());
            ASSERT_TRUE(connection.send(std::string("PUT /sessions/framing HTTP/1.1\r\nHost: localhost\r\n") + c.framing
                                        + "\r\nContent-Type: application/json\r\n\r\n{\"a\": 1234}\r\n"
                                          "GET /dev/health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            const std::string response = connection.readAll();
            EXPECT_EQ(statusLine(response), c.statusLine);
            EXPECT_NE(response.find("Connection: close"), std::string::npos);
            // One answer only: what followed the head was not taken for a request.
            EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos) << response;
        }
    }
    const auto logged = devService().log().last(QStringLiteral("PUT"), QStringLiteral("/sessions/framing"));
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->status, 501);

    // A refusal of the transfer server before it read a body ends the connection too.
    RawConnection connection(devService().service().transferPeer().port());
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection.send("PUT /sessions/abc?offset=0 HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic bm86bm8=\r\n"
                                "Content-Type: application/octet-stream\r\nContent-Length: 2147483648\r\n\r\nxxxx"));
    EXPECT_EQ(statusLine(connection.readHead()), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(connection.refusedWhileSending(MoreThanARefusedBodyIsRead));
}

// A client keeps its connection for many requests, as with a real server, not only the HTTP
// library's five before it is closed.
TEST_F(ServiceLimitsTest, AKeptConnectionCarriesManyRequests)
{
    RawConnection connection(devService().port());
    ASSERT_TRUE(connection.ok());
    const auto answers = [&] {
        size_t count = 0;
        for (size_t at = 0; (at = connection.received().find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    for (size_t i = 1; i <= 20; ++i) {
        ASSERT_TRUE(connection.send("GET /dev/health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        const ferrow::test::Deadline deadline(std::chrono::seconds(10));
        bool open = true;
        while (open && answers() < i && !deadline.passed()) {
            pollfd p{connection.fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                open = connection.readAvailable();
        }
        ASSERT_EQ(answers(), i);
    }
    EXPECT_EQ(connection.received().find("Connection: close"), std::string::npos);
}

TEST_F(ServiceLimitsTest, TheLogKeepsOnlyTheBeginningOfABody)
{
    devService().log().setBodyLimit(16);
    const std::string body = "{\"filler\":\"" + std::string(100 * 1024, 'a') + "\"}";
    makeClient(devService().ipv4BaseUrl())->Post("/users/me", body, "application/json");
    const auto logged = devService().log().last("POST", "/users/me");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->body, QByteArray::fromStdString(body.substr(0, 16)));
    EXPECT_EQ(logged->bodySize, qint64(body.size()));
}

TEST(LoggedRequest, PrintablePathsHideTheirSecrets)
{
    const struct
    {
        const char *path;
        const char *shown;
    } cases[] = {
        {"/download/0123456789abcdef", "/download/[redacted]"},
        {"/download/tok/extra", "/download/[redacted]/extra"},
        {"/files/42/token", "/files/42/token"},
        {"/devices/authorize/9f8e7d6c5b4a", "/devices/authorize/[redacted]"},
        {"/users/me", "/users/me"},
    };
    for (const auto &c : cases) {
        LoggedRequest request;
        request.path = QString::fromLatin1(c.path);
        EXPECT_EQ(request.printablePath(), QString::fromLatin1(c.shown)) << c.path;
    }
}

// Each connection has a worker of its own: a burst of a thousand is answered in full, and idle
// connections do not hold up others.
//
// The client is fair, as a real one is: each request goes out as soon as its own connection is up,
// while the later ones are still being opened. The service ends a connection that stays idle past
// its keep-alive time-out, the first request included, so a client that opened all thousand before
// sending any would lose the first ones whenever opening them took longer than that (seconds on a
// busy machine). Sending them in turn instead would hold every later connection idle while one
// waits for its handshake (a connection attempt the kernel dropped is retried only after 1 s, 3 s,
// 7 s, ...).
TEST_F(ServiceLimitsTest, AThousandConcurrentRequestsAreAllAnswered)
{
    constexpr int Count = 1000;
    ASSERT_TRUE(raiseDescriptorLimit(2 * Count + 256)) << "this test needs about 2,300 file descriptors";
    std::vector<RawConnection> connections;
    connections.reserve(Count);
    enum class Stage { Connecting, Sent, Done };
    std::vector<Stage> stages;
    stages.reserve(Count);
    int answered = 0;
    int done = 0;
    // Long enough for attempts the kernel dropped to be retried a few times.
    const ferrow::test::Deadline deadline(std::chrono::seconds(60));
    while (done < Count && !deadline.passed()) {
        // One more connection each round, then a look at all of them without waiting.
        const bool opening = int(connections.size()) < Count;
        if (opening) {
            connections.emplace_back(devService().port(), false);
            ASSERT_TRUE(connections.back().ok());
            stages.push_back(Stage::Connecting);
        }
        std::vector<pollfd> polls;
        std::vector<int> index;
        for (int i = 0; i < int(connections.size()); ++i) {
            if (stages[i] != Stage::Done) {
                polls.push_back({connections[i].fd(), short(stages[i] == Stage::Connecting ? POLLOUT : POLLIN), 0});
                index.push_back(i);
            }
        }
        ::poll(polls.data(), polls.size(), opening ? 0 : 100);
        for (size_t k = 0; k < polls.size(); ++k) {
            const int i = index[k];
            RawConnection &connection = connections[i];
            if (polls[k].revents == 0)
                continue;
            if (stages[i] == Stage::Connecting && (polls[k].revents & POLLOUT)
                && connection.send("GET /dev/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) {
                stages[i] = Stage::Sent;
                continue;
            }
            // A connection that failed, or an answer that is complete (or cut short).
            if (stages[i] == Stage::Connecting || !connection.readAvailable()
                || connection.received().find("\r\n\r\n") != std::string::npos) {
                stages[i] = Stage::Done;
                ++done;
                if (statusLine(connection.received()) == "HTTP/1.1 200 OK")
                    ++answered;
            }
        }
    }
    EXPECT_EQ(answered, Count);
}

TEST_F(ServiceLimitsTest, SilentConnectionsDoNotHoldUpOthers)
{
    constexpr int Count = 1100;
    ASSERT_TRUE(raiseDescriptorLimit(2 * Count + 256)) << "this test needs about 2,500 file descriptors";
    std::vector<RawConnection> silent;
    silent.reserve(Count);
    for (int i = 0; i < Count; ++i) {
        silent.emplace_back(devService().port());
        ASSERT_TRUE(silent.back().ok());
    }
    // A head start for the silent ones, which the service takes in without any sign to await.
    ferrow::test::spinFor(std::chrono::milliseconds(50));
    // A fixed pool of W workers would answer only after the silent ones ahead of the health check
    // timed out batch after batch, (Count / W) x the keep-alive timeout: 22 of them for 50
    // workers. Five leave room for a busy machine that is slow to start 1,100 threads; a slower
    // machine or build (the tests' time scale) gets more, yet never the 22.
    RawConnection health(devService().port());
    ASSERT_TRUE(health.send("GET /dev/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    const ferrow::test::Deadline keepAliveTimeouts(std::chrono::milliseconds(5 * DevService::KeepAliveTimeout),
                                                   std::chrono::milliseconds(20 * DevService::KeepAliveTimeout));
    EXPECT_EQ(statusLine(health.readAll(keepAliveTimeouts)), "HTTP/1.1 200 OK");
}

} // namespace
