// The push channel against the local service: set-up through the SDK, authorization at
// /pusher/auth, the service's own pushes, logout and reconnection.

#include "pusher/PusherClient.h"
#include "pusher/PusherService.h"

#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"
#include "model/MCSUser.h"

#include "core/Keychain.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "testing/ManualClock.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingUserNotifications.h"

#include "DevServiceFixture.h"
#include "KVTRestClient.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// The private- prefix makes the Pusher protocol demand an authorization for the subscription,
// which is why the tests can count requests to /pusher/auth.
const QString DemoChannel = QStringLiteral("private-account-development-1-demo");

// Keeps what the service reports to the application's store, in order of arrival. The tests share
// ownership through m_store and read the vectors after waiting for the events.
struct RecordingStore : PusherAppStore
{
    void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event) override { enableDownloads.push_back(event); }
    void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) override { finishUploads.push_back(event); }
    void showAlertDialogFailedUploading() override { ++failedUploadAlerts; }

    std::vector<PusherVortaEnableDownloadEvent> enableDownloads;
    std::vector<PusherVortaFinishUploadingEvent> finishUploads;
    int failedUploadAlerts = 0;
};

class PusherClientTest : public dev::DevServiceFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because everything below asks devService() for its host,
        // credentials and ports.
        DevServiceFixture::SetUp();
        m_previousKeychain = Keychain::shared().backend();
        // The keychain is shared by the whole process. It is replaced before the sign-in, so that
        // keychain use from here on stays in memory, and TearDown puts the earlier backend back.
        Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
        m_rest.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), devService().host(), devService().clientId(),
                                                      devService().clientSecret()));
        const auto grant = devService().signIn();
        // The expiry lies an hour ahead, so the token does not run out during a test; the
        // reconnection test asks for its refresh explicitly.
        m_rest.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                     QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));
        m_client.setHostSettings(PusherHostSettings(QStringLiteral("localhost"), push().port(), false));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the client logs out while its keychain backend and the local
        // service are still in place, and the base fixture goes last.
        m_rest.logout();
        Keychain::shared().setBackend(m_previousKeychain);
        DevServiceFixture::TearDown();
    }

    dev::PushService &push() { return devService().service().push(); }
    // The service's state must hold the demo login, since the result of the lookup is dereferenced
    // directly.
    MCSUser demoUser() { return MCSUser(QJsonValue(*devService().state().user(devService().demoLogin()))); }
    // Waits for exactly one subscriber, so a duplicate subscription makes this time out just as a
    // missing one does.
    bool subscribed() { return waitUntil([this] { return push().subscriberCount(DemoChannel) == 1; }); }
    // Counts over the whole log, not since the last call: a test that subscribes twice expects 2
    // at the end.
    int authorizations() { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/pusher/auth")); }
    void pushToDemo(const QString &event, const QByteArray &json)
    {
        // The brackets turn the payload into a one-element array, because QJsonDocument parses
        // only an object or array at the top level and the push wants a QJsonValue. Malformed text
        // would silently give an undefined value.
        push().pushToUser(devService().demoLogin(), event, QJsonDocument::fromJson("[" + json + "]").array().at(0));
    }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. The sender needs the notifications, the client holds a pointer to the sender, and
    // the service is given the client and the REST client, so each must be declared after what it
    // uses.
    std::shared_ptr<RecordingUserNotifications> m_notifications = std::make_shared<RecordingUserNotifications>();
    UserNotificationSender m_sender{m_notifications};
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    PusherClient m_client{&m_sender, m_clock};
    kvt::KVTRestClient m_rest;
    PusherService m_service{m_client, m_rest};
    std::shared_ptr<RecordingStore> m_store = std::make_shared<RecordingStore>();
    std::shared_ptr<KeychainBackend> m_previousKeychain;
};

TEST_F(PusherClientTest, SubscribesTheUsersChannelAndTurnsEventsIntoNotices)
{
    m_service.setUp(demoUser(), m_store);
    // Set-up finishes asynchronously, so the channel name, key and logged request are read only
    // once the service sees the subscription.
    ASSERT_TRUE(subscribed());
    EXPECT_EQ(m_client.currentChannelName(), DemoChannel);
    EXPECT_EQ(m_client.appKey(), QStringLiteral("ferrow-dev"));

    // The authorization request: the SDK's bearer, the client type, a form.
    const auto auth = devService().log().last(QStringLiteral("POST"), QStringLiteral("/pusher/auth"));
    // Has to be an ASSERT, because the lines below dereference the request.
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->header("Authorization"), m_rest.bearerString()->toUtf8());
    EXPECT_EQ(auth->header("X-KVT-CLIENT"), QByteArray("osx"));
    EXPECT_FALSE(auth->hasHeader("X-DEVICE-DIGEST"));
    EXPECT_EQ(auth->header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(auth->form.value(QStringLiteral("channel_name")), DemoChannel);
    // The authorization is tied to one socket, so the ID sent must be that of the connection the
    // client holds now.
    EXPECT_EQ(auth->form.value(QStringLiteral("socket_id")), m_client.pusher()->socketID());

    pushToDemo(PusherClient::ItemMailEvent,
               R"({"destinations_count": 2, "id": 3, "sent_at": "2024-03-05T09:07:30.123+0900", "share_link": false, "title": "Plans"})");
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 1; }));
    const UserNotification notice = m_notifications->delivered().front();
    EXPECT_EQ(notice.title, L10n::itemMailNotifSuccessfullyCompleted());
    EXPECT_TRUE(notice.informativeText.contains(QStringLiteral("Plans"))) << notice.informativeText.toStdString();

    // Both observers append to this one vector, so it also records the order: index 0 must be the
    // enable event, pushed first, and index 1 the finish event.
    std::vector<Notification> posted;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto enable = center.addObserver(QStringLiteral("com.brindlecove.Ferrow.VortaEnableDownload"), nullptr,
                                           [&posted](const Notification &n) { posted.push_back(n); });
    const auto finish = center.addObserver(QStringLiteral("com.brindlecove.Ferrow.VortaFinishUploading"), nullptr,
                                           [&posted](const Notification &n) { posted.push_back(n); });
    pushToDemo(PusherClient::VortaEnableDownloadEvent, R"({"action": "enable", "account_id": 1, "jid": "77", "error": ""})");
    pushToDemo(PusherClient::VortaFinishUploadingEvent,
               R"({"action": "finish", "account_id": 1, "file_name": "big.mov", "sid": "s9", "error": ""})");
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }));
    // The default center outlives this test while the callbacks refer to the local vector, so a
    // later post would write to a destroyed object if they stayed registered.
    center.removeObserver(enable);
    center.removeObserver(finish);
    // The size is asserted before front() is used, which is undefined on an empty vector.
    ASSERT_EQ(m_store->enableDownloads.size(), 1u);
    EXPECT_EQ(m_store->enableDownloads.front().ferrowItemID, QStringLiteral("77"));
    ASSERT_EQ(m_store->finishUploads.size(), 1u);
    EXPECT_EQ(m_store->finishUploads.front().vortaFileID, QStringLiteral("s9"));
    EXPECT_EQ(posted[0].userInfo.value(QStringLiteral("itemID")).toString(), QStringLiteral("77"));
    EXPECT_EQ(posted[1].userInfo.value(QStringLiteral("filename")).toString(), QStringLiteral("big.mov"));
}

TEST_F(PusherClientTest, ASecondSetUpForTheSameUserKeepsTheConnection)
{
    m_service.setUp(demoUser(), m_store);
    ASSERT_TRUE(subscribed());
    PusherConnection *first = m_client.pusher();
    // Capture starts after the first set-up has completed, so the line awaited below can only come
    // from the second.
    log::ScopedLogCapture capture;
    m_service.setUp(demoUser(), m_store);
    ASSERT_TRUE(waitUntil([&] { return capture.logger().contains(QStringLiteral("[PusherService] isSubscribing: ") + DemoChannel); }));
    // The second set-up does fetch the backend information again, giving 2, and only then finds
    // the channel subscribed. The connection object, the authorization count and the socket count
    // therefore stay as they were.
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/appinfo")), 2);
    EXPECT_EQ(m_client.pusher(), first);
    EXPECT_EQ(authorizations(), 1);
    EXPECT_EQ(push().connectionCount(), 1);
}

// Logout leaves the channel and closes the socket; the next sign-in starts over.
TEST_F(PusherClientTest, LogoutUnsubscribesAndCloses)
{
    m_service.setUp(demoUser(), m_store);
    ASSERT_TRUE(subscribed());
    m_client.unsubscribe();
    // The name is cleared at once, but the service notices the closed socket only after network
    // traffic, hence the wait that follows.
    EXPECT_EQ(m_client.currentChannelName(), std::nullopt);
    EXPECT_TRUE(waitUntil([this] { return push().connectionCount() == 0; }));

    m_service.setUp(demoUser(), m_store);
    ASSERT_TRUE(subscribed());
    // One authorization from before the logout and one from the new sign-in.
    EXPECT_EQ(authorizations(), 2);
    EXPECT_EQ(push().connectionCount(), 1);
}

// Every socket dropped after the SDK refreshed its token: the client comes back and authorizes
// with the new bearer.
TEST_F(PusherClientTest, ReconnectsAndAuthorizesWithTheRefreshedBearer)
{
    m_service.setUp(demoUser(), m_store);
    ASSERT_TRUE(subscribed());
    // Taken before the refresh, because the REST client replaces its bearer and the first logged
    // request is compared with the old one.
    const QByteArray before = m_rest.bearerString()->toUtf8();

    bool refreshed = false;
    m_rest.refreshAccessTokenWithSuccess([&refreshed](const auto &) { refreshed = true; },
                                         [](const Error &error) { ADD_FAILURE() << error.debugDescription().toStdString(); });
    ASSERT_TRUE(waitUntil([&refreshed] { return refreshed; }));
    const QByteArray after = m_rest.bearerString()->toUtf8();
    // Without two different bearers the header checks at the end could not tell a stale token from
    // a fresh one.
    ASSERT_NE(before, after);

    EXPECT_EQ(push().dropAllConnections(), 1);
    // Time stands still on the manual clock until the test moves it. Advancing before the client
    // has entered the reconnecting state could pass the second before the delay is armed, and the
    // client would then wait forever.
    ASSERT_TRUE(waitUntil([this] { return m_client.pusher()->connectionState() == PusherConnectionState::reconnecting; }));
    m_clock->advance(1s);
    ASSERT_TRUE(subscribed());
    ASSERT_EQ(authorizations(), 2);
    const auto requests = devService().log().findAll(QStringLiteral("POST"), QStringLiteral("/pusher/auth"));
    // The log keeps requests in order: the first belongs to the original connection, the second to
    // the one made after the drop.
    EXPECT_EQ(requests[0].header("Authorization"), before);
    EXPECT_EQ(requests[1].header("Authorization"), after);

    // Shows that the new connection delivers events too. This payload has no title and still has
    // to decode into a notice.
    pushToDemo(PusherClient::ItemMailEvent,
               R"({"destinations_count": 1, "id": 4, "sent_at": "2024-03-05T09:07:30.123+0900", "share_link": true})");
    EXPECT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 1; }));
}

// Every item mail the service accepts comes back as its notice; the service's failure switch
// turns the next ones into failure notices, and a payload of another shape is logged and dropped.
TEST_F(PusherClientTest, AcceptedItemMailsComeBackAsNotices)
{
    m_service.setUp(demoUser(), m_store);
    ASSERT_TRUE(subscribed());
    const QJsonObject mail{{QStringLiteral("item_ids"), QJsonArray{QStringLiteral("101")}},
                           {QStringLiteral("destinations"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("client@example.net")}}}},
                           {QStringLiteral("title"), QStringLiteral("Plans")},
                           {QStringLiteral("expires_at"), QJsonValue::Null},
                           {QStringLiteral("async"), true}};
    // Sends the mail and waits for the reply inside the lambda, since the callback writes to a
    // local variable. A failing ASSERT here leaves only the lambda, not the test.
    const auto post = [&] {
        bool posted = false;
        m_rest.postItemMailWithParameters(mail, [&](const QJsonValue &) { posted = true; },
                                          [](const Error &error) { ADD_FAILURE() << error.debugDescription().toStdString(); });
        ASSERT_TRUE(waitUntil([&] { return posted; }));
    };
    post();
    // The HTTP reply and the push travel on separate connections, so the notice needs its own wait
    // after the post has succeeded.
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 1; }));
    EXPECT_EQ(m_notifications->delivered().back().title, L10n::itemMailNotifSuccessfullyCompleted());
    EXPECT_TRUE(m_notifications->delivered().back().informativeText.contains(QStringLiteral("Plans")));

    bool switched = false;
    m_rest.post(QStringLiteral("/dev/item_mails/failure"), QJsonObject{{QStringLiteral("error_code"), QStringLiteral("unknown_error")}},
                [&](const QJsonValue &) { switched = true; }, [](const Error &error) { ADD_FAILURE() << error.debugDescription().toStdString(); });
    // The switch must have taken effect in the service before the same mail is posted again,
    // otherwise the second notice could still report success.
    ASSERT_TRUE(waitUntil([&] { return switched; }));
    post();
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 2; }));
    EXPECT_EQ(m_notifications->delivered().back().title, L10n::itemMailNotifFailed());
    EXPECT_EQ(m_notifications->delivered().back().informativeText, L10n::itemMailNotifErrorsUnknownError());

    log::ScopedLogCapture capture;
    // The missing destinations_count is what breaks decoding: a payload without a title is
    // accepted in the reconnection test.
    pushToDemo(PusherClient::ItemMailEvent, R"({"id": 9, "share_link": false, "sent_at": "2024-03-05T09:07:30.123+0900"})");
    ASSERT_TRUE(waitUntil([&] { return capture.logger().contains(QStringLiteral("[PusherClient] item_mail: decode error")); }));
    spinFor(100ms); // a grace period: a notice that must not come has no sign
    // Still the success notice and the failure notice from above, with none added for the
    // malformed payload.
    EXPECT_EQ(m_notifications->delivered().size(), 2);
}

// Without the environment or the application key there is nothing to subscribe.
TEST_F(PusherClientTest, BackendInformationWithoutKeyOrEnvironmentEndsTheSetUp)
{
    log::ScopedLogCapture capture;
    // Each case leaves out one of the two required values: first the key, then the environment.
    for (const QJsonObject &appinfo : {QJsonObject{{QStringLiteral("env"), QStringLiteral("development")}},
                                       QJsonObject{{QStringLiteral("pusher_app_id"), QStringLiteral("ferrow-dev")}}}) {
        devService().state().setValue(QStringLiteral("appinfo"), appinfo);
        // Both logs run on through the loop, so each pass compares with its own starting count.
        // Errors go from 0 to 1 in the first pass and from 1 to 2 in the second.
        const int fetched = devService().log().count(QStringLiteral("GET"), QStringLiteral("/appinfo"));
        const int errors = capture.logger().count(log::Error);
        m_service.setUp(demoUser(), m_store);
        ASSERT_TRUE(waitUntil([&] { return capture.logger().count(log::Error) == errors + 1; }));
        EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/appinfo")), fetched + 1);
        // The set-up stops before a connection object is created, not merely before the
        // subscription.
        EXPECT_EQ(m_client.pusher(), nullptr);
    }
    EXPECT_EQ(capture.logger().count(log::Error), 2);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[PusherService][Error] backendInfo lacks env or pusher_app_id")));
}

// A channel the service will not authorize is reported and not subscribed; nothing retries.
TEST_F(PusherClientTest, RefusedAuthorizationLeavesTheChannelUnsubscribed)
{
    // Added before the set-up, because the authorization request follows from it without another
    // call by the test.
    devService().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/pusher/auth")).respondWith(403, "{}"));
    m_service.setUp(demoUser(), m_store);
    // Waits for the request itself, as subscribed() would only run into its time limit here.
    ASSERT_TRUE(waitUntil([this] { return authorizations() == 1; }));
    spinFor(200ms); // a grace period: a retry that must not come has no sign
    EXPECT_EQ(push().subscriberCount(DemoChannel), 0);
    // The refusal concerns the channel alone, so the socket stays open and connected.
    EXPECT_EQ(m_client.pusher()->connectionState(), PusherConnectionState::connected);
    EXPECT_EQ(authorizations(), 1);
}

} // namespace
} // namespace ferrow::test
