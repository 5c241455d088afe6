/*
 * Signs the demo user in through /oauth/token of a local service and checks the status, the JSON
 * answer, the logged request and what the returned tokens open afterwards. Forms are built as
 * maps, sent as HTTP requests and read back as replies; an access token then goes to a
 * bearer-protected route that is registered before the service starts. Tokens, devices and
 * one-time tokens live in the service behind devService(), so the order of calls within a test
 * matters. The table of refusals restarts the fixture before each row.
 */
#include "DevServiceFixture.h"
#include "HttpJson.h"
#include "TokenClient.h"

#include <QJsonArray>

#include <functional>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::postTokenForm;
using ferrow::dev::test::Reply;

namespace {

// The helpers ask devService() on each call instead of keeping a reference, so they still work
// after a test has run TearDown() and SetUp() again in its own body.
class OAuthTokenTest : public DevServiceFixture
{
protected:
    ScopedDevService::Options devServiceOptions() override
    {
        ScopedDevService::Options options;
        // A bearer-protected endpoint, as the API endpoints use the check.
        options.beforeStart = [](DevService &service) {
            // The handler holds the service by reference, so it must not run once that service is
            // gone.
            service.get("/test/me", [&service](const httplib::Request &request, httplib::Response &response) {
                // authorize() gets the response too and writes the refusal into it. Without a
                // grant the handler adds nothing, and the 401 answers that the tests read come
                // from that call.
                if (const auto grant = service.authorize(request, response))
                    http::sendJson(response, 200, QJsonObject{{QStringLiteral("login"), grant->login}});
            });
        };
        return options;
    }

    // Builds a complete form that the service accepts for the demo user; failing requests are made
    // by changing or dropping fields of it. The empty scope belongs to the form and has to reach
    // the service, since the logged form is compared with this whole map.
    QMap<QString, QString> passwordForm()
    {
        ScopedDevService &service = devService();
        return {
            {QStringLiteral("grant_type"), QStringLiteral("password")},
            {QStringLiteral("scope"), QString()},
            {QStringLiteral("username"), service.demoLogin()},
            {QStringLiteral("password"), service.demoPassword()},
            {QStringLiteral("client_id"), service.clientId()},
            {QStringLiteral("client_secret"), service.clientSecret()},
        };
    }

    // Carries the client's credentials but no user name or password: the refresh token alone has
    // to lead the service to the user.
    QMap<QString, QString> refreshForm(const QString &refreshToken)
    {
        return {
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("scope"), QString()},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("client_id"), devService().clientId()},
            {QStringLiteral("client_secret"), devService().clientSecret()},
        };
    }

    // The client made here is a temporary that lives until the end of the return expression, which
    // is long enough for the request. The fields travel as multipart/form-data, as the first test
    // confirms from the log.
    Reply post(const QMap<QString, QString> &fields)
    {
        return postTokenForm(*makeClient(devService().apiBaseUrl()), fields);
    }

    // An empty token sends no Authorization header at all, which is how the missing-token case is
    // made. The headers are taken by value because the bearer line is added to the caller's set.
    Reply getMe(const QString &accessToken, httplib::Headers headers = {})
    {
        auto client = makeClient(devService().apiBaseUrl());
        if (!accessToken.isEmpty())
            headers.emplace("Authorization", "Bearer " + accessToken.toStdString());
        return test::toReply(client->Get("/test/me", headers));
    }
};

TEST_F(OAuthTokenTest, PasswordGrantAnswersCredentialAndIsLogged)
{
    const Reply reply = post(passwordForm());

    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.value("token_type").toString(), "bearer");
    EXPECT_FALSE(reply.json.value("access_token").toString().isEmpty());
    EXPECT_FALSE(reply.json.value("refresh_token").toString().isEmpty());
    EXPECT_NE(reply.json.value("access_token"), reply.json.value("refresh_token"));
    // Counted in seconds, so two hours. toInteger() gives 0 for a missing field or for a number
    // sent as text, and either would fail here.
    EXPECT_EQ(reply.json.value("expires_in").toInteger(), 7200);
    EXPECT_EQ(reply.json.value("login").toString(), devService().demoLogin());
    EXPECT_EQ(reply.json.value("email").toString(), devService().demoEmail());

    // The assertion below has to stay ahead of the checks that dereference this result.
    const auto logged = devService().log().last("POST", "/oauth/token");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->status, 200);
    // Only the beginning is compared because the header goes on with the boundary of the parts.
    EXPECT_TRUE(logged->header("content-type").startsWith("multipart/form-data"));
    // The client identifies itself by form fields, not by HTTP Basic authentication.
    EXPECT_FALSE(logged->hasHeader("Authorization"));
    EXPECT_EQ(logged->form, passwordForm());
    // A map keeps one value per key and would hide a field sent twice; counting the parts shows
    // it. Six fields must make six parts.
    EXPECT_EQ(logged->parts.size(), passwordForm().size());
    EXPECT_TRUE(logged->time.isValid());

    // The token opens bearer-protected endpoints.
    const Reply me = getMe(reply.json.value("access_token").toString());
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.json.value("login").toString(), devService().demoLogin());
}

// httplib sends a Params body as application/x-www-form-urlencoded, so the same fields reach the
// endpoint in the other encoding. post() can't be used here because it sends multipart.
TEST_F(OAuthTokenTest, UrlEncodedFormIsAcceptedToo)
{
    auto client = makeClient(devService().apiBaseUrl());
    httplib::Params params;
    // Called on a temporary map, asKeyValueRange() takes the map over, so the entries stay alive
    // for the whole loop.
    for (auto [key, value] : passwordForm().asKeyValueRange())
        params.emplace(key.toStdString(), value.toStdString());
    const Reply reply = test::toReply(client->Post("/oauth/token", params));
    EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(OAuthTokenTest, RefreshGrantReplacesTheCredential)
{
    const Reply first = post(passwordForm());
    // Stops here on failure, because the rest depends on both tokens of this first pair.
    ASSERT_EQ(first.status, 200);
    const QString oldAccess = first.json.value("access_token").toString();
    const QString oldRefresh = first.json.value("refresh_token").toString();

    const Reply refreshed = post(refreshForm(oldRefresh));
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const QString newAccess = refreshed.json.value("access_token").toString();
    EXPECT_NE(newAccess, oldAccess);
    EXPECT_NE(refreshed.json.value("refresh_token").toString(), oldRefresh);
    EXPECT_EQ(refreshed.json.value("login").toString(), devService().demoLogin());
    EXPECT_EQ(refreshed.json.value("email").toString(), devService().demoEmail());
    EXPECT_EQ(refreshed.json.value("token_type").toString(), "bearer");

    // Until the new token is used, a client that missed the answer may refresh again.
    EXPECT_EQ(getMe(oldAccess).status, 200);
    // This call changes state and must come after the check of the old token above: the same old
    // token gets 200 before it and 401 after it.
    EXPECT_EQ(getMe(newAccess).status, 200);
    // Its first use retires the old pair.
    EXPECT_EQ(getMe(oldAccess).status, 401);
    // A retired refresh token is a bad form value and gets 400 from the token endpoint, while the
    // retired access token gets 401 from the bearer check.
    const Reply stale = post(refreshForm(oldRefresh));
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(stale.json.value("error").toString(), "invalid_grant");
}

TEST_F(OAuthTokenTest, BearerCheckRefusesMissingUnknownAndExpiredTokens)
{
    const Reply missing = getMe(QString());
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json.value("error").toString(), "invalid_token");
    EXPECT_TRUE(missing.json.contains("error_description"));

    EXPECT_EQ(getMe(QStringLiteral("not-a-token")).status, 401);

    const AccessGrant grant = devService().signIn();
    // The 200 before the expiry shows that the later 401 is caused by expireAccessTokens() and not
    // by a token that never worked.
    EXPECT_EQ(getMe(grant.accessToken).status, 200);
    devService().state().expireAccessTokens();
    const Reply expired = getMe(grant.accessToken);
    EXPECT_EQ(expired.status, 401);
    // The description is compared in full because the status alone would not tell an expired token
    // from an unknown one.
    EXPECT_EQ(expired.json.value("error_description").toString(), "The access token expired");

    // An expired access token can still be refreshed.
    EXPECT_EQ(post(refreshForm(grant.refreshToken)).status, 200);
}

TEST_F(OAuthTokenTest, DeviceRestrictionRefusesUnknownDevicesWith401)
{
    const QString token = devService().signIn().accessToken;
    // An empty string leaves its header out instead of sending it empty, so the table can tell a
    // missing header from a wrong value.
    const auto deviceHeaders = [](const char *digest, const char *uuid) {
        httplib::Headers headers;
        if (*digest)
            headers.emplace("X-DEVICE-DIGEST", digest);
        if (*uuid)
            headers.emplace("X-DEVICE-UUID", uuid);
        return headers;
    };
    // Without the restriction no device headers are needed.
    EXPECT_EQ(getMe(token).status, 200);

    devService().setDeviceRestriction(true);
    // Has to run before the devices are added. With none registered even a complete pair is
    // unknown; once u1 is added, the same pair gets a different error in the table.
    EXPECT_EQ(getMe(token, deviceHeaders("d1", "u1")).json.value("error").toString(), "no_device_has_been_registered");
    // The last argument decides whether the device is permitted: d1/u1 is known but refused in the
    // table, d2/u2 gets 200.
    devService().addDevice("u1", "d1", false);
    devService().addDevice("u2", "d2", true);

    // The error tells which half of the pair failed. With d9/u2 the uuid is known and the digest
    // is wrong, with d2/u9 it is the other way round, and with d9/u9 neither is known. A null
    // error marks the accepted row.
    const struct
    {
        const char *digest;
        const char *uuid;
        int status;
        const char *error;
    } cases[] = {
        {"", "u2", 401, "request_header_has_no_digest"},
        {"d2", "", 401, "request_header_has_no_uuid"},
        {"d9", "u9", 401, "no_device_has_been_registered"},
        {"d9", "u2", 401, "device_exists_but_digest_wrong"},
        {"d2", "u9", 401, "device_exists_but_uuid_wrong"},
        {"d1", "u1", 401, "this_device_does_not_be_permitted_by_admin"},
        {"d2", "u2", 200, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.digest) + "/" + c.uuid);
        const Reply reply = getMe(token, deviceHeaders(c.digest, c.uuid));
        EXPECT_EQ(reply.status, c.status);
        if (c.error) {
            EXPECT_EQ(reply.json.value("error").toString(), c.error);
            EXPECT_TRUE(reply.json.contains("error_description"));
        }
    }
}

// One row of the table below: setup prepares the freshly started service, then changes are applied
// to the accepted password form.
struct RefusalCase
{
    const char *name;
    // May be empty and must be tested before the call, since calling an empty std::function
    // throws.
    std::function<void(ScopedDevService &)> setup;
    QMap<QString, QString> changes; // form fields to set; an empty value removes the field
    int status;
    // Null when the request is expected to succeed and to return a token.
    const char *error;
};

TEST_F(OAuthTokenTest, RefusalsCarryTheirCodeAndStatus)
{
    const auto totp = [](ScopedDevService &s) { s.setOnetimeToken("totp", "654321"); };
    const auto hotp = [](ScopedDevService &s) { s.setOnetimeToken("hotp", "111222"); };
    // The address alone now matches two users, so signing in with it is refused. Adding
    // enterprise_account "demo" settles which one is meant, as the last row shows.
    const auto overlapped = [](ScopedDevService &s) {
        // A second user in another enterprise with the demo user's e-mail address.
        s.state().merge(QJsonObject{
            {"enterprises", QJsonArray{QJsonObject{{"id", 2}, {"account", "other"}}}},
            {"users", QJsonArray{QJsonObject{{"id", 2}, {"account_id", 2}, {"login", "other-demo"},
                                             {"password", s.demoPassword()}, {"email", s.demoEmail()}}}},
        });
    };
    // Rows write "@email" instead of the address because the table is built before their service
    // is started; the loop replaces it with the address of the service then running.
    const auto email = [](ScopedDevService &s) { return s.demoEmail(); };

    const std::vector<RefusalCase> cases = {
        {"unknown client", {}, {{"client_id", "nobody"}}, 401, "invalid_client"},
        {"wrong client secret", {}, {{"client_secret", "wrong"}}, 401, "invalid_client"},
        {"no client secret", {}, {{"client_secret", ""}}, 401, "invalid_client"},
        {"no grant type", {}, {{"grant_type", ""}}, 400, "invalid_request"},
        {"unknown grant type", {}, {{"grant_type", "client_credentials"}}, 400, "unsupported_grant_type"},
        {"wrong password", {}, {{"password", "wrong"}}, 400, "invalid_resource_owner"},
        {"no password", {}, {{"password", ""}}, 400, "invalid_resource_owner"},
        {"unknown user", {}, {{"username", "nobody"}}, 400, "invalid_resource_owner"},
        {"foreign enterprise", {}, {{"enterprise_account", "elsewhere"}}, 400, "invalid_resource_owner"},
        {"time-based token missing", totp, {}, 400, "require_totp_onetime_token"},
        {"counter-based token missing", hotp, {}, 400, "require_hotp_onetime_token"},
        {"wrong time-based token", totp, {{"onetime_token", "000000"}}, 400, "invalid_onetime_token"},
        {"wrong counter-based token", hotp, {{"onetime_token", "000000"}}, 400, "invalid_onetime_token"},
        {"two-step set-up pending",
         [](ScopedDevService &s) {
             // Sets the flag in the stored user, so the correct password is still answered with a
             // refusal.
             s.state().updateUser(s.demoLogin(), [](QJsonObject &u) { u["require_set_onetime_password"] = true; });
         },
         {}, 400, "require_set_onetime_password"},
        {"shared e-mail address", overlapped, {{"username", "@email"}}, 400, "cannot_login_with_overlapped_email"},
        {"refresh without token", {}, {{"grant_type", "refresh_token"}}, 400, "invalid_request"},
        {"unknown refresh token", {}, {{"grant_type", "refresh_token"}, {"refresh_token", "nope"}}, 400, "invalid_grant"},
        // Accepted cases of the same switches.
        {"right time-based token", totp, {{"onetime_token", "654321"}}, 200, nullptr},
        {"right counter-based token", hotp, {{"onetime_token", "111222"}}, 200, nullptr},
        {"sign-in by e-mail address", {}, {{"username", "@email"}}, 200, nullptr},
        {"shared e-mail address with enterprise", overlapped,
         {{"username", "@email"}, {"enterprise_account", "demo"}}, 200, nullptr},
    };

    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already called SetUp() and will call TearDown() after the body, so this order
        // keeps the two paired. Without the restart, a one-time token or second user from one row
        // would still be there in the next.
        TearDown();
        SetUp();
        if (c.setup)
            c.setup(devService());
        // Built after the restart and the setup, so that the credentials are those of the current
        // service.
        QMap<QString, QString> form = passwordForm();
        for (auto [key, value] : c.changes.asKeyValueRange()) {
            // For "no client secret" the field is removed and five remain. The empty scope is not
            // affected, because only the fields named in the row are looked at.
            if (value.isEmpty())
                form.remove(key);
            else
                form.insert(key, value == "@email" ? email(devService()) : value);
        }

        const Reply reply = post(form);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.error) {
            EXPECT_EQ(reply.json.value("error").toString(), c.error) << reply.body;
            EXPECT_TRUE(reply.json.value("error_description").isString()) << reply.body;
            // A refusal must not hand out a token next to its error.
            EXPECT_FALSE(reply.json.contains("access_token"));
        } else {
            EXPECT_FALSE(reply.json.value("access_token").toString().isEmpty()) << reply.body;
        }
    }
}

// Setting the one-time token does not count as issuing one: the count is 0 after it and becomes 1
// through the refused sign-in, so the request has to stay between the two readings.
TEST_F(OAuthTokenTest, CounterBasedAccountIsSentATokenWhenItAsksWithoutOne)
{
    devService().setOnetimeToken("hotp", "111222");
    EXPECT_EQ(devService().state().onetimeTokensIssued(devService().demoLogin()), 0);
    EXPECT_EQ(post(passwordForm()).json.value("error").toString(), "require_hotp_onetime_token");
    EXPECT_EQ(devService().state().onetimeTokensIssued(devService().demoLogin()), 1);
}

} // namespace
