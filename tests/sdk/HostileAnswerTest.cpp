// Answers that never end, against the kept connections of the SDK and the storage transfer (one
// table over both): a server of the test's own (a raw socket on loopback) answers a request
// with a head and then sends the same bytes again and again, fast or one at a time, until the
// client goes. The client must fail with the answer's bound or its deadline, and drop the
// connection.

#include "KVTHTTPConnectionPool.h"
#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"
#include "StoragePut.h"

#include "CountingServer.h"
#include "TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ferrow::Error;
using ferrow::test::waitUntil;
using kvt::KVTHTTPConnectionPool;

namespace {

// A loopback server that reads a request's head, answers with `head` and then sends `filler`
// over and over (with `pause` between two) until the connection fails under it. It serves one
// connection at a time and tells whether the client dropped one.
class EndlessServer
{
public:
    EndlessServer(std::string head, std::string filler, std::chrono::milliseconds pause = 0ms)
        : m_head(std::move(head))
        , m_filler(std::move(filler))
        , m_pause(pause)
        , m_listener(ferrow::test::listenOnLoopback(m_port))
    {
        m_thread = std::thread([this] { serve(); });
    }

    ~EndlessServer()
    {
        m_stopping = true;
        {
            std::lock_guard lock(m_mutex);
            if (m_connection >= 0)
                ::shutdown(m_connection, SHUT_RDWR);
        }
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    // The client closed a connection while the answer was still going out.
    bool dropped() const { return m_dropped; }
    long long sent() const { return m_sent; }

private:
    void serve()
    {
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            {
                std::lock_guard lock(m_mutex);
                m_connection = fd;
            }
            answer(fd);
            {
                std::lock_guard lock(m_mutex);
                m_connection = -1;
            }
            ::close(fd);
        }
    }

    void answer(int fd)
    {
        std::string request;
        char chunk[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
            if (got <= 0)
                return;
            request.append(chunk, size_t(got));
        }
        if (!send(fd, m_head))
            return;
        while (!m_stopping) {
            if (!send(fd, m_filler)) {
                m_dropped = !m_stopping;
                return;
            }
            if (m_pause > 0ms)
                std::this_thread::sleep_for(m_pause);
        }
    }

    bool send(int fd, const std::string &bytes)
    {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0)
            return false;
        m_sent += written;
        return true;
    }

    std::string m_head;
    std::string m_filler;
    std::chrono::milliseconds m_pause;
    int m_port = 0; // before the listener, which sets it
    int m_listener = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    int m_connection = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_dropped{false};
    std::atomic<long long> m_sent{0};
};

const std::string Chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string Block(64 * 1024, 'x');

struct Endless
{
    const char *name;
    std::string head;
    std::string filler;
    std::chrono::milliseconds pause = 0ms;
    bool oversized = true; // else it ends by its deadline
    // The storage transfer's answer is whole before the endless part (it needs no trailers).
    bool wholeForStorage = false;
};

// Every way an answer can go on for ever, against a request that may hold 1 MiB and wait 400 ms
// for each byte.
const std::vector<Endless> &endlessAnswers()
{
    static const std::vector<Endless> cases = {
        {"chunks without end", Chunked, "10000\r\n" + Block + "\r\n"},
        {"a body until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Block},
        {"a length of 10 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", Block},
        {"a chunk-size line without end", Chunked, std::string(4096, '0')},
        {"header lines without end", "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'h') + "\r\n"},
        {"trailers without end", Chunked + "0\r\n", "X-Trailer: " + std::string(1000, 't') + "\r\n", 0ms, true, true},
        {"interim answers without end", "", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"a byte at a time", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x", 20ms, false},
    };
    return cases;
}

// Each endless answer against each reader of kept connections: the pool stops at its bound, or
// at its deadline when the answer only trickles, and drops the connection; the storage
// transfer, reading an answer it asked for, within the same bounds (it stops at the last chunk:
// it needs no trailers).
TEST(HostileAnswerTest, AnAnswerThatNeverEndsIsEndedAndItsConnectionDropped)
{
    const std::vector<std::pair<const char *, std::function<void(const Endless &, const EndlessServer &)>>> readers = {
        {"pool",
         [](const Endless &c, const EndlessServer &server) {
             KVTHTTPConnectionPool pool;
             KVTHTTPConnectionPool::Request request;
             request.method = "GET";
             request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/items").arg(server.port()));
             request.timeoutMilliseconds = 400;
             request.maximumAnswerSize = 1024 * 1024;
             std::optional<KVTHTTPConnectionPool::Answer> answer;
             ASSERT_TRUE(pool.send(request, [&answer](const KVTHTTPConnectionPool::Answer &got) { answer = got; }));
             ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 60s));
             EXPECT_NE(answer->error, QNetworkReply::NoError);
             EXPECT_EQ(answer->oversized, c.oversized) << answer->errorString.toStdString();
             if (!c.oversized) {
                 EXPECT_EQ(answer->error, QNetworkReply::OperationCanceledError);
             }
             EXPECT_TRUE(answer->body.isEmpty());
             EXPECT_EQ(pool.openConnections(), 0);
         }},
        {"storage transfer",
         [](const Endless &c, const EndlessServer &server) {
             QBuffer body;
             body.setData("{}");
             body.open(QIODevice::ReadOnly);
             ferrow::StoragePut transfer(QUrl(QStringLiteral("http://127.0.0.1:%1/item_mails/direct").arg(server.port())), {},
                                         &body, body.size(), 400ms);
             transfer.setMethod("POST");
             transfer.setReadsBody(1024 * 1024);
             std::optional<Error> error;
             bool done = false;
             transfer.start({}, [&](const std::optional<ferrow::StoragePut::Answer> &, const std::optional<Error> &failure) {
                 error = failure;
                 done = true;
             });
             ASSERT_TRUE(waitUntil([&] { return done; }, 60s));
             if (c.wholeForStorage) {
                 EXPECT_FALSE(error);
             } else {
                 ASSERT_TRUE(error);
                 EXPECT_EQ(error->code(), c.oversized ? Error::DataLengthExceedsMaximum : Error::TimedOut)
                     << error->debugDescription().toStdString();
             }
         }},
    };
    for (const auto &[reader, read] : readers) {
        for (const Endless &c : endlessAnswers()) {
            SCOPED_TRACE(std::string(reader) + ": " + c.name);
            EndlessServer server(c.head, c.filler, c.pause);
            read(c, server);
            EXPECT_TRUE(waitUntil([&] { return server.dropped(); }));
        }
    }
}

// Through a session, with the bounds it gives every request: a declared length beyond them is
// refused as soon as the head is in, with an error that says so.
TEST(HostileAnswerTest, ASessionRefusesAnAnswerLongerThanARequestMayHold)
{
    EndlessServer server("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", Block);
    kvt::KVTHTTPSession::Configuration configuration;
    configuration.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    const auto session = kvt::KVTHTTPSession::create(configuration);
    std::atomic<bool> done{false};
    std::optional<Error> error;
    kvt::KVTHTTPRequestOptions options;
    options.completionQueue = [](std::function<void()> fn) { fn(); };
    session->bytesTask(QStringLiteral("/files/1/thumbnail.jpg"), std::nullopt, options,
                       [&](const std::shared_ptr<kvt::KVTHTTPTask> &, const QByteArray &, const std::optional<Error> &failure) {
                           error = failure;
                           done = true;
                       });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 60s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), Error::NetworkDomain);
    EXPECT_EQ(error->code(), Error::DataLengthExceedsMaximum);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("The server\u2019s answer is too large to be read."));
    EXPECT_EQ(error->localizedFailureReason(),
              QStringLiteral("The answer's body is longer than %1 bytes.").arg(KVTHTTPConnectionPool::MaximumAnswerSize));
    EXPECT_TRUE(waitUntil([&] { return server.dropped(); }));
}

} // namespace
