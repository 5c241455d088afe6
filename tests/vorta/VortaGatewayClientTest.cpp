// The gateway client against scripted answers of the local gateway stand-in: what each answer
// makes of each request, the retry rule and the time-out on a manual clock.

#include "VortaTestSupport.h"

#include "vorta/request/VORTACancelTransportRequest.h"
#include "vorta/request/VORTASuspendTransportRequest.h"
#include "vorta/request/VORTATransportRequest.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

#include "DevServiceFixture.h"
#include "HandedAwayListener.h"
#include "TestSupport.h"

#include <httplib.h>

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using Kind = VORTAClientAPIError::Kind;

// A data request of the client's own make for the retry rule: any method, any body.
struct RawRequest
{
    using ResultType = bool;
    QByteArray method;
    QJsonObject body;
    QString path = QStringLiteral("/transports");
    std::optional<QJsonObject> parameters() const { return body; }
    static Result<bool, VORTAClientAPIError> handleResponse(const VORTADataResponse &response)
    {
        if (response.response.error)
            return VORTAClientRequest::handleError(*response.response.error, response.response.body);
        return true;
    }
};

class GatewayClientTest : public GatewayFixture
{
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        m_client = clientFor(gateway().baseUrl(), m_clock);
    }

    VORTAClientAPI &client() { return *m_client; }

    // Scripts the next answer to a request of `method` on `path` (below /REST/v1).
    void script(const QString &method, const QString &path, int status, const QByteArray &body,
                const std::map<std::string, std::string> &headers = {}, const QByteArray &contentType = "application/json")
    {
        gateway().faults().add(dev::Fault::on(method, QStringLiteral("/REST/v1") + path)
                                    .respondWith([=](const httplib::Request &, httplib::Response &response) {
                                        response.status = status;
                                        for (const auto &[name, value] : headers)
                                            response.set_header(name, value);
                                        response.set_content(body.toStdString(), contentType.toStdString());
                                    })
                                    .times(1));
    }

    template <typename T, typename Call>
    Result<T, VORTAClientAPIError> await(Call call)
    {
        std::optional<Result<T, VORTAClientAPIError>> result;
        call([&result](const Result<T, VORTAClientAPIError> &answer) { result = answer; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(Result<T, VORTAClientAPIError>(VORTAClientAPIError::unknown(QStringLiteral("none"))));
    }

    Result<qint64, VORTAClientAPIError> create()
    {
        const VORTAContext context(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")), VORTAPreparatoryContext(uploadContext()),
                                   {QStringLiteral("/"), QStringLiteral("104")});
        const VORTATransportRequest request(std::make_shared<VORTAFileDirectSendCommand>(context));
        return await<qint64>([&](auto done) { client().send(request, done); });
    }

    int posts() { return gateway().log().count(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports")); }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::shared_ptr<VORTAClientAPI> m_client;
};

TEST_F(GatewayClientTest, PingTellsWhetherTheGatewayRuns)
{
    // The gateway answers transport 0 with a 404 and its error body: it runs.
    auto answer = await<bool>([&](auto done) { client().ping(done); });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);

    script(QStringLiteral("GET"), QStringLiteral("/transports/0"), 200, "<html>busy</html>", {}, "text/html");
    answer = await<bool>([&](auto done) { client().ping(done); });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);

    VORTAClientAPI closed({QUrl(QStringLiteral("http://127.0.0.1:1/REST/v1")), m_clock});
    answer = await<bool>([&](auto done) { closed.ping(done); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), Kind::network);
}

// The create command carries the account's password: a gateway port whose far end is another
// user's (here the stand-in, seen as another's) receives nothing at all, not even a request
// without a secret, and the log names the port.
TEST_F(GatewayClientTest, TheCommandWithThePasswordGoesOnlyToAListenerOfThisUser)
{
    const int port = QUrl(gateway().baseUrl()).port();
    m_client = std::make_shared<VORTAClientAPI>(VORTAClientAPI::Configuration{
        QUrl(gateway().baseUrl()), m_clock, 60s, ::getuid() + 1});
    log::ScopedLogCapture capture;
    const auto refused = create();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::network);
    EXPECT_EQ(posts(), 0);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("listener on port %1 is not this user's").arg(port)));
    const auto ping = await<bool>([&](auto done) { client().ping(done); });
    ASSERT_FALSE(ping);
    EXPECT_EQ(ping.error().kind(), Kind::network);
    EXPECT_EQ(gateway().log().count(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/0")), 0);

    // This user's gateway gets the command.
    m_client = clientFor(gateway().baseUrl(), m_clock);
    EXPECT_TRUE(create());
    EXPECT_EQ(posts(), 1);
}

// A plain HTTP server that answers every request with a 404 and keeps the connection open, as
// a gateway would; it keeps every byte it is sent.
class KeepAliveServer : public QObject
{
public:
    explicit KeepAliveServer(const QHostAddress &address)
    {
        EXPECT_TRUE(m_server.listen(address));
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this); // outlives the listener
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    received += bytes;
                    if (bytes.contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    qintptr descriptor() const { return m_server.socketDescriptor(); }
    QUrl baseUrl() const
    {
        QUrl url(QStringLiteral("http://host/REST/v1"));
        url.setHost(m_server.serverAddress().toString());
        url.setPort(m_server.serverPort());
        return url;
    }
    // Stops listening; the connections already open stay open.
    void stopListening() { m_server.close(); }

    QByteArray received;

private:
    QTcpServer m_server;
};

// Nothing travels over a connection whose far end is not verified at the moment it is used: a
// stranger's server (the test's, seen as another user's) at 127.0.0.1 or ::1 that stops
// listening but keeps its connection open gets neither the request without a secret nor, on
// that kept connection, the command with the password.
TEST_F(GatewayClientTest, NothingRidesAConnectionKeptOpenByAListenerThatStoppedListening)
{
    for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(address.toString().toStdString());
        KeepAliveServer stranger(address);
        m_client = std::make_shared<VORTAClientAPI>(VORTAClientAPI::Configuration{stranger.baseUrl(), m_clock, 60s, ::getuid() + 1});
        const auto ping = await<bool>([&](auto done) { client().ping(done); });
        stranger.stopListening();
        const auto created = create();
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind(), Kind::network);
        EXPECT_FALSE(stranger.received.contains("POST")) << stranger.received.toStdString();
        EXPECT_TRUE(stranger.received.isEmpty()) << stranger.received.toStdString();
        EXPECT_FALSE(ping);
    }
}

// Whatever the host is called, a gateway that is this machine is treated as one: a stranger's
// listener (the test's, seen as another user's) on every address of the machine gets nothing
// from a host written as an alias of localhost, the any-address, the machine's own name or one
// of its interfaces' addresses.
TEST_F(GatewayClientTest, AHostThatLeadsToThisMachineGetsTheOwnerCheckWhateverItsName)
{
    KeepAliveServer stranger{QHostAddress(QHostAddress::Any)};
    QStringList hosts = {QStringLiteral("localhost."), QStringLiteral("0.0.0.0"), QStringLiteral("[::]"),
                         QStringLiteral("ip6-localhost"), QHostInfo::localHostName()};
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.scopeId().isEmpty())
            hosts << (address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                                                            : address.toString());
    }
    for (const QString &host : hosts) {
        SCOPED_TRACE(host.toStdString());
        stranger.received.clear();
        const QUrl base(QStringLiteral("http://%1:%2/REST/v1").arg(host).arg(stranger.port()));
        ASSERT_TRUE(base.isValid());
        m_client = std::make_shared<VORTAClientAPI>(VORTAClientAPI::Configuration{base, m_clock, 60s, ::getuid() + 1});
        log::ScopedLogCapture capture;
        const auto created = create();
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind(), Kind::network);
        EXPECT_TRUE(stranger.received.isEmpty()) << stranger.received.toStdString();
        // A name this machine does not know leads nowhere; every other was checked and refused.
        if (!QHostInfo::fromName(base.host()).addresses().isEmpty()) {
            EXPECT_TRUE(capture.logger().contains(QStringLiteral("listener on port %1 is not this user's").arg(stranger.port())));
        }
    }
}

// A name that leads to both loopback addresses (localhost., this machine's name where it does)
// with this user's gateway on one and a stranger's listener (one no process of this user holds)
// on the other at the same port: each listener the connection reaches is judged by itself alone,
// and one refused gives way to the name's next address, so the request reaches ours whichever
// address comes first and nothing reaches the stranger's. Ours takes a connection only once its
// request is in, so the check always meets it still waiting on its listener.
TEST_F(GatewayClientTest, AStrangersListenerOnOneAddressGivesWayToOursOnTheNext)
{
    const QHostAddress v4(QHostAddress::LocalHost);
    const QHostAddress v6(QHostAddress::LocalHostIPv6);
    int names = 0;
    for (const QString &name : {QStringLiteral("localhost."), QHostInfo::localHostName()}) {
        const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
        if (!addresses.contains(v4) || !addresses.contains(v6))
            continue;
        ++names;
        // The connection goes to the first address the name gives.
        const QHostAddress first = addresses.first() == v4 ? v4 : v6;
        const QHostAddress second = first == v4 ? v6 : v4;
        for (const bool oursFirst : {true, false}) {
            SCOPED_TRACE(name.toStdString() + (oursFirst ? ": ours reached" : ": the stranger's reached"));
            const QHostAddress own = oursFirst ? first : second;
            std::unique_ptr<KeepAliveServer> ours;
            std::unique_ptr<HandedAwayListener> stranger;
            for (int attempt = 0; attempt < 20 && !(stranger && stranger->isListening()); ++attempt) {
                ours = std::make_unique<KeepAliveServer>(own);
                const int wait = 30;
                ASSERT_EQ(::setsockopt(int(ours->descriptor()), IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait, sizeof(wait)), 0);
                stranger = std::make_unique<HandedAwayListener>(oursFirst ? second : first, ours->port());
            }
            ASSERT_TRUE(stranger->isListening());
            const QUrl base(QStringLiteral("http://%1:%2/REST/v1").arg(name).arg(ours->port()));
            m_client = clientFor(base.toString(), m_clock);
            log::ScopedLogCapture capture;
            const auto ping = await<bool>([&](auto done) { client().ping(done); });
            ASSERT_TRUE(ping) << ping.error().description().toStdString();
            EXPECT_TRUE(*ping);
            EXPECT_TRUE(ours->received.startsWith("GET /REST/v1/transports/0 ")) << ours->received.toStdString();
            // The stranger's listener, when it came first, was refused before anything went to it.
            EXPECT_EQ(capture.logger().contains(QStringLiteral("listener on port %1 is not this user's").arg(ours->port())), !oursFirst);
        }
    }
    if (names == 0)
        FERROW_SKIP_OR_FAIL_WITHOUT("no name of this machine leads to both 127.0.0.1 and ::1");
}

TEST_F(GatewayClientTest, RecordsDecodeOrFailAsResponseParse)
{
    const auto info = await<VORTASDKCurrentInformation>([&](auto done) { client().getSDKInfo(done); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->versionText(), QStringLiteral("4.2.0 build 420"));

    // JSON requests do not check the status: an error body simply is no record. A 404 says
    // the gateway knows no such transport (its own reason given).
    script(QStringLiteral("GET"), QStringLiteral("/transports/17"), 500, R"({"api_code":1,"err_code":500,"err_reason":"no"})");
    auto record = await<VORTATransportInfo>([&](auto done) { client().getTransportInfo(17, done); });
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind(), Kind::responseParse);
    script(QStringLiteral("GET"), QStringLiteral("/transports/17"), 404, R"({"api_code":1,"err_code":404,"err_reason":"transport 17 not found"})");
    record = await<VORTATransportInfo>([&](auto done) { client().getTransportInfo(17, done); });
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind(), Kind::transportNotFound);
    EXPECT_EQ(record.error().localizedDescription(), QStringLiteral("transport 17 not found"));

    script(QStringLiteral("GET"), QStringLiteral("/app"), 200, R"("4.2.0")");
    const auto fragment = await<VORTASDKCurrentInformation>([&](auto done) { client().getSDKInfo(done); });
    ASSERT_FALSE(fragment);
    EXPECT_EQ(fragment.error().kind(), Kind::responseParse);

    script(QStringLiteral("GET"), QStringLiteral("/app"), 200, "not json", {}, "text/plain");
    const auto garbage = await<VORTASDKCurrentInformation>([&](auto done) { client().getSDKInfo(done); });
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind(), Kind::unknown);
}

TEST_F(GatewayClientTest, CreateAnswersGiveTheTransportOrTheirFailure)
{
    struct Case
    {
        int status;
        const char *location; // nullptr: no header
        Kind kind;
        qint64 transportID;
    };
    const std::vector<Case> cases{
        {201, "/REST/v1/transports/17", Kind::unknown, 17},
        {200, "/REST/v1/transports/17", Kind::failedToCreateNewTransport, 0},
        {201, nullptr, Kind::failedToCreateNewTransport, 0},
        {201, "/REST/v1/transports/abc", Kind::unknown, 0},
    };
    for (const Case &c : cases) {
        std::map<std::string, std::string> headers;
        if (c.location)
            headers.emplace("Location", c.location);
        script(QStringLiteral("POST"), QStringLiteral("/transports"), c.status, "{}", headers);
        const auto answer = create();
        if (c.transportID) {
            ASSERT_TRUE(answer) << c.status;
            EXPECT_EQ(*answer, c.transportID);
            continue;
        }
        ASSERT_FALSE(answer) << c.status;
        EXPECT_EQ(answer.error().kind(), c.kind) << c.status;
        if (c.kind == Kind::unknown) {
            EXPECT_TRUE(answer.error().message().isEmpty());
        }
    }
}

TEST_F(GatewayClientTest, RefusalsCarryTheDecodedErrorBody)
{
    script(QStringLiteral("POST"), QStringLiteral("/transports"), 204, "");
    auto answer = await<bool>([&](auto done) { client().send(VORTASuspendTransportRequest(), done); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), Kind::failedToSuspendTransport);
    EXPECT_EQ(answer.error().localizedDescription(), L10n::vortaErrorSuspendTransport());

    script(QStringLiteral("POST"), QStringLiteral("/transports"), 409, R"({"api_code":3,"err_code":12,"err_reason":"busy"})");
    answer = await<bool>([&](auto done) { client().send(VORTACancelTransportRequest(), done); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), Kind::unknown);
    EXPECT_TRUE(answer.error().message().startsWith(L10n::vortaErrorUnknown() + QLatin1Char(' ')));
    EXPECT_TRUE(answer.error().message().endsWith(QStringLiteral(": 409, { code: 12 reason: busy api_code: 3 }")))
        << answer.error().message().toStdString();

    script(QStringLiteral("POST"), QStringLiteral("/transports"), 404, "");
    answer = await<bool>([&](auto done) { client().send(VORTACancelTransportRequest(), done); });
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().endsWith(QStringLiteral(": 404, "))) << answer.error().message().toStdString();

    // The real gateway's answer to both.
    answer = await<bool>([&](auto done) { client().send(VORTASuspendTransportRequest(), done); });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
}

TEST_F(GatewayClientTest, OnlyASuspendOrADeleteAnswered400IsRepeated)
{
    struct Case
    {
        QByteArray method;
        const char *command;
        int status;
        int attempts;
    };
    const std::vector<Case> cases{
        {"POST", "suspend", 400, 8},
        {"DELETE", "suspend", 400, 8},
        {"POST", "suspend", 500, 1},
        {"POST", "suspend_all", 400, 1},
        {"POST", "cancel_all", 400, 1},
    };
    for (const Case &c : cases) {
        gateway().log().clear();
        const int fault = gateway().faults().add(dev::Fault::on(QString::fromLatin1(c.method), QStringLiteral("/REST/v1/transports"))
                                                     .respondWithJson(c.status, QJsonObject{{QStringLiteral("api_code"), 1},
                                                                                            {QStringLiteral("err_code"), c.status},
                                                                                            {QStringLiteral("err_reason"), QStringLiteral("no")}}));
        std::optional<Result<bool, VORTAClientAPIError>> result;
        client().send(RawRequest{c.method, QJsonObject{{QStringLiteral("command"), QLatin1String(c.command)}}},
                      [&result](const auto &answer) { result = answer; });
        const auto attempts = [&] { return gateway().log().count(QString::fromLatin1(c.method), QStringLiteral("/REST/v1/transports")); };
        // Each wait doubles: 1, 2, 4 … 64 s on the clock.
        for (int retry = 0; retry < c.attempts - 1; ++retry) {
            ASSERT_TRUE(waitUntil([&] { return m_client->session()->waitingRetries() == 1; })) << c.command << " " << retry;
            EXPECT_EQ(attempts(), retry + 1);
            m_clock->advance(std::chrono::seconds(1 << retry) - 1ms);
            EXPECT_EQ(m_client->session()->waitingRetries(), 1);
            m_clock->advance(1ms);
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.command;
        EXPECT_EQ(attempts(), c.attempts) << c.method.constData() << " " << c.command << " " << c.status;
        EXPECT_FALSE(*result);
        gateway().faults().remove(fault);
    }
}

TEST_F(GatewayClientTest, AHungAnswerFailsAfterSixtySeconds)
{
    gateway().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/5")).after(10min));
    std::optional<Result<VORTATransportInfo, VORTAClientAPIError>> result;
    client().getTransportInfo(5, [&result](const auto &answer) { result = answer; });
    ASSERT_TRUE(waitUntil([&] { return gateway().log().count(QStringLiteral("GET"), QStringLiteral("/REST/v1/transports/5")) == 1; }));
    m_clock->advance(59s);
    spinFor(20ms); // a grace period: an early failure has no sign
    EXPECT_FALSE(result);
    m_clock->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), Kind::network);
    EXPECT_EQ(result->error().error().code(), Error::TimedOut);
}

TEST_F(GatewayClientTest, ACancelledRequestEndsAsCancel)
{
    gateway().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports")).after(10min));
    std::optional<Result<bool, VORTAClientAPIError>> result;
    const auto task = client().send(VORTASuspendTransportRequest(), [&result](const auto &answer) { result = answer; });
    ASSERT_TRUE(waitUntil([&] { return posts() == 1; }));
    task->cancel();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), Kind::cancel);
}

} // namespace
} // namespace ferrow::test
