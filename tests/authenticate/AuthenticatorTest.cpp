/*
 * Runs sign-in, one-time tokens, cancellation and the enterprise fetch against the development
 * service, and checks both what the callback receives and what the service logged. SetUp points
 * the shared REST client at that service, and signIn turns the callback interface into a plain
 * return value by waiting for the answer. A successful sign-in leaves a credential in the client
 * and a running CredentialTimer; both are shared by the whole process, so TearDown clears them
 * before the next test. Faults and account changes are made on the service, so the client code
 * under test runs unchanged.
 */
#include "support/authenticate/APIClientSettings.h"
#include "authenticate/Authenticator.h"
#include "authenticate/CredentialTimer.h"
#include "support/authenticate/UserSecretInfo.h"

#include "DeviceEndpoints.h"
#include "DevServiceFixture.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "SignInTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ferrow;
using ferrow::dev::DeviceEndpoints;
using ferrow::test::waitUntil;

namespace {

class AuthenticatorTest : public ferrow::dev::DevServiceFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the settings below are read from devService().
        DevServiceFixture::SetUp();
        APIClientSettings(QJsonObject{{"scheme", "http"},
                                      {"host", devService().host()},
                                      {"client_id", devService().clientId()},
                                      {"client_secret", devService().clientSecret()}})
            .configureRestClient();
    }
    void TearDown() override
    {
        // The timer stops before the credential it serves is dropped, and both go before the base
        // class takes its own set-up down.
        CredentialTimer::shared().cancel();
        kvt::KVTRestClient::sharedClient().logout();
        DevServiceFixture::TearDown();
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the logout there still
    // runs with it in place.
    test::ScopedMemoryKeychain m_keychain;

    // Waits for the callback and returns its result. If no answer comes in time, the expectation
    // fails and a "no answer" error is returned, so callers never read an empty optional.
    // ASSERT_TRUE cannot be used here, because it returns without a value.
    Authenticator::AuthenticateResult signIn(const kvt::KVTAuthParameter &parameter)
    {
        std::optional<Authenticator::AuthenticateResult> result;
        Authenticator::authenticate(parameter, [&result](const Authenticator::AuthenticateResult &r) { result = r; });
        EXPECT_TRUE(waitUntil([&result] { return result.has_value(); }));
        return result.value_or(Authenticator::AuthenticateResult::failure(AuthError::unkwown(QStringLiteral("no answer"))));
    }

    // An empty team or token means that the form leaves the field out, as the first test checks
    // for both.
    kvt::KVTAuthParameter demo(const QString &team = {}, const QString &token = {})
    {
        kvt::KVTAuthParameter parameter(devService().demoLogin(), devService().demoPassword());
        parameter.setTeam(team);
        parameter.setOnetimeToken(token);
        return parameter;
    }
};

TEST_F(AuthenticatorTest, PasswordGrantSendsTheFormFieldsOfItsParameter)
{
    // From here the service wants 246810 with each grant for the demo account, so both cases carry
    // it and the last sign-in, which does not, is refused.
    devService().setOnetimeToken(QStringLiteral("totp"), QStringLiteral("246810"));
    const struct
    {
        const char *name;
        QString team;
        QString token;
    } cases[] = {
        {"plain", {}, QStringLiteral("246810")},
        {"team", devService().demoEnterpriseAccount(), QStringLiteral("246810")},
    };
    for (const auto &c : cases) {
        const auto result = signIn(demo(c.team, c.token));
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().displayText().toStdString();
        EXPECT_EQ(result.value().login(), devService().demoLogin());

        const auto request = devService().log().last(QStringLiteral("POST"), "/oauth/token");
        ASSERT_TRUE(request.has_value());
        // The whole map is compared, so an unexpected extra field fails as surely as a missing
        // one. The scope is sent even though it is empty.
        QMap<QString, QString> expected{{"grant_type", "password"},
                                        {"scope", ""},
                                        {"username", devService().demoLogin()},
                                        {"password", devService().demoPassword()},
                                        {"onetime_token", c.token},
                                        {"client_id", devService().clientId()},
                                        {"client_secret", devService().clientSecret()}};
        if (!c.team.isEmpty())
            expected.insert(QStringLiteral("enterprise_account"), c.team);
        EXPECT_EQ(request->form, expected) << c.name;
        // The client id and secret travel in the form, not in a Basic header.
        EXPECT_TRUE(request->header("Authorization").isEmpty());
    }
    // Without the one-time token the field is left out, and the service asks for it.
    const auto result = signIn(demo());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AuthError::onetimeTokenRequired(QStringLiteral("require_totp_onetime_token")));
    EXPECT_FALSE(devService().log().last(QStringLiteral("POST"), "/oauth/token")->form.contains(QStringLiteral("onetime_token")));
}

TEST_F(AuthenticatorTest, SuccessKeepsTheCredentialAndStartsTheRefreshTimer)
{
    const auto result = signIn(demo());
    ASSERT_TRUE(result.ok());
    // The credential handed to the callback must be the one the client now holds, not merely an
    // equal login.
    EXPECT_EQ(kvt::KVTRestClient::currentCredential(), result.value());
    EXPECT_TRUE(CredentialTimer::shared().isRunning());
}

TEST_F(AuthenticatorTest, RefusalsBecomeSignInErrors)
{
    // Gives a second account the demo user's e-mail. Signing in by that address then matches two
    // accounts and is refused as overlapping, while the login itself still names just one.
    devService().state().merge(QJsonObject{
        {"users", QJsonArray{QJsonObject{{"id", 90}, {"account_id", 1}, {"login", "twin"}, {"password", "twin-pw"},
                                         {"email", devService().demoEmail()}, {"name", "Twin"}}}}});

    kvt::KVTAuthParameter wrong(devService().demoLogin(), QStringLiteral("wrong"));
    EXPECT_EQ(signIn(wrong).error(), AuthError::invalidResourceOwner());

    kvt::KVTAuthParameter byEmail(devService().demoEmail(), devService().demoPassword());
    EXPECT_EQ(signIn(byEmail).error(), AuthError::overlappedEmail());

    // Set after the two refusals above, so that they are made with an account that has no pending
    // two-step set-up.
    devService().state().updateUser(devService().demoLogin(), [](QJsonObject &user) {
        user.insert(QStringLiteral("require_set_onetime_password"), true);
    });
    EXPECT_EQ(signIn(demo()).error().kind(), AuthError::Kind::setupTwoStepVerification);
    EXPECT_FALSE(signIn(demo()).error().message().isEmpty());
}

TEST_F(AuthenticatorTest, PublishOnetimeTokenSucceedsWhenTheServiceSendsOne)
{
    devService().setOnetimeToken(QStringLiteral("hotp"), QStringLiteral("135790"));
    std::optional<Authenticator::PublishResult> result;
    Authenticator::publishOnetimeToken(demo(), [&result](const Authenticator::PublishResult &r) { result = r; });
    ASSERT_TRUE(waitUntil([&result] { return result.has_value(); }));
    EXPECT_TRUE(result->ok());
    // One call must issue exactly one token; a repeated request would raise the count.
    EXPECT_EQ(devService().state().onetimeTokensIssued(devService().demoLogin()), 1);

    // An account without tokens simply signs in: an alert with no text, and the timer runs.
    devService().setOnetimeToken(QStringLiteral("none"), {});
    // Without the reset the wait below would end at once on the first call's answer.
    result.reset();
    Authenticator::publishOnetimeToken(demo(), [&result](const Authenticator::PublishResult &r) { result = r; });
    ASSERT_TRUE(waitUntil([&result] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), PublishOnetimeTokenError::alert(QString()));
    EXPECT_TRUE(CredentialTimer::shared().isRunning());
}

TEST_F(AuthenticatorTest, CancelledGrantReportsNothing)
{
    // The delay keeps the grant open long enough for the cancel to reach it while it is still
    // pending.
    devService().faults().add(dev::Fault::on("POST", "/oauth/token").after(std::chrono::seconds(5)));
    bool called = false;
    Authenticator::authenticate(demo(), [&called](const Authenticator::AuthenticateResult &) { called = true; });
    // Cancelling before the request has reached the service would test a different case, so the
    // log is watched first.
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("POST"), "/oauth/token") == 1; }));
    kvt::KVTRestClient::sharedClient().cancelAuthTasks();
    // The SDK calls no callback for a cancelled grant; a later request still works.
    kvt::KVTAuthParameter other(devService().demoLogin(), QStringLiteral("wrong"));
    // The delay is lifted so that the next grant is answered at once.
    devService().faults().clear();
    EXPECT_EQ(signIn(other).error(), AuthError::invalidResourceOwner());
    // Checked last: the sign-in above has kept the event loop running, which gives a stray
    // callback the chance to show itself.
    EXPECT_FALSE(called);
}

TEST_F(AuthenticatorTest, FetchCurrentEnterpriseReportsDeviceRefusals)
{
    ASSERT_TRUE(signIn(demo()).ok());
    // Every call sends a new request, so each result reflects the service's settings at that
    // moment.
    const auto fetch = [] {
        std::optional<Authenticator::FetchResult> result;
        Authenticator::fetchCurrentEnterprise([&result](const Authenticator::FetchResult &r) { result = r; });
        EXPECT_TRUE(waitUntil([&result] { return result.has_value(); }));
        return *result;
    };
    EXPECT_TRUE(fetch().ok());
    EXPECT_EQ(devService().log().last(QStringLiteral("GET"), "/enterprises/current")->status, 200);

    devService().setDeviceRestriction(true);
    // Kept in a variable so that all the checks look at the same answer.
    const auto refused = fetch();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), 401);
    EXPECT_EQ(kvt::ferrowErrorCode(refused.error()), QStringLiteral("request_header_has_no_digest"));
    EXPECT_TRUE(kvt::isDeviceAuthorizationError(refused.error()));

    DeviceEndpoints::refuse(devService().service(), QStringLiteral("not_set_device_restriction"), QStringLiteral("GET"),
                            QStringLiteral("/enterprises/current"), 1);
    // The device restriction is still on, but the refusal set up above decides the code that comes
    // back.
    const auto notSet = fetch();
    EXPECT_EQ(kvt::ferrowErrorCode(notSet.error()), QStringLiteral("not_set_device_restriction"));
    // A refusal from the device check is not enough: of the two codes seen here only the missing
    // digest counts as a device authorization error.
    EXPECT_FALSE(kvt::isDeviceAuthorizationError(notSet.error()));
}

// Steps through the four combinations: neither, credential only, both, and user only. The order
// matters, because logout drops the credential but leaves the remembered user, which is how the
// last state is reached.
TEST_F(AuthenticatorTest, IsAuthenticatedNeedsBothUserAndCredential)
{
    EXPECT_FALSE(Authenticator::isAuthenticated());
    ASSERT_TRUE(signIn(demo()).ok());
    EXPECT_FALSE(Authenticator::isAuthenticated()); // a credential but no remembered user
    UserSecretInfo::save(devService().demoLogin(), devService().demoPassword());
    EXPECT_TRUE(Authenticator::isAuthenticated());
    kvt::KVTRestClient::sharedClient().logout();
    EXPECT_FALSE(Authenticator::isAuthenticated()); // a user but no credential
}

} // namespace
