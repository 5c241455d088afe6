// Storage PUTs over the connections their thread keeps, against a plain HTTP/1.1 server of the
// tests' own that counts the connections it accepts: which answers leave a connection for the
// next PUT, a connection the server closed while idle, and a request lost with a kept
// connection, sent once more only when that is safe.

#include "StoragePut.h"

#include "CountingServer.h"
#include "TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

using ferrow::Error;
using ferrow::StorageConnections;
using ferrow::StoragePut;
using ferrow::test::CountingServer;
using ferrow::test::Reply;
using ferrow::test::Seen;
using ferrow::test::waitUntil;

namespace {

const std::string Stored = "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n";

// A body that can be read only once, as from a pipe.
class OnceOnlyBuffer : public QBuffer
{
public:
    bool isSequential() const override { return true; }
};

struct Result
{
    std::optional<StoragePut::Answer> answer;
    std::optional<Error> error;
};

class KeptStorageConnectionTest : public ::testing::Test
{
protected:
    QUrl url(const CountingServer &server, const QString &path = QStringLiteral("/storage/part")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2?X-Signature=s").arg(server.port()).arg(path));
    }

    // One transfer of `bytes` to `url`, over the kept connections given (none: a connection of its own).
    static Result put(const QUrl &url, const QByteArray &bytes, StorageConnections *connections,
                      const QByteArray &method = "PUT", bool sequentialBody = false)
    {
        std::unique_ptr<QBuffer> body = sequentialBody ? std::make_unique<OnceOnlyBuffer>() : std::make_unique<QBuffer>();
        body->setData(bytes);
        body->open(QIODevice::ReadOnly);
        StoragePut transfer(url, {{"Content-MD5", "m"}}, body.get(), bytes.size(), std::chrono::seconds(20));
        transfer.setMethod(method);
        transfer.setConnections(connections);
        Result result;
        bool done = false;
        transfer.start({}, [&](const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error) {
            result.answer = answer;
            result.error = error;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(30)));
        return result;
    }

    StorageConnections m_connections;
};

// An answer whose end is known, on an HTTP/1.1 connection the server keeps, leaves it for the
// next PUT; any other answer closes it. Each PUT is answered as the server said.
TEST_F(KeptStorageConnectionTest, AConnectionIsReusedOnlyAfterAnAnswerThatLeavesItInStep)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        int connections; // for two PUTs
    };
    const std::vector<Case> cases = {
        {"empty", Stored, 1},
        {"short body", "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 5\r\n\r\n<ok/>", 1},
        {"no content", "HTTP/1.1 204 No Content\r\nETag: \"e\"\r\n\r\n", 1},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\n" + Stored, 1},
        {"closing", "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 2},
        {"older protocol", "HTTP/1.0 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n", 2},
        {"chunked", "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 2},
        {"body too long to read", "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x'), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CountingServer server([&c](const Seen &) { return Reply{c.bytes}; });
        for (const QByteArray &bytes : {QByteArray("first part"), QByteArray()}) {
            const Result result = put(url(server), bytes, &m_connections);
            ASSERT_FALSE(result.error) << result.error->debugDescription().toStdString();
            ASSERT_TRUE(result.answer);
            EXPECT_EQ(result.answer->header("ETag"), QByteArray("\"e\""));
        }
        EXPECT_EQ(server.accepted(), c.connections);
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].body, "first part");
        EXPECT_EQ(seen[1].body, "");
        // Nothing tells the server to close the connection after the answer.
        EXPECT_EQ(seen[0].head.find("Connection: close"), std::string::npos);
    }
}

// Without kept connections each PUT has a connection of its own, which the server is told ends
// with the answer.
TEST_F(KeptStorageConnectionTest, WithoutKeptConnectionsEachPutClosesItsOwn)
{
    CountingServer server([](const Seen &) { return Reply{Stored}; });
    for (int i = 0; i < 2; ++i) {
        const Result result = put(url(server), "part", nullptr);
        ASSERT_FALSE(result.error) << result.error->debugDescription().toStdString();
    }
    EXPECT_EQ(server.accepted(), 2);
    ASSERT_EQ(server.seen().size(), 2u);
    EXPECT_NE(server.seen()[1].head.find("\r\nConnection: close"), std::string::npos);
    EXPECT_EQ(m_connections.idleConnections(), 0);
}

// A connection the server ended while it was idle is not used again: the next transfer, even
// one that must not be sent twice, goes on a new one and is answered.
TEST_F(KeptStorageConnectionTest, AConnectionTheServerClosedWhileIdleIsNotUsedAgain)
{
    for (const QByteArray method : {"PUT", "POST"}) {
        SCOPED_TRACE(method.toStdString());
        CountingServer server([](const Seen &) { return Reply{Stored, true}; });
        ASSERT_FALSE(put(url(server), "first", &m_connections, method).error);
        ASSERT_TRUE(waitUntil([&] { return server.closed() == 1; }));
        const Result result = put(url(server), "second", &m_connections, method);
        ASSERT_FALSE(result.error) << result.error->debugDescription().toStdString();
        EXPECT_EQ(server.accepted(), 2);
        EXPECT_EQ(server.seen().size(), 2u);
        // Once the server's close is seen, nothing is kept of it.
        EXPECT_TRUE(waitUntil([&] { return m_connections.idleConnections() == 0; }));
    }
}

// The server closes a kept connection once the next request is in, without answering: a PUT
// whose body can be read again goes once more, whole, on a new connection; a POST, or a body
// that cannot be read again, fails with the lost connection.
TEST_F(KeptStorageConnectionTest, ARequestLostWithAKeptConnectionIsRepeatedOnlyWhenThatIsSafe)
{
    struct Case
    {
        const char *name;
        QByteArray method;
        bool sequentialBody;
        bool repeated;
    };
    for (const Case &c : {Case{"put", "PUT", false, true}, Case{"post", "POST", false, false},
                          Case{"put from a pipe", "PUT", true, false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> requests{0};
        CountingServer server([&requests](const Seen &) {
            if (++requests == 2)
                return Reply{std::string(), true};
            return Reply{Stored};
        });
        ASSERT_FALSE(put(url(server), "first", &m_connections, c.method).error);
        const Result result = put(url(server), "second part", &m_connections, c.method, c.sequentialBody);
        const auto seen = server.seen();
        if (c.repeated) {
            ASSERT_FALSE(result.error) << result.error->debugDescription().toStdString();
            EXPECT_EQ(result.answer->status, 200);
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(seen[2].body, "second part");
            EXPECT_EQ(server.accepted(), 2);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->domain(), Error::NetworkDomain);
            EXPECT_EQ(result.error->code(), Error::NetworkConnectionLost);
            EXPECT_EQ(seen.size(), 2u);
            EXPECT_EQ(server.accepted(), 1);
        }
    }
}

} // namespace
