#include "KVTHTTPError.h"
#include "KVTRestClient.h"
#include "TlsTestServer.h"

#include "core/Keychain.h"
#include "testing/MemoryKeychainBackend.h"

#include "TestSupport.h"

#include <QJsonObject>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace kvt;
using ferrow::Error;
using ferrow::test::TestCertificate;
using ferrow::test::TlsTestServer;
using ferrow::test::waitUntil;

namespace {

const QString AccessToken = QStringLiteral("secret-access-token");

// The service at https://api.localhost:<port>, and a second server elsewhere that records what
// reaches it. The service answers "/users/me" with a redirect to the location under test.
class RedirectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_certificate = TestCertificate::make(ferrow::test::scratchDir(QStringLiteral("tls")));
        s_certificate.trustForThisProcess();
    }

    void SetUp() override
    {
        ferrow::Keychain::shared().setBackend(std::make_shared<ferrow::test::MemoryKeychainBackend>());
        m_other = std::make_unique<TlsTestServer>(s_certificate, [](const httplib::Request &, httplib::Response &response) {
            response.set_content(R"({"login":"elsewhere"})", "application/json");
        });
        m_service = std::make_unique<TlsTestServer>(s_certificate, [this](const httplib::Request &request, httplib::Response &response) {
            if (request.path == "/users/me") {
                response.status = 302;
                response.set_header("Location", m_location.toStdString());
                return;
            }
            response.set_content(R"({"login":"demo"})", "application/json");
        });
        m_client.setSettings(KVTRestClientSettings(QStringLiteral("https"), QStringLiteral("localhost:%1").arg(m_service->port()),
                                                   QStringLiteral("client"), QStringLiteral("secret")));
        m_client.setNeedsToPersistentCredential(false);
        m_client.setCredential(KVTOAuthCredential(AccessToken, QStringLiteral("bearer"), QStringLiteral("refresh"),
                                                  QDateTime::currentDateTimeUtc().addSecs(3600)));
        m_client.setDefaultTimeoutInterval(20.0);
    }

    void TearDown() override { m_client.logout(); }

    struct Outcome
    {
        bool done = false;
        QJsonValue body;
        std::optional<Error> error;
    };

    Outcome getMe()
    {
        Outcome outcome;
        m_client.get(QStringLiteral("/users/me"), std::nullopt,
                     [&outcome](const QJsonValue &body) {
                         outcome.body = body;
                         outcome.done = true;
                     },
                     [&outcome](const Error &error) {
                         outcome.error = error;
                         outcome.done = true;
                     });
        EXPECT_TRUE(waitUntil([&outcome] { return outcome.done; }, std::chrono::seconds(30)));
        return outcome;
    }

    static inline TestCertificate s_certificate;
    std::unique_ptr<TlsTestServer> m_service;
    std::unique_ptr<TlsTestServer> m_other;
    QString m_location;
    KVTRestClient m_client;
};

TEST_F(RedirectTest, ARedirectWithinTheServiceIsFollowedWithItsHeaders)
{
    for (const QString &location : {QStringLiteral("/users/me/profile"),
                                    QStringLiteral("https://api.localhost:%1/users/me/profile").arg(m_service->port())}) {
        SCOPED_TRACE(location.toStdString());
        m_location = location;
        const Outcome outcome = getMe();
        ASSERT_FALSE(outcome.error) << outcome.error->debugDescription().toStdString();
        EXPECT_EQ(outcome.body.toObject().value(QStringLiteral("login")).toString(), QStringLiteral("demo"));
        const auto received = m_service->received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().path, "/users/me/profile");
        EXPECT_EQ(received.back().header("Authorization"), "Bearer " + AccessToken.toUtf8());
    }
}

// The bearer token must never reach another origin: another host, another port of the same
// host, or the same host over plain HTTP.
TEST_F(RedirectTest, ARedirectToAnotherOriginEndsTheTaskWithoutSendingAnything)
{
    struct Case
    {
        QString location;
        QString namedTarget;
    };
    const int service = m_service->port();
    const int other = m_other->port();
    const std::vector<Case> cases = {
        {QStringLiteral("https://127.0.0.1:%1/users/me").arg(other), QStringLiteral("https://127.0.0.1:%1").arg(other)},
        {QStringLiteral("https://api.localhost:%1/users/me?auth=x").arg(other),
         QStringLiteral("https://api.localhost:%1").arg(other)},
        {QStringLiteral("http://api.localhost:%1/users/me").arg(service), QStringLiteral("http://api.localhost:%1").arg(service)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        m_location = c.location;
        const Outcome outcome = getMe();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), KVTHTTPError::RedirectDomain);
        EXPECT_EQ(outcome.error->code(), 302);
        const QString description = outcome.error->localizedDescription();
        EXPECT_TRUE(description.contains(c.namedTarget)) << description.toStdString();
        EXPECT_FALSE(description.contains(AccessToken));
        EXPECT_FALSE(description.contains(QStringLiteral("auth=")));
    }
    EXPECT_TRUE(m_other->received().empty()) << "nothing may reach the other server, least of all the token";
}

} // namespace
