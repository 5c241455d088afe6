// A session's small requests over kept-alive connections, against a plain HTTP/1.1 server of
// the tests' own that counts the connections it accepts and answers as each case needs: reuse, a server
// that closes an idle connection, answers framed every way, time-outs, cancellation and
// redirects. What the session's requests and the storage PUT share (the idle connections, and a
// request lost with a kept connection) is one table over both.

#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"

#include "CountingServer.h"
#include "StoragePutCall.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kvt;
using ferrow::Error;
using ferrow::StorageConnections;
using ferrow::test::CountingServer;
using ferrow::test::Reply;
using ferrow::test::Seen;
using ferrow::test::scratchDir;
using ferrow::test::waitUntil;

namespace {

std::string answer(const std::string &body, const std::string &extraHeaders = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"
        + extraHeaders + "\r\n" + body;
}

struct Outcome
{
    std::atomic<bool> done{false};
    int status = 0;
    QJsonValue body;
    std::optional<Error> error;
};

std::shared_ptr<KVTHTTPSession> sessionFor(int port)
{
    KVTHTTPSession::Configuration configuration;
    configuration.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    configuration.defaultHeaders = {{"Accept", "application/json"}, {"content-type", "application/json"}};
    configuration.timeoutInterval = 20.0;
    return KVTHTTPSession::create(configuration);
}

class KeptConnectionTest : public ::testing::Test
{
protected:
    std::shared_ptr<KVTHTTPSession> makeSession(int port) { return sessionFor(port); }

    // Starts a request whose completion runs on the network thread and fills `outcome`.
    static std::shared_ptr<KVTHTTPTask> send(KVTHTTPSession &session, const QByteArray &method, const QString &path,
                                             const std::shared_ptr<Outcome> &outcome,
                                             const std::optional<QJsonObject> &parameters = std::nullopt,
                                             std::optional<double> timeout = std::nullopt)
    {
        KVTHTTPRequestOptions options;
        options.timeoutInterval = timeout;
        options.completionQueue = [](std::function<void()> fn) { fn(); };
        return session.dataTask(method, path, parameters, options,
                                [outcome](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body,
                                          const std::optional<Error> &error) {
                                    outcome->status = task->statusCode();
                                    outcome->body = body;
                                    outcome->error = error;
                                    outcome->done = true;
                                });
    }

    static std::shared_ptr<Outcome> request(KVTHTTPSession &session, const QByteArray &method, const QString &path,
                                            const std::optional<QJsonObject> &parameters = std::nullopt)
    {
        auto outcome = std::make_shared<Outcome>();
        send(session, method, path, outcome, parameters);
        EXPECT_TRUE(waitUntil([&] { return outcome->done.load(); }, std::chrono::seconds(30)));
        return outcome;
    }
};

// However the answer is framed, its body is read whole, and a connection whose answer ended
// where it said carries the next request.
TEST_F(KeptConnectionTest, AnswersFramedEveryWayAreReadWholeAndTheConnectionIsReused)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        int connections; // for two requests
    };
    const std::vector<Case> cases = {
        {"length", answer(R"({"n":1})"), 1},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"n\r\n4;x=y\r\n\":1}\r\n0\r\nTrailer: t\r\n\r\n", 1},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\n" + answer(R"({"n":1})"), 1},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"n\":1}", 2},
        {"closing", answer(R"({"n":1})", "Connection: close\r\n"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CountingServer server([&c](const Seen &) {
            return Reply{c.bytes, c.bytes.find("Connection: close") != std::string::npos};
        });
        const auto session = makeSession(server.port());
        for (const QByteArray method : {"GET", "POST"}) {
            const auto outcome = request(*session, method, QStringLiteral("/items"), QJsonObject{{"a", "b"}});
            ASSERT_FALSE(outcome->error) << outcome->error->debugDescription().toStdString();
            EXPECT_EQ(outcome->status, 200);
            EXPECT_EQ(outcome->body.toObject().value(QStringLiteral("n")).toInt(), 1);
        }
        EXPECT_EQ(server.accepted(), c.connections);
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].target, "/items?a=b");
        EXPECT_EQ(seen[1].method, "POST");
        EXPECT_EQ(seen[1].body, R"({"a":"b"})");
        EXPECT_NE(seen[1].head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
        EXPECT_NE(seen[1].head.find("\r\ncontent-type: application/json"), std::string::npos);
    }
}

// A request whose JSON answer its caller reads itself gets the body as it came, the same request
// on the wire and the same errors as dataTask(); decodedBody() then makes of the body what
// dataTask() hands on.
TEST_F(KeptConnectionTest, ARequestWhoseAnswerTheCallerReadsIsADataRequestWithoutTheDecoding)
{
    struct Case
    {
        const char *name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"object", answer(R"({"n":1})")},
        {"empty", answer("  \r\n")},
        {"no JSON", answer("<html>")},
        {"refused", "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"e\":1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CountingServer server([&c](const Seen &) { return Reply{c.bytes, false}; });
        const auto session = makeSession(server.port());
        const auto decoded = request(*session, "POST", QStringLiteral("/items"), QJsonObject{{"a", "b"}});

        std::atomic<bool> done{false};
        QByteArray text;
        std::optional<Error> error;
        std::shared_ptr<KVTHTTPTask> answered;
        KVTHTTPRequestOptions options;
        options.completionQueue = [](std::function<void()> fn) { fn(); };
        session->textTask("POST", QStringLiteral("/items"), QJsonObject{{"a", "b"}}, options,
                          [&](const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body, const std::optional<Error> &failure) {
                              answered = task;
                              text = body;
                              error = failure;
                              done = true;
                          });
        ASSERT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].head, seen[0].head);
        EXPECT_EQ(seen[1].body, seen[0].body);

        if (decoded->status != 200) {
            ASSERT_TRUE(error && decoded->error);
            EXPECT_EQ(error->domain(), decoded->error->domain());
            EXPECT_EQ(error->code(), decoded->error->code());
            EXPECT_EQ(error->userInfo(), decoded->error->userInfo());
            continue;
        }
        ASSERT_FALSE(error);
        EXPECT_EQ(text.toStdString(), c.bytes.substr(c.bytes.find("\r\n\r\n") + 4));
        const auto [value, decodingError] = session->decodedBody(*answered, text);
        EXPECT_EQ(value, decoded->body);
        EXPECT_EQ(decodingError.has_value(), decoded->error.has_value());
        if (decodingError && decoded->error) {
            EXPECT_EQ(decodingError->code(), decoded->error->code());
            EXPECT_EQ(decodingError->userInfo(), decoded->error->userInfo());
        }
    }
}

// How a request of one user of kept connections ended.
struct Sent
{
    std::optional<Error> error;
    int status = 0;
};

// A user of kept connections as a case drives it, against one server.
struct KeptClient
{
    // Sends `body` with `method` (a request with no body for the session); `label` names it.
    std::function<Sent(const QByteArray &method, const QString &label, const QByteArray &body, bool sequentialBody)> send;
    // The connections kept idle; none for the session, whose pools are its own.
    std::function<int()> idleConnections;
};

// The users of kept connections: the session's data requests and the storage PUT (over the
// connections its thread keeps), each with the answer it is given.
struct KeptUser
{
    const char *name;
    std::string answer;
    std::function<KeptClient(const CountingServer &server)> open;
};

const std::vector<KeptUser> &keptUsers()
{
    static const std::vector<KeptUser> users = {
        {"session", answer(R"({"n":1})"),
         [](const CountingServer &server) {
             const auto session = sessionFor(server.port());
             return KeptClient{[session](const QByteArray &method, const QString &label, const QByteArray &, bool) {
                                   auto outcome = std::make_shared<Outcome>();
                                   KVTHTTPRequestOptions options;
                                   options.completionQueue = [](std::function<void()> fn) { fn(); };
                                   session->dataTask(method, QLatin1Char('/') + label, std::nullopt, options,
                                                     [outcome](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &,
                                                               const std::optional<Error> &error) {
                                                         outcome->status = task->statusCode();
                                                         outcome->error = error;
                                                         outcome->done = true;
                                                     });
                                   EXPECT_TRUE(waitUntil([&] { return outcome->done.load(); }, std::chrono::seconds(30)));
                                   return Sent{outcome->error, outcome->status};
                               },
                               {}};
         }},
        {"storage", "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n",
         [](const CountingServer &server) {
             const auto connections = std::make_shared<StorageConnections>();
             const QUrl url(QStringLiteral("http://127.0.0.1:%1/storage/part?X-Signature=s").arg(server.port()));
             return KeptClient{[connections, url](const QByteArray &method, const QString &, const QByteArray &body, bool sequentialBody) {
                                   const ferrow::test::PutResult result =
                                       ferrow::test::putOnce(url, body, connections.get(), method, sequentialBody);
                                   return Sent{result.error, result.answer ? result.answer->status : 0};
                               },
                               [connections] { return connections->idleConnections(); }};
         }},
    };
    return users;
}

const KeptUser &keptUser(const std::string &name)
{
    for (const KeptUser &user : keptUsers()) {
        if (user.name == name)
            return user;
    }
    throw std::invalid_argument(name);
}

// The server ends an idle kept connection without having said it would: the next request, even
// one that must not be sent twice, goes out on a new connection and is answered; once the
// server's close is seen, nothing is kept of it.
TEST_F(KeptConnectionTest, AConnectionTheServerClosedWhileIdleIsNotUsedAgain)
{
    struct Case
    {
        const char *user;
        QByteArray first; // the method of the request before the close
        QByteArray second;
    };
    for (const Case &c : {Case{"session", "GET", "GET"}, Case{"session", "GET", "POST"}, Case{"storage", "PUT", "PUT"},
                          Case{"storage", "POST", "POST"}}) {
        SCOPED_TRACE(std::string(c.user) + " " + c.second.toStdString());
        const KeptUser &user = keptUser(c.user);
        CountingServer server([&user](const Seen &) { return Reply{user.answer, true}; });
        const KeptClient client = user.open(server);
        ASSERT_FALSE(client.send(c.first, QStringLiteral("first"), "first", false).error);
        ASSERT_TRUE(waitUntil([&] { return server.closed() == 1; }));
        const Sent sent = client.send(c.second, QStringLiteral("second"), "second", false);
        ASSERT_FALSE(sent.error) << sent.error->debugDescription().toStdString();
        EXPECT_EQ(sent.status, 200);
        EXPECT_EQ(server.accepted(), 2);
        EXPECT_EQ(server.seen().size(), 2u);
        if (client.idleConnections) {
            EXPECT_TRUE(waitUntil([&] { return client.idleConnections() == 0; }));
        }
    }
}

// A server that closes a kept connection once the next request is in, without answering: a
// request that may be repeated (a GET, a PUT whose body can be read again) goes once more, whole,
// on a new connection; one that may not (a POST, a body from a pipe) fails with the lost
// connection.
TEST_F(KeptConnectionTest, ARequestLostWithAKeptConnectionIsRepeatedOnlyWhenThatIsSafe)
{
    struct Case
    {
        const char *user;
        QByteArray method;
        bool sequentialBody;
        bool repeated;
    };
    for (const Case &c : {Case{"session", "GET", false, true}, Case{"session", "POST", false, false},
                          Case{"storage", "PUT", false, true}, Case{"storage", "POST", false, false},
                          Case{"storage", "PUT", true, false}}) {
        SCOPED_TRACE(std::string(c.user) + " " + c.method.toStdString() + (c.sequentialBody ? " from a pipe" : ""));
        const KeptUser &user = keptUser(c.user);
        std::atomic<int> requests{0};
        CountingServer server([&requests, &user](const Seen &) {
            if (++requests == 2)
                return Reply{std::string(), true};
            return Reply{user.answer};
        });
        const KeptClient client = user.open(server);
        // The session's first request is a GET whatever the second; the PUT's is of its own method.
        const QByteArray firstMethod = std::string(c.user) == "session" ? QByteArray("GET") : c.method;
        ASSERT_FALSE(client.send(firstMethod, QStringLiteral("first"), "first", false).error);
        const QByteArray body = std::string(c.user) == "session" ? QByteArray() : QByteArray("second part");
        const Sent sent = client.send(c.method, QStringLiteral("second"), body, c.sequentialBody);
        const auto seen = server.seen();
        if (c.repeated) {
            ASSERT_FALSE(sent.error) << sent.error->debugDescription().toStdString();
            EXPECT_EQ(sent.status, 200);
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(seen[2].body, body.toStdString());
            EXPECT_EQ(server.accepted(), 2);
        } else {
            ASSERT_TRUE(sent.error);
            EXPECT_EQ(sent.error->domain(), Error::NetworkDomain);
            EXPECT_EQ(sent.error->code(), Error::NetworkConnectionLost);
            EXPECT_EQ(seen.size(), 2u);
            EXPECT_EQ(server.accepted(), 1);
        }
    }
}

TEST_F(KeptConnectionTest, ASilentServerTimesTheRequestOutAndACancelledRequestReportsItsCancellation)
{
    CountingServer server([](const Seen &seen) {
        return seen.target == "/silent" ? Reply{} : Reply{answer(R"({"n":1})")};
    });
    const auto session = makeSession(server.port());

    auto timedOut = std::make_shared<Outcome>();
    send(*session, "GET", QStringLiteral("/silent"), timedOut, std::nullopt, 0.2);
    ASSERT_TRUE(waitUntil([&] { return timedOut->done.load(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(timedOut->error);
    EXPECT_EQ(timedOut->error->domain(), Error::NetworkDomain);
    EXPECT_EQ(timedOut->error->code(), Error::TimedOut);

    auto cancelled = std::make_shared<Outcome>();
    const auto task = send(*session, "POST", QStringLiteral("/silent"), cancelled);
    ASSERT_TRUE(waitUntil([&] { return server.seen().size() == 2; }));
    task->cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled->done.load(); }));
    ASSERT_TRUE(cancelled->error);
    EXPECT_TRUE(cancelled->error->isCancellation());

    // Neither left a connection in the middle of an answer for the next request.
    const auto next = request(*session, "GET", QStringLiteral("/next"));
    ASSERT_FALSE(next->error) << next->error->debugDescription().toStdString();
    EXPECT_EQ(next->status, 200);
}

// A header value holding a line break would smuggle headers of its own into the request: the
// request fails, saying why, and nothing is sent, whichever way it would go (the kept
// connections, or the network manager for form posts and downloads).
TEST_F(KeptConnectionTest, AHeaderWithALineBreakIsNotSent)
{
    CountingServer server([](const Seen &) { return Reply{answer(R"({"n":1})")}; });
    const auto session = makeSession(server.port());
    const QByteArray bearer = "Bearer x\r\nX-Injected: 1";
    session->setHeaderProvider([bearer] { return HTTPHeaders{{"Authorization", bearer}}; });
    const QString download = scratchDir(QStringLiteral("header-line-break")) + QStringLiteral("/icon");
    KVTHTTPRequestOptions options;
    options.completionQueue = [](std::function<void()> fn) { fn(); };
    const std::vector<std::pair<const char *, std::function<void(const std::shared_ptr<Outcome> &)>>> ways = {
        {"data request", [&](const std::shared_ptr<Outcome> &outcome) { send(*session, "GET", QStringLiteral("/items"), outcome); }},
        {"form post",
         [&](const std::shared_ptr<Outcome> &outcome) {
             session->formPost(QStringLiteral("/oauth/token"), {{QStringLiteral("grant_type"), QStringLiteral("password")}}, options,
                               [outcome](const std::shared_ptr<KVTHTTPTask> &, const QJsonValue &, const std::optional<Error> &error) {
                                   outcome->error = error;
                                   outcome->done = true;
                               });
         }},
        {"download",
         [&](const std::shared_ptr<Outcome> &outcome) {
             QNetworkRequest request = session->requestWithDefaults(session->urlForPath(QStringLiteral("/groups/7/icon")));
             request.setRawHeader("Authorization", bearer);
             session->downloadTask(request, download, options,
                                   [outcome](const std::shared_ptr<KVTHTTPTask> &, const std::optional<Error> &error) {
                                       outcome->error = error;
                                       outcome->done = true;
                                   });
         }},
    };
    for (const auto &[name, start] : ways) {
        SCOPED_TRACE(name);
        const auto outcome = std::make_shared<Outcome>();
        start(outcome);
        ASSERT_TRUE(waitUntil([&] { return outcome->done.load(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain(), Error::NetworkDomain);
        EXPECT_EQ(outcome->error->localizedDescription(),
                  QStringLiteral("A header of the request holds a line break or a null character; the request was not sent."));
        EXPECT_EQ(server.accepted(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(download));
}

// A form field's name goes into its part's header: a quote, CR, LF or NUL in it is escaped as
// browsers escape them (%22, %0D, %0A; %00 for the NUL), so that it can neither end the quoted
// name nor add a header of its own to the part. The value goes as it is, in the part's body.
TEST_F(KeptConnectionTest, AFormFieldNameCannotBreakOutOfItsPartHeader)
{
    CountingServer server([](const Seen &) { return Reply{answer(R"({"n":1})")}; });
    const auto session = makeSession(server.port());
    const struct
    {
        const char *name;
        QString field;
        std::string written;
    } cases[] = {
        {"plain", QStringLiteral("grant_type"), "grant_type"},
        {"quote", QStringLiteral("a\"; filename=\"x"), "a%22; filename=%22x"},
        {"CR LF", QStringLiteral("a\r\nX-Injected: 1"), "a%0D%0AX-Injected: 1"},
        {"LF", QStringLiteral("a\nX-Injected: 1"), "a%0AX-Injected: 1"},
        {"NUL", QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b"), "a%00b"},
        {"not ASCII", QStringLiteral("na\u00efve"), "na\xc3\xafve"},
    };
    KVTHTTPRequestOptions options;
    options.completionQueue = [](std::function<void()> fn) { fn(); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.seen().size();
        const auto outcome = std::make_shared<Outcome>();
        session->formPost(QStringLiteral("/oauth/token"), {{c.field, QStringLiteral("v\r\n")}}, options,
                          [outcome](const std::shared_ptr<KVTHTTPTask> &, const QJsonValue &, const std::optional<Error> &error) {
                              outcome->error = error;
                              outcome->done = true;
                          });
        ASSERT_TRUE(waitUntil([&] { return outcome->done.load(); }, std::chrono::seconds(30)));
        ASSERT_FALSE(outcome->error) << outcome->error->debugDescription().toStdString();
        const std::vector<Seen> seen = server.seen();
        ASSERT_EQ(seen.size(), before + 1);
        const std::string &body = seen.back().body;
        EXPECT_NE(body.find("Content-Disposition: form-data; name=\"" + c.written + "\"\r\n\r\nv\r\n\r\n--"), std::string::npos)
            << body;
        EXPECT_EQ(body.find("\nX-Injected"), std::string::npos) << body;
        EXPECT_EQ(body.find('\0'), std::string::npos);
    }
}

// A redirect within the origin is followed (a 303, or a 302 of a POST, with a GET; a 307 with the
// request as it was); one elsewhere ends the task with nothing sent there.
TEST_F(KeptConnectionTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    CountingServer elsewhere([](const Seen &) { return Reply{answer("{}")}; });
    const std::string away = "http://localhost:" + std::to_string(elsewhere.port()) + "/target";
    // "/moved/<status>" answers with that status towards "/target"; "/away" points elsewhere.
    CountingServer server([away](const Seen &seen) {
        if (seen.target.starts_with("/moved/"))
            return Reply{"HTTP/1.1 " + seen.target.substr(7) + " Moved\r\nLocation: /target\r\nContent-Length: 0\r\n\r\n"};
        if (seen.target == "/away")
            return Reply{"HTTP/1.1 302 Found\r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n"};
        return Reply{answer(R"({"n":1})")};
    });
    const auto session = makeSession(server.port());
    struct Case
    {
        int status;
        std::string method; // of the request that follows
        std::string body;
    };
    for (const Case &c : {Case{303, "GET", ""}, Case{307, "POST", R"({"a":"b"})"}, Case{302, "GET", ""}}) {
        SCOPED_TRACE(c.status);
        const auto outcome = request(*session, "POST", QStringLiteral("/moved/%1").arg(c.status), QJsonObject{{"a", "b"}});
        ASSERT_FALSE(outcome->error) << outcome->error->debugDescription().toStdString();
        EXPECT_EQ(outcome->status, 200);
        const Seen followed = server.seen().back();
        EXPECT_EQ(followed.target, "/target");
        EXPECT_EQ(followed.method, c.method);
        EXPECT_EQ(followed.body, c.body);
    }

    const auto outcome = request(*session, "GET", QStringLiteral("/away"));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain(), KVTHTTPError::RedirectDomain);
    EXPECT_EQ(outcome->error->code(), 302);
    EXPECT_EQ(elsewhere.accepted(), 0);
}

} // namespace
