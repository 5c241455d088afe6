#include "FerrowError.h"
#include "KVTErrorLocalization.h"
#include "KVTHTTPError.h"
#include "KVTRestClient.h"
#include "ScopedDevService.h"
#include "SdkTestResources.h"

#include "core/Dispatch.h"
#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/Keychain.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/SerialQueue.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>

#include <sys/resource.h>

using namespace kvt;
using ferrow::Error;
using ferrow::dev::Fault;
using ferrow::dev::ScopedDevService;
using ferrow::test::waitUntil;

namespace {

// What one request reported back.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    QJsonValue body;
    std::optional<Error> error;

    int calls() const { return successes + failures; }
    KVTRestClient::Success success()
    {
        return [this](const QJsonValue &value) {
            ++successes;
            body = value;
        };
    }
    KVTRestClient::Failure failure()
    {
        return [this](const Error &e) {
            ++failures;
            error = e;
        };
    }
};

class RestClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installTestResources();
        m_previousBackend = ferrow::Keychain::shared().backend();
        ferrow::Keychain::shared().setBackend(m_keychain);
        m_previousCenter = ferrow::DistributedNotificationCenter::defaultCenter();
        ferrow::DistributedNotificationCenter::setDefaultCenter(m_distributed);
        for (const QString &name : {KVTSDKReceivedUnauthorizedErrorNotification, KVTSDKReceivedForbiddenErrorNotification,
                                    KVTSDKRefreshTokenExpiredNotification}) {
            ferrow::NotificationCenter::defaultCenter().addObserver(
                name, &m_context, [this](const ferrow::Notification &n) { m_notifications.push_back(n); });
        }
        m_client.setSettings(settings());
        m_client.setDefaultTimeoutInterval(30.0);
    }

    void TearDown() override
    {
        m_client.logout();
        ferrow::NotificationCenter::defaultCenter().removeObservers(&m_context);
        ferrow::Keychain::shared().setBackend(m_previousBackend);
        ferrow::DistributedNotificationCenter::setDefaultCenter(m_previousCenter);
        KVTLocalizableResources::setBundlePath(QString());
    }

    KVTRestClientSettings settings()
    {
        return KVTRestClientSettings(QStringLiteral("http"), m_service.host(), m_service.clientId(),
                                     m_service.clientSecret());
    }

    // A credential the service accepts, expiring at `expiration` as far as the client knows.
    KVTOAuthCredential signedIn(const QDateTime &expiration = QDateTime::currentDateTimeUtc().addSecs(3600))
    {
        const auto grant = m_service.signIn();
        return KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken, expiration,
                                  grant.login);
    }

    int notificationCount(const QString &name) const
    {
        return int(std::count_if(m_notifications.begin(), m_notifications.end(),
                                 [&name](const ferrow::Notification &n) { return n.name == name; }));
    }

    // Notifications are posted later on the main thread: a grace period for the queue to run dry
    // of them, where a test shows that no other call or notification comes (nothing to await).
    void settle() { ferrow::test::spinFor(std::chrono::milliseconds(50)); }

    ScopedDevService m_service;
    KVTRestClient m_client;
    std::shared_ptr<ferrow::test::MemoryKeychainBackend> m_keychain = std::make_shared<ferrow::test::MemoryKeychainBackend>();
    std::shared_ptr<ferrow::KeychainBackend> m_previousBackend;
    std::shared_ptr<ferrow::test::RecordingDistributedNotificationCenter> m_distributed =
        std::make_shared<ferrow::test::RecordingDistributedNotificationCenter>();
    std::shared_ptr<ferrow::DistributedNotificationCenter> m_previousCenter;
    QObject m_context;
    std::vector<ferrow::Notification> m_notifications;
};

TEST_F(RestClientTest, PasswordGrantSendsExactlyTheFormFields)
{
    KVTAuthParameter parameter(m_service.demoLogin(), m_service.demoPassword());
    std::optional<KVTOAuthCredential> credential;
    Outcome failed;
    m_client.authenticateWithParameter(parameter, [&](const KVTOAuthCredential &c) { credential = c; }, failed.failure());
    ASSERT_TRUE(waitUntil([&] { return credential || failed.calls(); }));
    ASSERT_TRUE(credential) << failed.error->debugDescription().toStdString();
    EXPECT_EQ(m_client.credential(), credential);

    const auto grant = m_service.log().last("POST", "/oauth/token");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->form.keys(), (QStringList{QStringLiteral("client_id"), QStringLiteral("client_secret"),
                                               QStringLiteral("grant_type"), QStringLiteral("password"),
                                               QStringLiteral("scope"), QStringLiteral("username")}));
    EXPECT_EQ(grant->form.value(QStringLiteral("grant_type")), QStringLiteral("password"));
    EXPECT_EQ(grant->form.value(QStringLiteral("scope")), QString());
    EXPECT_TRUE(grant->header("content-type").startsWith("multipart/form-data"));
    EXPECT_EQ(grant->header("X-KVT-Client"), "osx");
    EXPECT_EQ(grant->header("Accept"), "application/json");
    EXPECT_FALSE(grant->hasHeader("Authorization"));
    EXPECT_FALSE(grant->hasHeader("X-DEVICE-DIGEST"));
    EXPECT_FALSE(grant->hasHeader("X-DEVICE-UUID"));
}

TEST_F(RestClientTest, ApiRequestsCarryClientBearerAndDeviceHeaders)
{
    // No credential: no "Authorization" header at all.
    Outcome anonymous;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, anonymous.success(), anonymous.failure());
    ASSERT_TRUE(waitUntil([&] { return anonymous.calls() == 1; }));
    auto request = m_service.log().last("GET", "/users/me");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->hasHeader("Authorization"));
    EXPECT_EQ(anonymous.error->code(), 401);

    const KVTOAuthCredential credential = signedIn();
    m_client.setCredential(credential);
    m_client.setDeviceSecretWithDigest(QStringLiteral("digest-1"), QStringLiteral("uuid-1"));
    Outcome me;
    m_client.get(QStringLiteral("/users/me"), QJsonObject{{QStringLiteral("fields"), QStringLiteral("comment")}},
                 me.success(), me.failure());
    ASSERT_TRUE(waitUntil([&] { return me.calls() == 1; }));
    EXPECT_EQ(me.successes, 1);
    EXPECT_EQ(me.body.toObject().value(QStringLiteral("login")).toString(), m_service.demoLogin());
    request = m_service.log().last("GET", "/users/me");
    EXPECT_EQ(request->header("Authorization"), "Bearer " + credential.accessToken()->toUtf8());
    EXPECT_EQ(request->header("X-KVT-Client"), "osx");
    EXPECT_EQ(request->header("Accept"), "application/json");
    EXPECT_EQ(request->header("content-type"), "application/json");
    EXPECT_EQ(request->header("X-DEVICE-DIGEST"), "digest-1");
    EXPECT_EQ(request->header("X-DEVICE-UUID"), "uuid-1");
    EXPECT_EQ(request->queryValue(QStringLiteral("fields")), QStringLiteral("comment"));

    // Once the device secret is removed, requests stop naming the device.
    m_client.removeDeviceSecret();
    Outcome post;
    m_client.post(QStringLiteral("/users/me"), QJsonObject{{QStringLiteral("a"), 1}}, post.success(), post.failure());
    ASSERT_TRUE(waitUntil([&] { return post.calls() == 1; }));
    request = m_service.log().last("POST", "/users/me");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->hasHeader("X-DEVICE-DIGEST"));
    EXPECT_FALSE(request->hasHeader("X-DEVICE-UUID"));
    EXPECT_EQ(request->json().value(QStringLiteral("a")).toInt(), 1);
}

TEST_F(RestClientTest, ConcurrentRequestsShareOneRefresh)
{
    const KVTOAuthCredential stale = signedIn(QDateTime::currentDateTimeUtc().addSecs(-10));
    m_client.setCredential(stale);
    // A request already running when the credential is found expired is left alone.
    Fault slow = Fault::on("GET", "/users/me").after(std::chrono::milliseconds(300));
    slow.times(1);
    m_service.faults().add(slow);
    m_client.setCredential(signedIn());
    Outcome running;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, running.success(), running.failure());
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/users/me") == 1; }));
    m_client.setCredential(stale);

    std::vector<Outcome> outcomes(10);
    for (Outcome &outcome : outcomes)
        m_client.get(QStringLiteral("/users/me"), std::nullopt, outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] {
        return running.calls() == 1
            && std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome &o) { return o.calls() >= 1; });
    }));
    settle();

    EXPECT_EQ(running.successes, 1);
    EXPECT_EQ(m_service.log().count("POST", "/oauth/token"), 1);
    const auto refresh = m_service.log().last("POST", "/oauth/token");
    EXPECT_EQ(refresh->form.value(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(refresh->form.value(QStringLiteral("refresh_token")), *stale.refreshToken());
    const auto fresh = m_client.credential();
    ASSERT_TRUE(fresh && !fresh->isExpired());
    ASSERT_NE(fresh->accessToken(), stale.accessToken());
    for (const Outcome &outcome : outcomes) {
        EXPECT_EQ(outcome.successes, 1);
        EXPECT_EQ(outcome.failures, 0);
    }
    const auto gets = m_service.log().findAll("GET", "/users/me");
    ASSERT_EQ(gets.size(), 11u);
    for (size_t i = 1; i < gets.size(); ++i)
        EXPECT_EQ(gets[i].header("Authorization"), "Bearer " + fresh->accessToken()->toUtf8());
    EXPECT_FALSE(m_client.refreshingAccessToken());
    EXPECT_EQ(m_client.httpSessionManager()->maximumConnectionsPerHost(), m_client.defaultHTTPMaximumConnectionsPerHost());
    EXPECT_EQ(notificationCount(KVTSDKRefreshTokenExpiredNotification), 0);
}

TEST_F(RestClientTest, FailedRefreshFailsEveryWaitingRequestOnce)
{
    m_client.setCredential(signedIn(QDateTime::currentDateTimeUtc().addSecs(-10)));
    m_service.faults().add(Fault::on("POST", "/oauth/token")
                               .respondWith(400, R"({"error":"invalid_grant","error_description":"expired"})"));
    std::vector<Outcome> outcomes(10);
    for (Outcome &outcome : outcomes)
        m_client.get(QStringLiteral("/users/me"), std::nullopt, outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome &o) { return o.calls() >= 1; });
    }));
    ASSERT_TRUE(waitUntil([&] { return notificationCount(KVTSDKRefreshTokenExpiredNotification) >= 1; }));
    settle();

    EXPECT_EQ(m_service.log().count("POST", "/oauth/token"), 1);
    EXPECT_EQ(m_service.log().count("GET", "/users/me"), 0);
    for (const Outcome &outcome : outcomes) {
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.successes, 0);
        EXPECT_EQ(ferrowErrorCode(*outcome.error), QStringLiteral("invalid_grant"));
    }
    EXPECT_EQ(notificationCount(KVTSDKRefreshTokenExpiredNotification), 1);
    EXPECT_FALSE(m_client.refreshingAccessToken());
}

TEST_F(RestClientTest, RefreshWhileOneIsInFlightSucceedsAtOnceWithNothing)
{
    m_client.setCredential(signedIn());
    m_service.faults().add(Fault::on("POST", "/oauth/token").after(std::chrono::milliseconds(200)));
    std::optional<std::optional<KVTOAuthCredential>> first;
    std::optional<std::optional<KVTOAuthCredential>> second;
    Outcome failed;
    m_client.refreshAccessTokenWithSuccess([&](const auto &c) { first = c; }, failed.failure());
    EXPECT_TRUE(m_client.refreshingAccessToken());
    m_client.refreshAccessTokenWithSuccess([&](const auto &c) { second = c; }, failed.failure());
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    ASSERT_TRUE(waitUntil([&] { return bool(first); }));
    EXPECT_TRUE(*first);
    EXPECT_EQ(failed.calls(), 0);
    EXPECT_EQ(m_service.log().count("POST", "/oauth/token"), 1);
}

TEST_F(RestClientTest, SettingsNotReadyFailAtOnce)
{
    KVTRestClientSettings incomplete = settings();
    incomplete.setClientSecret(QString());
    m_client.setSettings(incomplete);
    Outcome grant;
    m_client.authenticateWithParameter(KVTAuthParameter(QStringLiteral("a"), QStringLiteral("b")),
                                       [&](const KVTOAuthCredential &) { ++grant.successes; }, grant.failure());
    Outcome refresh;
    m_client.refreshAccessTokenWithSuccess([&](const auto &) { ++refresh.successes; }, refresh.failure());
    ASSERT_EQ(grant.failures, 1);
    ASSERT_EQ(refresh.failures, 1);
    EXPECT_EQ(grant.error->domain(), QStringLiteral("com.brindlecove.kvt"));
    EXPECT_EQ(grant.error->code(), 0);
    EXPECT_EQ(m_service.log().size(), 0);
}

TEST_F(RestClientTest, StatusAndBodyShapeTable)
{
    m_client.setCredential(signedIn());
    const QByteArray shapeA = R"({"error":"no_device_has_been_registered","error_description":"register first"})";
    const QByteArray shapeB = R"({"type":"error","status":9,"code":"item_exists_error","message":"exists"})";
    const QByteArray shapeC = R"({"error":"plain words"})";
    const QByteArray html = "<html><body>Oops</body></html>";
    struct Body
    {
        const char *name;
        QByteArray bytes;
        QByteArray contentType;
    };
    const Body bodies[] = {{"A", shapeA, "application/json"},
                           {"B", shapeB, "application/json"},
                           {"C", shapeC, "application/json"},
                           {"HTML", html, "text/html"},
                           {"empty", QByteArray(), "application/json"}};

    // Which domain each body's failure takes, in the order of `bodies`: F the service's own
    // error, H the HTTP client's. A 403 page that is not JSON still comes from the service.
    struct Row
    {
        int status;
        const char *domains;
    };
    const Row rows[] = {{400, "FFFHH"}, {401, "FFFHH"}, {403, "FFFFH"}, {500, "FFFHH"}, {502, "FFFHH"}};

    for (const Row &row : rows) {
        const int status = row.status;
        for (size_t b = 0; b < std::size(bodies); ++b) {
            const Body &body = bodies[b];
            SCOPED_TRACE(std::to_string(status) + " " + body.name);
            m_notifications.clear();
            const int fault = m_service.faults().add(
                Fault::on("GET", "/users/me").respondWith(status, body.bytes, body.contentType).times(1));
            Outcome outcome;
            m_client.get(QStringLiteral("/users/me"), std::nullopt, outcome.success(), outcome.failure());
            ASSERT_TRUE(waitUntil([&] { return outcome.calls() == 1; }));
            settle();
            m_service.faults().remove(fault);
            ASSERT_EQ(outcome.failures, 1);
            const Error &error = *outcome.error;

            const bool api = row.domains[b] == 'F';
            EXPECT_EQ(isFerrowErrorDomain(error), api);
            if (api) {
                EXPECT_EQ(error.code(), status);
            } else if (status == 401 || status == 403) {
                EXPECT_TRUE(isHTTPClientErrorDomain(error));
                EXPECT_EQ(error.code(), status);
            } else {
                EXPECT_TRUE(isHTTPClientErrorDomain(error));
                EXPECT_EQ(KVTHTTPError::responseStatus(error), status);
            }
            if (api && body.name == std::string("A")) {
                EXPECT_EQ(error.localizedDescription(), QStringLiteral("This device is not registered."));
            }
            if (api && body.name == std::string("C")) {
                EXPECT_EQ(error.localizedDescription(), QStringLiteral("plain words"));
            }
            if (!api && status == 403) {
                EXPECT_FALSE(error.userInfo().contains(Error::LocalizedDescriptionKey));
            }

            EXPECT_EQ(notificationCount(KVTSDKReceivedForbiddenErrorNotification), status == 403 ? 1 : 0);
            EXPECT_EQ(notificationCount(KVTSDKReceivedUnauthorizedErrorNotification), status == 401 && api ? 1 : 0);
            if (status == 401 && api) {
                const QVariantMap info = m_notifications.front().userInfo;
                const std::map<std::string, QVariant> expectedCode{
                    {"A", QStringLiteral("no_device_has_been_registered")}, {"B", QStringLiteral("item_exists_error")}};
                const auto expected = expectedCode.find(body.name);
                EXPECT_EQ(info.value(QStringLiteral("error_code")),
                          expected == expectedCode.end() ? QVariant() : expected->second);
            }
        }
    }
}

// The texts the program ships for the errors it cannot read a text from: a forbidden answer
// whose body is a web page, and the network failures that have a text of their own, in English
// and in Japanese.
TEST_F(RestClientTest, TheProgramsTextsNameAForbiddenPageAndNetworkFailures)
{
    struct Language
    {
        QLocale locale;
        QString forbidden;
        std::vector<std::pair<Error::NetworkCode, QString>> network;
    };
    const Language languages[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("You do not have permission to do this."),
         {{Error::TimedOut, QStringLiteral("The connection timed out.")},
          {Error::CannotFindHost, QStringLiteral("The connection failed because the host could not be found.")},
          {Error::CannotConnectToHost, QStringLiteral("The connection failed because a connection cannot be made to the host.")},
          {Error::NetworkConnectionLost, QStringLiteral("The connection failed because the network connection was lost.")},
          {Error::DnsLookupFailed, QStringLiteral("The connection failed because the DNS lookup failed.")},
          {Error::ResourceUnavailable, QStringLiteral("The connection\u2019s resource is unavailable.")},
          {Error::NotConnectedToInternet, QStringLiteral("The connection failed because the device is not connected to the internet.")}}},
        {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("この操作を行う権限がありません。"),
         {{Error::TimedOut, QStringLiteral("接続がタイムアウトしました。")},
          {Error::CannotConnectToHost, QStringLiteral("ホストに接続できないため、接続できませんでした。")}}},
    };
    m_client.setCredential(signedIn());
    // The default language goes back however the case ends.
    const struct Restore
    {
        QLocale saved;
        ~Restore() { QLocale::setDefault(saved); }
    } restore;
    for (const Language &language : languages) {
        SCOPED_TRACE(language.locale.name().toStdString());
        QLocale::setDefault(language.locale);
        KVTLocalizableResources::setBundlePath(QString()); // the program's own, read afresh
        m_service.faults().add(Fault::on("GET", "/users/me").respondWith(403, "<html><body>Forbidden</body></html>", "text/html").times(1));
        Outcome outcome;
        m_client.get(QStringLiteral("/users/me"), std::nullopt, outcome.success(), outcome.failure());
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() == 1; }));
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(isFerrowErrorDomain(*outcome.error));
        EXPECT_EQ(outcome.error->localizedDescription(), language.forbidden);
        EXPECT_EQ(ferrow_localizedDescription(*outcome.error), language.forbidden);
        for (const auto &[code, text] : language.network)
            EXPECT_EQ(KVTErrorLocalizedDescriptionForNSURLError(Error(Error::NetworkDomain, code)), text) << code;
    }
}

TEST_F(RestClientTest, PaymentSuggestionBecomesTheError)
{
    m_client.setCredential(signedIn());
    m_service.faults().add(Fault::on("GET", "/users/me")
                               .respondWith(400, R"({"type":"billing","code":"x","message":"please_update_payment"})")
                               .times(1));
    m_service.faults().add(
        Fault::on("GET", "/users/me").respondWith(401, R"({"type":"t","code":"c","message":"sign in again"})").times(1));
    Outcome payment;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, payment.success(), payment.failure());
    ASSERT_TRUE(waitUntil([&] { return payment.calls() == 1; }));
    ASSERT_TRUE(payment.error);
    EXPECT_TRUE(isHTTPClientErrorDomain(*payment.error));
    EXPECT_EQ(payment.error->code(), 400);
    EXPECT_EQ(payment.error->localizedDescription(), QStringLiteral("please_update_payment"));

    Outcome unauthorized;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, unauthorized.success(), unauthorized.failure());
    ASSERT_TRUE(waitUntil([&] { return unauthorized.calls() == 1; }));
    EXPECT_EQ(unauthorized.error->code(), 401);
    EXPECT_EQ(unauthorized.error->localizedDescription(), QStringLiteral("sign in again"));
    settle();
    EXPECT_EQ(notificationCount(KVTSDKReceivedUnauthorizedErrorNotification), 0);
}

TEST_F(RestClientTest, CancelledVerbCallsNothingAndOthersGoOn)
{
    m_client.setCredential(signedIn());
    m_service.faults().add(Fault::on("GET", "/users/me").after(std::chrono::seconds(5)).times(1));
    Outcome cancelled;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, cancelled.success(), cancelled.failure());
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/users/me") == 1; }));
    m_client.cancelTaskWithHTTPMethod("POST", QStringLiteral("/users/me")); // another method: untouched
    m_client.cancelTaskWithHTTPMethod("GET", QStringLiteral("/users/me"));
    ASSERT_TRUE(waitUntil([&] { return m_client.httpSessionManager()->tasks().empty(); }));

    Outcome after;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, after.success(), after.failure());
    ASSERT_TRUE(waitUntil([&] { return after.calls() == 1; }));
    EXPECT_EQ(after.successes, 1);
    EXPECT_EQ(cancelled.calls(), 0);
}

TEST_F(RestClientTest, TheStagingRequestIsCancelledWhateverTheUserName)
{
    m_client.setCredential(signedIn());
    for (const QString &user : {QStringLiteral("vorta-demo"), QStringLiteral("al+ice@example.com"), QStringLiteral("alice b")}) {
        m_service.faults().add(Fault::on("GET", "/vorta/download_path/202").after(std::chrono::seconds(5)).times(1));
        const int before = m_service.log().count("GET", "/vorta/download_path/202");
        Outcome cancelled;
        m_client.resolveVortaDownloadPathWithItemID(QStringLiteral("202"), user, 3600.0, cancelled.success(), cancelled.failure());
        ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/vorta/download_path/202") == before + 1; }));
        m_client.cancelResolveVortaDownloadPathWithItemID(QStringLiteral("203"), user); // another item: untouched
        EXPECT_EQ(m_client.httpSessionManager()->tasks().size(), 1u);
        m_client.cancelResolveVortaDownloadPathWithItemID(QStringLiteral("202"), user);
        ASSERT_TRUE(waitUntil([&] { return m_client.httpSessionManager()->tasks().empty(); })) << user.toStdString();
        EXPECT_EQ(cancelled.calls(), 0);
    }
}

TEST_F(RestClientTest, PerRequestTimeoutStaysWithItsRequest)
{
    m_client.setCredential(signedIn());
    m_service.faults().add(Fault::on("GET", "/users/me").after(std::chrono::seconds(3)).times(1));
    Outcome timedOut;
    m_client.get(QStringLiteral("/users/me"), std::nullopt, 0.3, timedOut.success(), timedOut.failure());
    ASSERT_TRUE(waitUntil([&] { return timedOut.calls() == 1; }));
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->domain(), Error::NetworkDomain);
    EXPECT_EQ(timedOut.error->code(), Error::TimedOut);

    // Slower than the GET's time-out, well inside the session's own.
    m_service.faults().add(Fault::on("POST", "/users/me").after(std::chrono::milliseconds(800)).times(1));
    Outcome post;
    m_client.post(QStringLiteral("/users/me"), std::nullopt, post.success(), post.failure());
    ASSERT_TRUE(waitUntil([&] { return post.calls() == 1; }));
    EXPECT_NE(post.error.value_or(Error()).code(), Error::TimedOut);
}

TEST_F(RestClientTest, ObfuscatedAndBinaryDownloads)
{
    m_client.setCredential(signedIn());
    const QString caches = ferrow::Paths::cachesDirectory(QCoreApplication::applicationName());
    const auto cacheIsEmpty = [&caches] { return QDir(caches).entryList(QDir::Files).isEmpty(); };

    Outcome users;
    m_client.getObfuscated(QStringLiteral("/users/obfuscated_index"), std::nullopt, users.success(), users.failure());
    ASSERT_TRUE(waitUntil([&] { return users.calls() == 1; }));
    ASSERT_EQ(users.successes, 1);
    ASSERT_TRUE(users.body.isArray());
    EXPECT_FALSE(users.body.toArray().isEmpty());
    EXPECT_TRUE(cacheIsEmpty());
    const auto download = m_service.log().last("GET", "/users/obfuscated_index");
    EXPECT_EQ(download->header("Authorization"), m_client.bearerString()->toUtf8());
    EXPECT_EQ(download->header("X-KVT-Client"), "osx");

    for (const QByteArray &bad : {QByteArray("not base64 at all!"), QByteArray("bm90IGpzb24=") /* "not json" */}) {
        m_service.faults().add(Fault::on("GET", "/users/obfuscated_index").respondWith(200, bad, "text/plain").times(1));
        Outcome broken;
        m_client.getObfuscated(QStringLiteral("/users/obfuscated_index"), std::nullopt, broken.success(), broken.failure());
        ASSERT_TRUE(waitUntil([&] { return broken.calls() == 1; }));
        ASSERT_EQ(broken.failures, 1);
        EXPECT_EQ(broken.error->domain(), FerrowErrorDomain);
        EXPECT_EQ(broken.error->code(), 500);
        EXPECT_EQ(broken.error->localizedDescription(), QStringLiteral("Invalid response format"));
        EXPECT_TRUE(cacheIsEmpty());
    }

    std::optional<QByteArray> icon;
    Outcome iconFailure;
    m_client.downloadImageWithPath(QStringLiteral("/groups/10/icon"), [&](const QByteArray &bytes) { icon = bytes; },
                                   iconFailure.failure());
    ASSERT_TRUE(waitUntil([&] { return icon || iconFailure.calls(); }));
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->startsWith("\x89PNG"));

    // Downloads skip the error dispatch: no 401/403 notification.
    m_service.faults().add(Fault::on("GET", "/groups/10/icon").respondWith(403, "<html></html>", "text/html").times(1));
    Outcome forbidden;
    m_client.downloadImageWithPath(QStringLiteral("/groups/10/icon"), [&](const QByteArray &) { ++forbidden.successes; },
                                   forbidden.failure());
    ASSERT_TRUE(waitUntil([&] { return forbidden.calls() == 1; }));
    EXPECT_EQ(forbidden.failures, 1);
    settle();
    EXPECT_EQ(notificationCount(KVTSDKReceivedForbiddenErrorNotification), 0);
    EXPECT_TRUE(cacheIsEmpty());
}

TEST_F(RestClientTest, DownloadThatCannotBeWrittenFailsInsteadOfDeliveringPart)
{
    m_client.setCredential(signedIn());
    const QByteArray body(256 * 1024, 'x');
    m_service.faults().add(Fault::on("GET", "/groups/10/icon").respondWith(200, body, "image/png").times(1));

    // Files of this process may not grow past 4 KiB while the download runs: its writes fail
    // as on a full disk.
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    std::optional<QByteArray> delivered;
    Outcome failed;
    m_client.downloadImageWithPath(QStringLiteral("/groups/10/icon"), [&](const QByteArray &bytes) { delivered = bytes; },
                                   failed.failure());
    const bool answered = waitUntil([&] { return delivered || failed.calls(); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(answered);
    EXPECT_FALSE(delivered) << "delivered " << (delivered ? delivered->size() : 0) << " of " << body.size() << " bytes";
    ASSERT_EQ(failed.failures, 1);
    EXPECT_EQ(failed.error->domain(), Error::NetworkDomain);
    EXPECT_EQ(failed.error->code(), Error::CannotWriteToFile);
    EXPECT_TRUE(QDir(ferrow::Paths::cachesDirectory(QCoreApplication::applicationName())).entryList(QDir::Files).isEmpty());
}

TEST_F(RestClientTest, CancelledDownloadFailsWithTheCancellation)
{
    m_client.setCredential(signedIn());
    m_service.faults().add(Fault::on("GET", "/groups/10/icon").after(std::chrono::seconds(5)).times(1));
    Outcome cancelled;
    m_client.downloadImageWithPath(QStringLiteral("/groups/10/icon"), [&](const QByteArray &) { ++cancelled.successes; },
                                   cancelled.failure());
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("GET", "/groups/10/icon") == 1; }));
    m_client.cancelTaskWithTargetURLString(m_service.apiBaseUrl() + QStringLiteral("/groups/"));
    ASSERT_TRUE(waitUntil([&] { return cancelled.calls() == 1; }));
    EXPECT_EQ(cancelled.failures, 1);
    EXPECT_TRUE(cancelled.error->isCancellation());
    EXPECT_TRUE(QDir(ferrow::Paths::cachesDirectory(QCoreApplication::applicationName())).entryList(QDir::Files).isEmpty());
}

TEST_F(RestClientTest, DestroyedClientCallsNothingAndLeavesNoFile)
{
    m_service.faults().add(Fault::on(QString(), "/.*").after(std::chrono::minutes(5)));
    const QString caches = ferrow::Paths::cachesDirectory(QCoreApplication::applicationName());
    auto client = std::make_unique<KVTRestClient>();
    client->setSettings(settings());
    client->setDefaultTimeoutInterval(30.0);
    client->setCredential(signedIn());
    Outcome get;
    Outcome icon;
    client->get(QStringLiteral("/users/me"), std::nullopt, get.success(), get.failure());
    client->downloadImageWithPath(QStringLiteral("/groups/10/icon"), [&](const QByteArray &) { ++icon.successes; },
                                  icon.failure());
    ASSERT_TRUE(waitUntil([&] { return m_service.log().size() > 0; }));
    // The download starts on the network thread, maybe after the first request was logged.
    ASSERT_TRUE(waitUntil([&] { return !QDir(caches).entryList(QDir::Files).isEmpty(); }));

    client.reset();
    EXPECT_TRUE(waitUntil([&] { return QDir(caches).entryList(QDir::Files).isEmpty(); }));
    settle();
    EXPECT_EQ(get.calls(), 0);
    EXPECT_EQ(icon.calls(), 0);
}

TEST_F(RestClientTest, GrantStoresTheCredentialAndLogoutRemovesIt)
{
    m_client.setNeedsToPersistentCredential(true);
    // A token answer without "expires_in" never expires.
    m_service.faults().add(Fault::on("POST", "/oauth/token")
                               .respondWithJson(200, QJsonObject{{QStringLiteral("access_token"), QStringLiteral("AT-1")},
                                                                 {QStringLiteral("refresh_token"), QStringLiteral("RT-1")},
                                                                 {QStringLiteral("token_type"), QStringLiteral("bearer")}})
                               .times(1));
    std::optional<KVTOAuthCredential> credential;
    Outcome failed;
    m_client.authenticateWithParameter(KVTAuthParameter(m_service.demoLogin(), m_service.demoPassword()),
                                       [&](const KVTOAuthCredential &c) { credential = c; }, failed.failure());
    ASSERT_TRUE(waitUntil([&] { return credential || failed.calls(); }));
    ASSERT_TRUE(credential);
    EXPECT_FALSE(credential->isExpired());
    EXPECT_GT(credential->expiration()->date().year(), 4000);

    const QString host = m_service.host();
    const auto stored = ferrow::Keychain::shared().find(kKVTOAuthCredentialServiceName, host);
    ASSERT_TRUE(stored);
    EXPECT_EQ(KVTOAuthCredential::unarchive(stored->data), credential);
    EXPECT_TRUE(ferrow::Keychain::shared().find(kFerrowCredentialKeychainName, host, FerrowCredential::accessGroup()));
    EXPECT_TRUE(m_distributed->posted().contains(FerrowCredentialDidUpdateNotification));
    EXPECT_TRUE(m_client.isAuthenticated());

    KVTRestClient restarted;
    restarted.setSettings(settings());
    restarted.prepareCredentialFromKeychain();
    EXPECT_EQ(restarted.credential(), credential);

    m_client.logout();
    EXPECT_FALSE(ferrow::Keychain::shared().find(kKVTOAuthCredentialServiceName, host));
    EXPECT_FALSE(ferrow::Keychain::shared().find(kFerrowCredentialKeychainName, host, FerrowCredential::accessGroup()));
    EXPECT_FALSE(m_client.isAuthenticated());
    EXPECT_FALSE(m_client.credential());
    EXPECT_FALSE(m_client.settings());
}

TEST_F(RestClientTest, TokenAnswerWithoutAnAccessTokenFailsAndKeepsTheStoredCredential)
{
    m_client.setNeedsToPersistentCredential(true);
    const QString host = m_service.host();
    const KVTOAuthCredential stale = signedIn(QDateTime::currentDateTimeUtc().addSecs(-10));
    const QByteArray answers[] = {"", "{}", "[]", R"({"access_token":""})", R"({"access_token":5,"refresh_token":"RT-2"})"};
    for (const QByteArray &answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        ASSERT_TRUE(KVTOAuthCredential::storeCredential(stale, host));
        m_client.setCredential(stale);

        // A refresh answered so: the waiting request fails and the stored refresh token stays.
        m_service.faults().add(Fault::on("POST", "/oauth/token").respondWith(200, answer, "application/json").times(1));
        Outcome request;
        m_client.get(QStringLiteral("/users/me"), std::nullopt, request.success(), request.failure());
        ASSERT_TRUE(waitUntil([&] { return request.calls() == 1; }));
        EXPECT_EQ(request.failures, 1);
        EXPECT_EQ(m_client.credential(), stale);
        EXPECT_EQ(KVTOAuthCredential::retrieveCredentialWithIdentifier(host), stale);

        // A sign-in answered so fails too, and stores nothing.
        m_service.faults().add(Fault::on("POST", "/oauth/token").respondWith(200, answer, "application/json").times(1));
        std::optional<KVTOAuthCredential> granted;
        Outcome signIn;
        m_client.authenticateWithParameter(KVTAuthParameter(m_service.demoLogin(), m_service.demoPassword()),
                                           [&](const KVTOAuthCredential &c) { granted = c; }, signIn.failure());
        ASSERT_TRUE(waitUntil([&] { return granted || signIn.calls(); }));
        EXPECT_FALSE(granted);
        EXPECT_EQ(signIn.failures, 1);
        EXPECT_EQ(KVTOAuthCredential::retrieveCredentialWithIdentifier(host), stale);
    }
    EXPECT_EQ(m_service.log().count("GET", "/users/me"), 0);
}

TEST_F(RestClientTest, HelperClientKeepsTheKeychainUntouched)
{
    std::optional<KVTOAuthCredential> credential;
    Outcome failed;
    m_client.authenticateWithParameter(KVTAuthParameter(m_service.demoLogin(), m_service.demoPassword()),
                                       [&](const KVTOAuthCredential &c) { credential = c; }, failed.failure());
    ASSERT_TRUE(waitUntil([&] { return credential || failed.calls(); }));
    ASSERT_TRUE(credential);
    EXPECT_TRUE(m_keychain->items().empty());
    EXPECT_FALSE(m_client.isAuthenticated());
}

TEST_F(RestClientTest, InvalidCertificatePolicyIsNamedInTheLog)
{
    KVTRestClientSettings lax = settings();
    lax.setAllowInvalidCertificates(true);
    m_client.setSettings(lax);
    ferrow::log::ScopedLogCapture capture;
    m_client.httpSessionManager();
    EXPECT_TRUE(m_client.allowInvalidCertificates());
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("TLS certificates of api.") + m_service.host().section(QLatin1Char(':'), 0, 0)));
}

TEST_F(RestClientTest, CallsFromOtherThreadsAndCompletionQueuesStayPerRequest)
{
    m_client.setCredential(signedIn());
    ferrow::SerialQueue queue(QStringLiteral("RestClientTest.callbackQueue"));

    // A request made on a background queue goes out; its callback runs on the main thread.
    std::atomic<bool> fromQueueDone{false};
    std::atomic<bool> fromQueueOnMain{false};
    queue.async([&] {
        m_client.get(QStringLiteral("/users/me"), std::nullopt,
                     [&](const QJsonValue &) {
                         fromQueueOnMain = ferrow::isMainThread();
                         fromQueueDone = true;
                     },
                     [&](const Error &) { fromQueueDone = true; });
    });
    ASSERT_TRUE(waitUntil([&] { return fromQueueDone.load(); }));
    EXPECT_TRUE(fromQueueOnMain);

    // A request that names a completion queue is answered there; the next one is not.
    std::atomic<bool> onQueue{false};
    std::atomic<bool> queuedDone{false};
    KVTHTTPRequestOptions options;
    options.completionQueue = [&queue](std::function<void()> fn) { queue.async(std::move(fn)); };
    m_client.send("GET", QStringLiteral("/users/me"), std::nullopt, options,
                  [&](const QJsonValue &) {
                      onQueue = queue.isCurrent();
                      queuedDone = true;
                  },
                  [&](const Error &) { queuedDone = true; });
    ASSERT_TRUE(waitUntil([&] { return queuedDone.load(); }));
    EXPECT_TRUE(onQueue);

    Outcome plain;
    bool plainOnMain = false;
    m_client.get(QStringLiteral("/users/me"), std::nullopt,
                 [&](const QJsonValue &) {
                     plainOnMain = ferrow::isMainThread();
                     ++plain.successes;
                 },
                 plain.failure());
    ASSERT_TRUE(waitUntil([&] { return plain.calls() == 1; }));
    EXPECT_TRUE(plainOnMain);
}

TEST_F(RestClientTest, LogoutDuringRefreshCallsNothingAndKeepsNoCredential)
{
    m_client.setNeedsToPersistentCredential(true);
    m_client.setCredential(signedIn(QDateTime::currentDateTimeUtc().addSecs(-10)));
    m_service.faults().add(Fault::on("POST", "/oauth/token").after(std::chrono::seconds(2)).times(1));
    std::vector<Outcome> outcomes(3);
    for (Outcome &outcome : outcomes)
        m_client.get(QStringLiteral("/users/me"), std::nullopt, outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count("POST", "/oauth/token") == 1; }));
    m_client.logout();
    ASSERT_TRUE(waitUntil([&] { return !m_client.refreshingAccessToken(); }));
    ASSERT_TRUE(waitUntil([&] { return notificationCount(KVTSDKRefreshTokenExpiredNotification) >= 1; }));
    settle();

    for (const Outcome &outcome : outcomes)
        EXPECT_EQ(outcome.calls(), 0);
    EXPECT_EQ(notificationCount(KVTSDKRefreshTokenExpiredNotification), 1);
    EXPECT_FALSE(m_client.credential());
    EXPECT_TRUE(m_keychain->items().empty());
    EXPECT_EQ(m_service.log().count("GET", "/users/me"), 0);
}

} // namespace
