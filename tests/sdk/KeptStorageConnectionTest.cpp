// Storage PUTs over the connections their thread keeps, against a plain HTTP/1.1 server of the
// tests' own that counts the connections it accepts: which answers leave a connection for the
// next PUT, and a PUT without kept connections. (A connection the server closed while idle, and
// a request lost with a kept connection, are KeptConnectionTest's, for the session's requests
// and the storage PUT alike.)

#include "StoragePut.h"

#include "CountingServer.h"
#include "StoragePutCall.h"
#include "TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <string>

using ferrow::StorageConnections;
using ferrow::test::CountingServer;
using ferrow::test::Reply;
using ferrow::test::Seen;

namespace {

const std::string Stored = "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n";

using Result = ferrow::test::PutResult;

class KeptStorageConnectionTest : public ::testing::Test
{
protected:
    QUrl url(const CountingServer &server, const QString &path = QStringLiteral("/storage/part")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2?X-Signature=s").arg(server.port()).arg(path));
    }

    // One transfer of `bytes` to `url`, over the kept connections given (none: a connection of its own).
    static Result put(const QUrl &url, const QByteArray &bytes, StorageConnections *connections)
    {
        return ferrow::test::putOnce(url, bytes, connections);
    }

    StorageConnections m_connections;
};

// A caller's header or method holding CR, LF or NUL would end its line and add lines of the
// caller's data to the request: the transfer is refused, saying why, before any connection is
// made. A clean one to the same server then goes as usual.
TEST_F(KeptStorageConnectionTest, AHeaderThatBreaksItsLineIsRefusedBeforeAnythingIsSent)
{
    CountingServer server([](const Seen &) { return Reply{Stored}; });
    const struct
    {
        const char *name;
        QByteArray method;
        QList<QPair<QByteArray, QByteArray>> headers;
    } cases[] = {
        {"CR LF in a value", "PUT", {{"Content-MD5", "m\r\nX-Injected: 1"}}},
        {"LF in a value", "PUT", {{"Content-MD5", "m\nX-Injected: 1"}}},
        {"CR in a value", "PUT", {{"Content-MD5", "m\rX-Injected: 1"}}},
        {"NUL in a value", "PUT", {{"Content-MD5", QByteArray("m\0x", 3)}}},
        {"line break in a name", "PUT", {{"X-Injected: 1\r\nContent-MD5", "m"}}},
        {"line break in the method", "PUT /other HTTP/1.1\r\nX-Injected: 1\r\n\r\nPUT", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer body;
        body.setData("part");
        body.open(QIODevice::ReadOnly);
        ferrow::StoragePut transfer(url(server), c.headers, &body, body.size(), std::chrono::seconds(20));
        transfer.setMethod(c.method);
        transfer.setConnections(&m_connections);
        std::optional<ferrow::Error> error;
        bool done = false;
        transfer.start({}, [&](const std::optional<ferrow::StoragePut::Answer> &, const std::optional<ferrow::Error> &failure) {
            error = failure;
            done = true;
        });
        ASSERT_TRUE(ferrow::test::waitUntil([&] { return done; }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), ferrow::Error::NetworkDomain);
        EXPECT_EQ(error->localizedDescription(),
                  QStringLiteral("A header of the request holds a line break or a null character; the request was not sent."));
    }
    EXPECT_EQ(server.accepted(), 0);
    const Result clean = put(url(server), "part", &m_connections);
    EXPECT_FALSE(clean.error);
    EXPECT_EQ(server.accepted(), 1);
}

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

} // namespace
