// The push service of the local service, spoken to as Pusher's protocol documents it: raw
// WebSocket frames and signed HTTP triggers, no client library of ours.

#include "DevServiceFixture.h"
#include "TokenClient.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QWebSocket>

#include <vector>

namespace ferrow::dev::test {
namespace {

using ferrow::test::waitUntil;

// The URL tables further down spell this key out as "ferrow-dev", so a change here has to be made
// there too.
const QString AppKey = QStringLiteral("ferrow-dev");
// Signs both the channel subscriptions and the HTTP triggers.
const QString AppSecret = QStringLiteral("ferrow-dev-pusher-secret");
// The "private-" prefix is what makes a subscription need a signature; the public channel "news"
// is accepted without one.
const QString DemoChannel = QStringLiteral("private-account-development-1-demo");

// Gives 64 lower-case hex digits. The secret comes first here, while
// QMessageAuthenticationCode::hash() takes the message first and the key second.
QString hmac(const QString &secret, const QString &text)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// One WebSocket client that keeps every message and the close code.
class RawPushClient
{
public:
    // Both handlers are connected before open(), so neither an early message nor an early close is
    // missed. They capture this, so the client has to stay at its address for as long as the
    // socket lives.
    explicit RawPushClient(const QString &url)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // Text that is not a JSON object is stored as an empty object, so it still counts in
            // messages.size().
            messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        // Flag and code are set in the same handler, so a test that has waited for closed can read
        // closeCode at once.
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = m_socket.closeCode();
        });
        // Only starts connecting. A test has to wait for connection_established, for example
        // through socketID(), before it sends anything.
        m_socket.open(QUrl(url));
    }

    // The first message of that event from `from` on (in arrival order), waiting for it.
    std::optional<QJsonObject> waitFor(const QString &event, size_t from = 0)
    {
        // Every check scans the stored messages again by index, so a message that came before the
        // call is found too, and the list may grow between two checks. With from = 1 the search
        // skips the connection_established message at index 0.
        std::optional<QJsonObject> found;
        const bool came = waitUntil([&] {
            for (size_t i = from; i < messages.size(); ++i) {
                if (messages[i].value(QLatin1String("event")).toString() == event) {
                    found = messages[i];
                    return true;
                }
            }
            return false;
        });
        // Empty when the wait ended without the event; callers assert on that before reading the
        // message.
        return came ? found : std::nullopt;
    }
    // The socket id of connection_established.
    QString socketID()
    {
        // Nothing is taken out of messages, so repeated calls return the same id. If the
        // connection was never established the id is empty.
        const auto established = waitFor(QStringLiteral("pusher:connection_established"));
        if (!established)
            return {};
        // The data field is JSON held in a string, so it has to be parsed a second time to reach
        // socket_id.
        return QJsonDocument::fromJson(established->value(QLatin1String("data")).toString().toUtf8())
            .object()
            .value(QLatin1String("socket_id"))
            .toString();
    }
    void send(const QString &event, const QJsonObject &data)
    {
        m_socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("event"), event}, {QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact)));
    }
    // Without auth the key is left out altogether, which is not the same as sending an empty
    // signature.
    void subscribe(const QString &channel, const std::optional<QString> &auth)
    {
        QJsonObject data{{QStringLiteral("channel"), channel}};
        if (auth)
            data.insert(QStringLiteral("auth"), *auth);
        send(QStringLiteral("pusher:subscribe"), data);
    }
    // Signs the socket id, a colon and the channel name, so the result fits one connection and one
    // channel. It waits for the socket id first, so subscribing with its result also ensures that
    // the connection is up.
    QString authFor(const QString &channel) { return AppKey + QLatin1Char(':') + hmac(AppSecret, socketID() + QLatin1Char(':') + channel); }

    // Messages are only appended, so the size at some moment can serve as the starting index for
    // waitFor().
    std::vector<QJsonObject> messages;
    bool closed = false;
    int closeCode = 0;

private:
    // Declared last and therefore destroyed first: a signal sent while the socket closes still
    // finds the other members alive.
    QWebSocket m_socket;
};

class PushServiceTest : public DevServiceFixture
{
protected:
    QString pushUrl(const QString &pathAndQuery)
    {
        // The port is asked from the running service, and the numeric address avoids a name
        // lookup.
        return QStringLiteral("ws://127.0.0.1:%1").arg(devService().service().push().port()) + pathAndQuery;
    }
    QString appUrl() { return pushUrl(QStringLiteral("/app/") + AppKey + QStringLiteral("?protocol=7&client=test&version=1")); }

    // Pusher's trigger request as its server libraries sign it for `body`; the hooks may change
    // the query fields before the signature is made or after, and another body may be sent.
    Reply trigger(const QByteArray &body, const std::function<void(QMap<QString, QString> &)> &beforeSigning,
                  const std::function<void(QMap<QString, QString> &)> &afterSigning, const QString &appID,
                  const QByteArray &sentBody)
    {
        // The path is part of the signed text, so a trigger for another app id still carries a
        // correct signature.
        const QString path = QStringLiteral("/apps/%1/events").arg(appID);
        // QMap iterates in key order, and the signed text depends on it: auth_key, auth_timestamp,
        // auth_version, body_md5. A container without that order would break the signature.
        QMap<QString, QString> query{{QStringLiteral("auth_key"), AppKey},
                                     {QStringLiteral("auth_timestamp"), QString::number(QDateTime::currentSecsSinceEpoch())},
                                     {QStringLiteral("auth_version"), QStringLiteral("1.0")},
                                     {QStringLiteral("body_md5"),
                                      QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex())}};
        // Changes made here are signed as well, so a refusal is then due to the value itself and
        // not to the signature.
        if (beforeSigning)
            beforeSigning(query);
        QStringList pairs;
        // The signature covers the plain values; percent-encoding is applied only for the URL
        // below.
        for (auto it = query.begin(); it != query.end(); ++it)
            pairs.append(it.key() + QLatin1Char('=') + it.value());
        // Inserted after the pairs were joined, because the signature cannot be part of the text
        // it signs.
        query.insert(QStringLiteral("auth_signature"),
                     hmac(AppSecret, QStringLiteral("POST\n") + path + QLatin1Char('\n') + pairs.join(QLatin1Char('&'))));
        if (afterSigning)
            afterSigning(query);
        // Built anew so that the URL holds the signature and whatever afterSigning changed.
        pairs.clear();
        for (auto it = query.begin(); it != query.end(); ++it)
            pairs.append(it.key() + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
        auto client = makeClient(devService().webBaseUrl());
        // With an empty sentBody the signed body is sent. Otherwise body_md5 still belongs to the
        // signed one, and the two no longer match.
        return toReply(client->Post((path + QLatin1Char('?') + pairs.join(QLatin1Char('&'))).toStdString(),
                                    (sentBody.isEmpty() ? body : sentBody).toStdString(), "application/json"));
    }
};

TEST_F(PushServiceTest, RefusesUnknownKeysProtocolsAndPaths)
{
    // The rows differ from a good URL in one point each: the key, the protocol number, a protocol
    // that is left out, and /apps/ in place of /app/.
    const struct
    {
        const char *pathAndQuery;
        int code;
    } cases[] = {
        {"/app/not-our-key?protocol=7", 4001},
        {"/app/ferrow-dev?protocol=6", 4007},
        {"/app/ferrow-dev", 4008},
        {"/apps/ferrow-dev?protocol=7", 4005},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pathAndQuery);
        RawPushClient client(pushUrl(QString::fromLatin1(c.pathAndQuery)));
        const auto error = client.waitFor(QStringLiteral("pusher:error"));
        ASSERT_TRUE(error);
        // Here data is an object and is read directly, unlike the data of connection_established,
        // which is JSON text.
        EXPECT_EQ(error->value(QLatin1String("data")).toObject().value(QLatin1String("code")).toInt(), c.code);
        ASSERT_TRUE(waitUntil([&client] { return client.closed; }));
        EXPECT_EQ(client.closeCode, c.code);
        // The error is the sole message, so no connection_established was sent before the refusal.
        EXPECT_EQ(client.messages.size(), 1u);
    }
}

TEST_F(PushServiceTest, AnswersOnBothLoopbackAddresses)
{
    std::vector<QString> urls{appUrl()};
    // The IPv6 address is tried only where the service listens on it; elsewhere the test covers
    // IPv4 alone.
    if (devService().service().listensOnIpv6())
        urls.push_back(QStringLiteral("ws://[::1]:%1/app/ferrow-dev?protocol=7").arg(devService().service().push().port()));
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        RawPushClient client(url);
        const QString socketID = client.socketID();
        // Two numbers joined by a dot, such as 12.34. The empty id of a failed connection does not
        // match either.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(socketID).hasMatch()) << socketID.toStdString();
    }
}

TEST_F(PushServiceTest, PrivateChannelsNeedTheSignatureOfTheirSocket)
{
    RawPushClient other(appUrl());
    // A correct signature, but for the socket id of `other`. That client stays connected during
    // the whole test, so its id belongs to a different live connection than the one under test.
    const QString otherSocketsAuth = other.authFor(DemoChannel);
    const struct
    {
        const char *name;
        QString channel;
        // Takes the client because a signature needs its socket id, which is known only once it
        // has connected.
        std::function<std::optional<QString>(RawPushClient &)> auth;
        bool accepted;
    } cases[] = {
        {"signed", DemoChannel, [](RawPushClient &client) { return client.authFor(DemoChannel); }, true},
        {"no auth", DemoChannel, [](RawPushClient &) { return std::nullopt; }, false},
        {"wrong secret", DemoChannel,
         [](RawPushClient &client) { return AppKey + QLatin1Char(':') + hmac(QStringLiteral("guess"), client.socketID() + QLatin1Char(':') + DemoChannel); },
         false},
        {"another socket's signature", DemoChannel, [&](RawPushClient &) { return otherSocketsAuth; }, false},
        {"signed for another channel", DemoChannel, [](RawPushClient &client) { return client.authFor(QStringLiteral("private-x")); }, false},
        {"public channel", QStringLiteral("news"), [](RawPushClient &) { return std::nullopt; }, true},
        {"presence channel", QStringLiteral("presence-room"), [](RawPushClient &client) { return client.authFor(QStringLiteral("presence-room")); },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawPushClient client(appUrl());
        ASSERT_FALSE(client.socketID().isEmpty());
        client.subscribe(c.channel, c.auth(client));
        const QString expected = c.accepted ? QStringLiteral("pusher_internal:subscription_succeeded") : QStringLiteral("pusher:error");
        // Starts at 1 because index 0 is the connection_established message that the assertion
        // above has waited for.
        const auto answer = client.waitFor(expected, 1);
        ASSERT_TRUE(answer);
        if (c.accepted) {
            EXPECT_EQ(answer->value(QLatin1String("channel")).toString(), c.channel);
        } else {
            // isNull() is false for a missing field, so the error has to carry a code that is
            // explicitly null.
            EXPECT_TRUE(answer->value(QLatin1String("data")).toObject().value(QLatin1String("code")).isNull());
            // A refused subscription leaves the connection open, while a refused key, protocol or
            // path closes it.
            EXPECT_FALSE(client.closed);
        }
        // Can be exactly 1 because `other` never subscribes and each row gives up its subscription
        // before the next begins.
        EXPECT_EQ(devService().service().push().subscriberCount(c.channel), c.accepted ? 1 : 0);
        client.send(QStringLiteral("pusher:unsubscribe"), QJsonObject{{QStringLiteral("channel"), c.channel}});
        // The test waits for the count instead of an answer. Several rows use the same channel,
        // and a leftover subscriber would spoil their counts.
        ASSERT_TRUE(waitUntil([&] { return devService().service().push().subscriberCount(c.channel) == 0; }));
    }
}

TEST_F(PushServiceTest, AnswersPingsAndRefusesClientEvents)
{
    RawPushClient client(appUrl());
    ASSERT_FALSE(client.socketID().isEmpty());
    client.send(QStringLiteral("pusher:ping"), {});
    EXPECT_TRUE(client.waitFor(QStringLiteral("pusher:pong")));
    client.send(QStringLiteral("client-typing"), {{QStringLiteral("channel"), DemoChannel}});
    // Searches from the beginning, which is enough here because nothing sent earlier in this test
    // is expected to cause an error.
    const auto refusal = client.waitFor(QStringLiteral("pusher:error"));
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->value(QLatin1String("data")).toObject().value(QLatin1String("message")).toString().contains(
        QStringLiteral("Client events")));
    EXPECT_FALSE(client.closed);
}

// Gives the same helpers a service with very short time limits, so that silence is noticed within
// the time of a test.
class IdlePushServiceTest : public PushServiceTest
{
protected:
    ScopedDevService::Options devServiceOptions() override
    {
        ScopedDevService::Options options;
        options.beforeStart = [](DevService &service) {
            // Set before the service starts, so the limits already hold for the first client that
            // connects.
            service.push().setOptions({std::chrono::milliseconds(200), std::chrono::milliseconds(300)});
        };
        return options;
    }
};

// RawPushClient does not answer pusher:ping by itself; saying nothing is all it takes to be
// silent.
TEST_F(IdlePushServiceTest, SilentClientsArePingedThenClosed)
{
    RawPushClient silent(appUrl());
    ASSERT_TRUE(silent.waitFor(QStringLiteral("pusher:ping")));
    ASSERT_TRUE(waitUntil([&silent] { return silent.closed; }));
    EXPECT_EQ(silent.closeCode, 4201);
    // The error is looked up after the close; it is still found because waitFor() also scans
    // messages that arrived earlier.
    const auto error = silent.waitFor(QStringLiteral("pusher:error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(QLatin1String("data")).toObject().value(QLatin1String("code")).toInt(), 4201);
}

TEST_F(IdlePushServiceTest, ClientsThatAnswerStayConnected)
{
    RawPushClient client(appUrl());
    // Index of the first message not yet looked at. With connection_established at 0 and a ping at
    // 1 it becomes 2, so the next round needs a new ping and cannot match the old one.
    size_t seen = 0;
    // Several rounds show that each pong starts the waiting anew instead of putting the close off
    // just once.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(client.waitFor(QStringLiteral("pusher:ping"), seen));
        seen = client.messages.size();
        client.send(QStringLiteral("pusher:pong"), {});
    }
    EXPECT_FALSE(client.closed);
}

TEST_F(PushServiceTest, SignedTriggersReachTheSubscribers)
{
    RawPushClient client(appUrl());
    client.subscribe(DemoChannel, client.authFor(DemoChannel));
    ASSERT_TRUE(client.waitFor(QStringLiteral("pusher_internal:subscription_succeeded")));

    // The value of data is itself JSON text, so its quotes are escaped within the body.
    const QByteArray body = R"({"name": "item_mail", "channels": [")" + DemoChannel.toUtf8() + R"("], "data": "{\"id\": 5}"})";
    using Query = QMap<QString, QString>;
    // The stale timestamp and the unknown key are changed before signing, so their signatures
    // match and the value alone is refused. The extra digit on the timestamp comes after signing
    // and breaks the signature; the added space breaks the match with body_md5.
    const struct
    {
        const char *name;
        QByteArray body;
        std::function<void(Query &)> beforeSigning;
        std::function<void(Query &)> afterSigning;
        QString appID;
        QByteArray sentBody; // empty: the signed body
        int status;
    } cases[] = {
        {"signed", body, {}, {}, QStringLiteral("1"), {}, 200},
        {"wrong signature", body, {}, [](Query &q) { q[QStringLiteral("auth_signature")] = QString(64, QLatin1Char('0')); },
         QStringLiteral("1"), {}, 401},
        {"changed after signing", body, {}, [](Query &q) { q[QStringLiteral("auth_timestamp")] += QStringLiteral("0"); },
         QStringLiteral("1"), {}, 401},
        {"old timestamp", body,
         [](Query &q) { q[QStringLiteral("auth_timestamp")] = QString::number(QDateTime::currentSecsSinceEpoch() - 3600); }, {},
         QStringLiteral("1"), {}, 401},
        {"body changed", body, {}, {}, QStringLiteral("1"), body + " ", 401},
        {"unknown key", body, [](Query &q) { q[QStringLiteral("auth_key")] = QStringLiteral("other"); }, {}, QStringLiteral("1"), {}, 401},
        {"unknown app", body, {}, {}, QStringLiteral("2"), {}, 404},
        {"data not text", R"({"name": "item_mail", "channel": "x", "data": {"id": 5}})", {}, {}, QStringLiteral("1"), {}, 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Marks where the messages of this row begin, so that an earlier event cannot be taken for
        // the new one.
        const size_t before = client.messages.size();
        const auto reply = trigger(c.body, c.beforeSigning, c.afterSigning, c.appID, c.sentBody);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 200) {
            const auto event = client.waitFor(QStringLiteral("item_mail"), before);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->value(QLatin1String("channel")).toString(), DemoChannel);
            // Text data arrives exactly as it was sent, including the space after the colon.
            EXPECT_EQ(event->value(QLatin1String("data")).toString(), QStringLiteral("{\"id\": 5}"));
        }
    }
    // An event let through by one of the refused triggers would raise this count once it had
    // arrived.
    EXPECT_EQ(client.messages.size(), 3u); // established, subscribed, one event
}

// A stored item mail is pushed to its sender with the fields and date form of the event.
TEST_F(PushServiceTest, ItemMailsArePushedToTheirSender)
{
    RawPushClient client(appUrl());
    client.subscribe(DemoChannel, client.authFor(DemoChannel));
    ASSERT_TRUE(client.waitFor(QStringLiteral("pusher_internal:subscription_succeeded")));

    // Swapping the host for the numeric address keeps the request independent of how api.localhost
    // is resolved.
    auto http = makeClient(devService().apiBaseUrl().replace(QStringLiteral("api.localhost"), QStringLiteral("127.0.0.1")));
    const httplib::Headers headers{{"Authorization", devService().bearerHeader().toStdString()}};
    // Two destinations must give a destinations_count of 2, and the first of them the
    // first_link_name Alice.
    const QByteArray body = R"({"item_ids": ["101"], "share_link": true, "title": "Plans", "destinations": [{"name": "Alice"}, {"name": "Bob"}]})";
    const auto posted = toReply(http->Post("/item_mails", headers, body.toStdString(), "application/json"));
    ASSERT_EQ(posted.status, 201) << posted.body;

    const auto event = client.waitFor(QStringLiteral("item_mail"));
    ASSERT_TRUE(event);
    // The event carries its data as JSON text, so it is parsed once more.
    const QJsonObject data = QJsonDocument::fromJson(event->value(QLatin1String("data")).toString().toUtf8()).object();
    EXPECT_EQ(data.value(QLatin1String("id")), posted.json.value(QLatin1String("id")));
    EXPECT_EQ(data.value(QLatin1String("destinations_count")).toInt(), 2);
    // Compared with a JSON true, so a 1 or the text "true" would not pass.
    EXPECT_EQ(data.value(QLatin1String("share_link")), QJsonValue(true));
    EXPECT_EQ(data.value(QLatin1String("title")).toString(), QStringLiteral("Plans"));
    EXPECT_EQ(data.value(QLatin1String("first_link_name")).toString(), QStringLiteral("Alice"));
    // Three digits of milliseconds are required and the offset has no colon: seconds of 05.678 end
    // as 05.678+0000.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+0000$)"))
                    .match(data.value(QLatin1String("sent_at")).toString())
                    .hasMatch());
}

TEST_F(PushServiceTest, DevPushAndTheFaultSwitch)
{
    RawPushClient client(appUrl());
    client.subscribe(DemoChannel, client.authFor(DemoChannel));
    ASSERT_TRUE(client.waitFor(QStringLiteral("pusher_internal:subscription_succeeded")));

    auto http = makeClient(devService().webBaseUrl().replace(QStringLiteral("localhost"), QStringLiteral("127.0.0.1")));
    const auto pushed = toReply(http->Post("/dev/push", R"({"login": "demo", "event": "vorta/enable_download", "data": {"jid": "1"}})",
                                           "application/json"));
    ASSERT_EQ(pushed.status, 200);
    // The request names only a login; the service has to derive the channel from it.
    EXPECT_EQ(pushed.json.value(QLatin1String("channel")).toString(), DemoChannel);
    EXPECT_EQ(pushed.json.value(QLatin1String("delivered")).toInt(), 1);
    const auto event = client.waitFor(QStringLiteral("vorta/enable_download"));
    ASSERT_TRUE(event);
    // Data given as an object is turned into compact JSON text, so the space after the colon is
    // gone. Text data sent through a signed trigger keeps its spacing.
    EXPECT_EQ(event->value(QLatin1String("data")).toString(), QStringLiteral("{\"jid\":\"1\"}"));
    EXPECT_EQ(toReply(http->Post("/dev/push", R"({"login": "nobody", "event": "x"})", "application/json")).status, 404);

    const auto dropped = toReply(http->Post("/dev/push/drop", "", "application/json"));
    // Counts the connections that were closed, and this client is the only one.
    EXPECT_EQ(dropped.json.value(QLatin1String("dropped")).toInt(), 1);
    // The close reaches the client through its event loop, so it is waited for and not read at
    // once.
    EXPECT_TRUE(waitUntil([&client] { return client.closed; }));
    EXPECT_EQ(devService().service().push().connectionCount(), 0);
}

// A program may stop its service after its application object is gone; the push service must
// still close its port then (the child checks it, and a sanitizer build its leaks).
TEST(PushServiceStopTest, StopsListeningWhenStoppedAfterTheApplicationObject)
{
    // Runs in a process of its own because the case ends the application object, and a process has
    // just one of those.
    QProcess program;
    // Forwards the standard output of the child only; its error output stays with QProcess.
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.start(QStringLiteral(DEV_SERVICE_AFTER_APPLICATION_CHILD_PATH));
    // A program that hangs is the failure (QProcess ends it when the test gives up).
    ASSERT_TRUE(program.waitForFinished(ferrow::test::scaledMs(60000))) << "the program hung while ending";
    // Checked along with the exit code, which has a meaning only if the program did not crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
} // namespace ferrow::dev::test
