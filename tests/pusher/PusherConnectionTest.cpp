/*
 * Drives a real PusherConnection, and in the later tests a whole PusherClient, against a scripted
 * WebSocket server on the loopback address. Two kinds of time are at work: socket traffic runs in
 * real time while waitUntil or spinFor turns the event loop, but back-off, ping and greeting
 * time-outs run out only when a test advances the manual clock. The server's connection count and
 * received messages show what the client did on the wire, and the recording delegate shows what it
 * reported. The order of steps matters: a test first waits for the state that sets a timer and
 * only then moves the clock.
 */
#include "ScriptedPushServer.h"

#include "pusher/PusherClient.h"
#include "pusher/PusherConnection.h"

#include "support/UserNotificationSender.h"
#include "testing/ManualClock.h"
#include "testing/RecordingUserNotifications.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// Keeps what the connection reports in the order it came. Only the new state of a change is kept,
// so states.front() is the first state entered after the start or after a clear().
class RecordingDelegate : public PusherConnectionDelegate
{
public:
    void connectionStateDidChange(PusherConnectionState, PusherConnectionState newState) override { states.push_back(newState); }
    void didSubscribe(const QString &channelName) override { subscribed.push_back(channelName); }
    void didFailToSubscribe(const QString &channelName, const std::optional<PusherAuthorizationResponse> &,
                            const std::optional<QByteArray> &, const std::optional<Error> &) override
    {
        failed.push_back(channelName);
    }
    void didReceiveDebugMessage(const QString &) override {}

    std::vector<PusherConnectionState> states;
    std::vector<QString> subscribed;
    std::vector<QString> failed;
};

class PusherConnectionTest : public ::testing::Test
{
protected:
    // A connection to the scripted server whose back-off takes its full length (no jitter).
    std::unique_ptr<PusherConnection> connect(PusherConnection::Authorizer authorizer = {})
    {
        PusherConnection::Options options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = m_server.port();
        options.useTLS = false;
        auto connection = std::make_unique<PusherConnection>(QStringLiteral("key"), options, std::move(authorizer), m_clock);
        // With the full back-off a test can name the exact millisecond of a retry: nothing after
        // 999 ms, a new socket after 1000 ms.
        connection->setJitterSource([] { return 1.0; });
        // Set before connect(), so that the first change, to connecting, is recorded too. The
        // connection gets a plain pointer to a fixture member, which outlives the connection held
        // by the test body.
        connection->setDelegate(&m_delegate);
        connection->connect();
        return connection;
    }
    bool connected(PusherConnection &connection)
    {
        return waitUntil([&connection] { return connection.connectionState() == PusherConnectionState::connected; });
    }
    // Moves the clock and gives the sockets a grace period; answers the connections the server
    // has seen. Only to show that nothing comes: a socket that is not opened has no sign to await.
    int advanceAndSettle(std::chrono::milliseconds duration)
    {
        m_clock->advance(duration);
        spinFor(100ms);
        return m_server.connections;
    }
    // Moves the clock and waits for the server to have seen `count` connections in all.
    [[nodiscard]] bool advanceUntilConnections(std::chrono::milliseconds duration, int count)
    {
        m_clock->advance(duration);
        // The wait also ends on more connections than asked for, and the comparison after it then
        // fails. Waiting for equality alone would run to its time-out if two sockets came up at
        // once.
        return waitUntil([this, count] { return m_server.connections >= count; }) && m_server.connections == count;
    }

    ScriptedPushServer m_server;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    RecordingDelegate m_delegate;
};

TEST_F(PusherConnectionTest, ConnectsWithTheProtocolVersionAndSubscribes)
{
    auto connection = connect();
    const QUrl url = connection->url();
    // The query is cut off here and its items are checked one by one below, so their order in the
    // URL does not matter.
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), QStringLiteral("ws://127.0.0.1:%1/app/key").arg(m_server.port()));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("protocol")), QStringLiteral("7"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("client")), QStringLiteral("ferrow-osx"));
    // Nothing has turned the event loop since connect(), so the channel is asked for before the
    // socket is up. The connection has to remember it and subscribe once the greeting is in.
    auto channel = connection->subscribe(QStringLiteral("news"));
    ASSERT_TRUE(connected(*connection));
    EXPECT_EQ(connection->socketID(), QStringLiteral("1.1"));
    ASSERT_TRUE(waitUntil([&] { return channel->isSubscribed(); }));
    EXPECT_EQ(m_delegate.subscribed, std::vector<QString>{QStringLiteral("news")});
    EXPECT_EQ(m_delegate.states.front(), PusherConnectionState::connecting);

    std::vector<QJsonValue> events;
    // An event without data is recorded as a null value, so the number of events stays right in
    // any case.
    channel->bind(QStringLiteral("greeting"), [&events](const std::optional<QJsonValue> &data) { events.push_back(data.value_or(QJsonValue())); });
    m_server.sendEvent(QStringLiteral("greeting"), QStringLiteral("news"), QStringLiteral(R"({"text": "hi"})"));
    // A bare number is a whole payload as well: the data need not be an object or an array.
    m_server.sendEvent(QStringLiteral("greeting"), QStringLiteral("news"), QStringLiteral("42"));
    ASSERT_TRUE(waitUntil([&events] { return events.size() == 2; }));
    EXPECT_EQ(events[0].toObject().value(QLatin1String("text")).toString(), QStringLiteral("hi"));
    EXPECT_EQ(events[1].toInt(), 42);

    connection->unsubscribe(QStringLiteral("news"));
    // Waiting until the server has the message makes sure that the third event is sent after the
    // unsubscription and not alongside it.
    ASSERT_TRUE(waitUntil([this] { return m_server.countReceived(QStringLiteral("pusher:unsubscribe")) == 1; }));
    m_server.sendEvent(QStringLiteral("greeting"), QStringLiteral("news"), QStringLiteral("1"));
    spinFor(100ms); // a grace period: an event that must not be handed on has no sign
    EXPECT_EQ(events.size(), 2u);
}

// The service's activity_timeout wins when it is shorter than ours; silence brings a ping, and a
// ping without answer a new socket.
TEST_F(PusherConnectionTest, PingsAfterSilenceAndReconnectsWithoutPong)
{
    // The greeting carries this value in seconds, so it has to be set before the connection is
    // made.
    m_server.activityTimeout = 60;
    auto connection = connect();
    ASSERT_TRUE(connected(*connection));

    // One second short of the 60 s: still no ping. The next second brings it.
    advanceAndSettle(59s);
    EXPECT_EQ(m_server.countReceived(QStringLiteral("pusher:ping")), 0);
    m_clock->advance(1s);
    ASSERT_TRUE(waitUntil([this] { return m_server.countReceived(QStringLiteral("pusher:ping")) == 1; }));
    // The pong has come in once the ping's time-out is gone and the next ping is a whole
    // activity time-out away.
    m_server.sendEvent(QStringLiteral("pusher:pong"), {}, QStringLiteral("{}"));
    // While the pong is outstanding, the nearest timer is the 30 s pong time-out, so a value of 60
    // s can only be read once the pong has been handled. Moving the clock earlier could run out
    // the old time-out.
    ASSERT_TRUE(waitUntil([this] { return m_clock->timeUntilNextTimer() == std::chrono::milliseconds(60s); }));
    // 30 s is just the length of the pong time-out. Had the pong not stopped it, a second
    // connection would show here.
    EXPECT_EQ(advanceAndSettle(30s), 1) << "an answered ping keeps the socket";

    // Together with the 30 s above this makes 60 s since the pong, so the second ping is due. This
    // one gets no answer.
    m_clock->advance(30s);
    ASSERT_TRUE(waitUntil([this] { return m_server.countReceived(QStringLiteral("pusher:ping")) == 2; }));
    // 29 s without a pong keep the socket; the one second after it completes the 30 s. The new
    // socket then comes within the same advance, with no back-off added.
    EXPECT_EQ(advanceAndSettle(29s), 1);
    EXPECT_TRUE(advanceUntilConnections(1s, 2)) << "no pong: a new socket at once";
    EXPECT_TRUE(connected(*connection));
}

// The service's pings are answered.
TEST_F(PusherConnectionTest, AnswersTheServicesPing)
{
    auto connection = connect();
    ASSERT_TRUE(connected(*connection));
    m_server.sendEvent(QStringLiteral("pusher:ping"), {}, QStringLiteral("{}"));
    EXPECT_TRUE(waitUntil([this] { return m_server.countReceived(QStringLiteral("pusher:pong")) == 1; }));
}

// Takes codes from both sides of each boundary: 4001 and 4099 end the connection for good, 4100
// and 4199 wait for the first back-off of 1 s, 4200 and 4201 reconnect without waiting. A socket
// that breaks off without a close frame, listed as 1006, is treated like 4100.
TEST_F(PusherConnectionTest, ErrorCodesDecideHowToGoOn)
{
    const struct
    {
        int code;
        std::chrono::milliseconds reconnectsAfter; // negative: never; 0: at once
    } cases[] = {
        {4001, -1ms}, {4099, -1ms}, {4100, 1000ms}, {4199, 1000ms}, {4200, 0ms}, {4201, 0ms}, {1006, 1000ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // The server serves every case, while the connection is made anew and destroyed at the end
        // of each pass. With the count back at 0, the first socket is number 1 and a reconnection
        // number 2.
        m_server.connections = 0;
        m_delegate.states.clear();
        auto connection = connect();
        ASSERT_TRUE(connected(*connection));
        // 1006 stands for a closure without a close frame and may not be sent in one, so the
        // socket is broken off instead.
        if (c.code == 1006)
            m_server.abort();
        else
            m_server.close(c.code);
        // The loss must have been noticed before the clock moves, since a retry timer set
        // afterwards would count from the later time.
        ASSERT_TRUE(waitUntil([&] { return connection->connectionState() != PusherConnectionState::connected; }));
        // 120 s is twice the longest back-off, so a retry planned by mistake would fall due within
        // it.
        if (c.reconnectsAfter < 0ms) {
            EXPECT_EQ(advanceAndSettle(120s), 1);
            EXPECT_EQ(connection->connectionState(), PusherConnectionState::disconnected);
            continue;
        }
        EXPECT_EQ(connection->connectionState(), PusherConnectionState::reconnecting);
        if (c.reconnectsAfter > 0ms) {
            // For 1000 ms this advances 999 ms and still expects one connection; the last
            // millisecond follows below.
            EXPECT_EQ(advanceAndSettle(c.reconnectsAfter - 1ms), 1);
        }
        // For the codes that reconnect at once the clock is advanced by 0 ms, so a back-off of
        // even 1 ms would keep the second connection away.
        EXPECT_TRUE(advanceUntilConnections(c.reconnectsAfter > 0ms ? 1ms : 0ms, 2));
        EXPECT_TRUE(connected(*connection));
    }
}

// Failures in a row wait 1 s, 2 s, 4 s ... up to 60 s; a connection that comes up starts over.
TEST_F(PusherConnectionTest, BacksOffByDoublingUpToTheMaximum)
{
    // Without a greeting no socket counts as connected. Otherwise each success would set the
    // attempts back to 0 and the delay would never grow.
    m_server.greets = false;
    auto connection = connect();
    ASSERT_TRUE(waitUntil([this] { return m_server.hasOpenSocket(); }));
    // Counts the sockets opened so far. As each of them is broken off in turn, it is also the
    // number of failures, which is why reconnectAttempts() is compared with it.
    int connections = 1;
    // Doubling would give 64 s after 32 s, which the maximum cuts to 60 s. The second 60 s shows
    // that the delay stays there.
    for (const auto delay : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        SCOPED_TRACE(delay.count());
        m_server.abort();
        // Once the attempt is counted the failure has been noticed, and the clock may move.
        ASSERT_TRUE(waitUntil([&] { return connection->reconnectAttempts() == connections; }));
        EXPECT_EQ(advanceAndSettle(delay - 1ms), connections);
        EXPECT_TRUE(advanceUntilConnections(1ms, ++connections));
        // The next abort() needs an open socket. The clock stands still between opening and abort,
        // so the 30 s greeting time-out plays no part.
        ASSERT_TRUE(waitUntil([this] { return m_server.hasOpenSocket(); }));
    }
    m_server.greets = true;
    m_server.abort();
    // After eight rounds this is the ninth failure, and it waits 60 s once more. Its socket is the
    // first to be greeted.
    ASSERT_TRUE(waitUntil([&] { return connection->reconnectAttempts() == connections; }));
    m_clock->advance(60s);
    ASSERT_TRUE(connected(*connection));
    EXPECT_EQ(connection->reconnectAttempts(), 0);
}

// A socket that opens but never hears connection_established is given up after the pong time-out.
TEST_F(PusherConnectionTest, GivesUpOnAServiceThatNeverGreets)
{
    m_server.greets = false;
    auto connection = connect();
    ASSERT_TRUE(waitUntil([this] { return m_server.hasOpenSocket(); }));
    // One second short of the 30 s the socket is still open.
    advanceAndSettle(29s);
    EXPECT_TRUE(m_server.hasOpenSocket());
    m_clock->advance(1s);
    EXPECT_TRUE(waitUntil([this] { return !m_server.hasOpenSocket(); }));
    // The clock no longer moves, so the retry stays pending and this state can be read without a
    // race.
    EXPECT_EQ(connection->connectionState(), PusherConnectionState::reconnecting);
}

// Each reconnection authorizes the private channel anew, for the new socket.
TEST_F(PusherConnectionTest, ResubscribesWithAFreshAuthorizationAfterReconnecting)
{
    // Declared before the connection, whose authorizer holds a reference to it, and therefore
    // destroyed after it.
    std::vector<QString> authorizedSockets;
    auto connection = connect([&](const QString &socketID, const QString &channel, PusherConnection::AuthorizationCompletion completion) {
        authorizedSockets.push_back(socketID);
        PusherConnection::Authorization authorization;
        // The socket ID goes into the text, so the message the server receives shows for which
        // socket the authorization was made.
        authorization.auth = QStringLiteral("key:") + socketID + QLatin1Char(':') + channel;
        completion(authorization);
    });
    auto channel = connection->subscribe(QStringLiteral("private-mine"));
    ASSERT_TRUE(waitUntil([&] { return channel->isSubscribed(); }));
    m_server.close(4200);
    // Without this step the next wait could end at once on the subscription of the old socket.
    ASSERT_TRUE(waitUntil([&] { return !channel->isSubscribed(); }));
    m_clock->advance(0ms);
    ASSERT_TRUE(waitUntil([&] { return channel->isSubscribed(); }));
    // The server names its sockets 1.1 and 2.2 in turn: one authorization for each, none repeated
    // and none reused.
    EXPECT_EQ(authorizedSockets, (std::vector<QString>{QStringLiteral("1.1"), QStringLiteral("2.2")}));
    const QJsonObject lastSubscribe = m_server.received.back();
    EXPECT_EQ(lastSubscribe.value(QLatin1String("data")).toObject().value(QLatin1String("auth")).toString(),
              QStringLiteral("key:2.2:private-mine"));
}

TEST_F(PusherConnectionTest, RefusedAuthorizationIsReportedAndNotSent)
{
    auto connection = connect([](const QString &, const QString &, PusherConnection::AuthorizationCompletion completion) {
        PusherConnection::Authorization authorization;
        // A response without an auth text is how the authorizer reports a refusal, here with
        // status 403.
        authorization.response = PusherAuthorizationResponse{QUrl(QStringLiteral("http://api.localhost/pusher/auth")), 403};
        completion(authorization);
    });
    connection->subscribe(QStringLiteral("private-mine"));
    ASSERT_TRUE(waitUntil([this] { return !m_delegate.failed.empty(); }));
    EXPECT_EQ(m_delegate.failed.front(), QStringLiteral("private-mine"));
    EXPECT_EQ(m_server.countReceived(QStringLiteral("pusher:subscribe")), 0);
}

// Frames a hostile or broken service may send: each is logged and dropped, and the next good
// event still becomes a notice on the same socket.
class HostileFramesTest : public PusherConnectionTest
{
protected:
    void SetUp() override
    {
        // The client is built in the order it needs: sender, client, host settings, key and store,
        // then the channel. If the last wait fails, the fatal failure in SetUp keeps the test body
        // from running, so tests may take the channel as joined.
        m_sender = std::make_unique<UserNotificationSender>(m_notifications);
        m_client = std::make_unique<PusherClient>(m_sender.get(), m_clock);
        m_client->setHostSettings(PusherHostSettings(QStringLiteral("127.0.0.1"), m_server.port(), false));
        m_client->configure(QStringLiteral("key"), nullptr, m_store);
        m_client->subscribe(Channel);
        ASSERT_TRUE(waitUntil([this] { return m_client->pusher()->channel(Channel)->isSubscribed(); }));
    }
    // Sends a complete item_mail event that decodes into one notice. The mail is the same each
    // time, and the tests count the notices.
    void sendGoodEvent()
    {
        m_server.sendEvent(QStringLiteral("item_mail"), Channel,
                           QStringLiteral(R"({"destinations_count": 1, "id": 1, "sent_at": "2024-03-05T09:07:30.123+0900", "share_link": false})"));
    }

    // Both kinds of action share one counter, because the tests only ask that none came; alerts
    // are counted apart.
    struct RecordingStore : PusherAppStore
    {
        void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &) override { ++actions; }
        void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &) override { ++actions; }
        void showAlertDialogFailedUploading() override { ++alerts; }
        int actions = 0;
        int alerts = 0;
    };

    const QString Channel = QStringLiteral("account-test");
    std::shared_ptr<RecordingUserNotifications> m_notifications = std::make_shared<RecordingUserNotifications>();
    // Declared before m_client, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the client goes first.
    std::unique_ptr<UserNotificationSender> m_sender;
    std::shared_ptr<RecordingStore> m_store = std::make_shared<RecordingStore>();
    std::unique_ptr<PusherClient> m_client;
};

TEST_F(HostileFramesTest, BadFramesAreDroppedAndTheConnectionGoesOn)
{
    const QString c = QStringLiteral(R"("channel": "account-test")");
    // Goes from the outside in: text that is no JSON object, a missing or mistyped event name,
    // data that does not parse or has the wrong shape, foreign or absent channels, unknown events,
    // a number beyond the range of a double (1e999), and protocol messages that are malformed or
    // come at the wrong time.
    const QString frames[] = {
        QStringLiteral("not json at all"),
        QStringLiteral("[1, 2, 3]"),
        QStringLiteral(R"({"channel": "account-test", "data": "{}"})"),
        QStringLiteral(R"({"event": 7, %1})").arg(c),
        QStringLiteral(R"({"event": "item_mail", %1, "data": "{oops"})").arg(c),
        QStringLiteral(R"({"event": "item_mail", %1, "data": "[1]"})").arg(c),
        QStringLiteral(R"({"event": "item_mail", %1, "data": "{\"id\": \"1\"}"})").arg(c),
        QStringLiteral(R"({"event": "item_mail", %1})").arg(c),
        QStringLiteral(R"({"event": "item_mail", %1, "data": "null"})").arg(c),
        QStringLiteral(R"({"event": "item_mail", "channel": "private-someone-else", "data": "{}"})"),
        QStringLiteral(R"({"event": "item_mail", "data": "{}"})"),
        QStringLiteral(R"({"event": "no_such_event", %1, "data": "{}"})").arg(c),
        QStringLiteral(R"({"event": "vorta/enable_download", %1, "data": "5"})").arg(c),
        QStringLiteral(R"({"event": "vorta/enable_download", %1, "data": "{\"account_id\": 1e999}"})").arg(c),
        QStringLiteral(R"({"event": "pusher:error", "data": "garbage"})"),
        QStringLiteral(R"({"event": "pusher:error", "data": {"code": "4001", "message": 5}})"),
        QStringLiteral(R"({"event": "pusher:connection_established", "data": "{\"socket_id\": \"9.9\"}"})"),
        QStringLiteral("{}"),
        QStringLiteral(R"({"event": "pusher_internal:subscription_succeeded", "channel": "private-not-asked", "data": "{}"})"),
        QString(QLatin1Char('"')).repeated(1000),
    };
    int expectedNotices = 0;
    for (const QString &frame : frames) {
        SCOPED_TRACE(frame.left(80).toStdString());
        // Frames on one socket keep their order, so the good event is read after the bad frame,
        // and its notice can be awaited without a grace period.
        m_server.sendText(frame);
        sendGoodEvent();
        ++expectedNotices;
        ASSERT_TRUE(waitUntil([&] { return m_notifications->delivered().size() == qsizetype(expectedNotices); }));
    }
    // A binary frame is another message type than the texts above, so it has its own call. The
    // bytes are not valid UTF-8 either.
    m_server.sendBinary(QByteArray(64, '\xff'));
    sendGoodEvent();
    ASSERT_TRUE(waitUntil([&] { return m_notifications->delivered().size() == qsizetype(expectedNotices + 1); }));
    // Still the first socket: no frame made the client reconnect, not even the pusher:error with
    // the text "4001", a code that ends the connection when it closes the socket.
    EXPECT_EQ(m_server.connections, 1);
    EXPECT_EQ(m_client->pusher()->connectionState(), PusherConnectionState::connected);
    EXPECT_EQ(m_store->actions, 0);
}

// An undecodable finish-uploading event is the failed-upload alert; an undecodable
// enable-download event is only logged.
TEST_F(HostileFramesTest, UndecodableLargeFileEventsGoWhereTheyShould)
{
    // This payload lacks the error key; the one after it lacks both sid and error.
    m_server.sendEvent(QStringLiteral("vorta/enable_download"), Channel, QStringLiteral(R"({"action": "a", "account_id": 1, "jid": "j"})"));
    m_server.sendEvent(QStringLiteral("vorta/finish_uploading"), Channel, QStringLiteral(R"({"action": "a", "account_id": 1, "file_name": "f"})"));
    // The enable-download event was sent first, so it has been read by the time this alert
    // appears. A count of exactly 1 shows that it raised none of its own.
    ASSERT_TRUE(waitUntil([this] { return m_store->alerts == 1; }));
    spinFor(100ms); // a grace period: an action that must not come has no sign
    EXPECT_EQ(m_store->actions, 0);
    EXPECT_EQ(m_store->alerts, 1);
}

// A frame over 1 MiB ends the socket; the connection comes back and joins the channel again.
TEST_F(HostileFramesTest, OversizedFramesCloseTheSocketAndTheClientComesBack)
{
    // The data alone has 1,048,592 characters of one byte each, 16 over the limit, before the
    // envelope adds its own.
    m_server.sendEvent(QStringLiteral("item_mail"), Channel, QString(1024 * 1024 + 16, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil([this] { return m_client->pusher()->connectionState() == PusherConnectionState::reconnecting; }));
    m_clock->advance(1s);
    // Both conditions are needed: the count shows that a second socket was opened, the channel
    // that it was joined again there.
    ASSERT_TRUE(waitUntil([this] { return m_server.connections == 2 && m_client->pusher()->channel(Channel)->isSubscribed(); }));
    sendGoodEvent();
    EXPECT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 1; }));
}

} // namespace
} // namespace ferrow::test
