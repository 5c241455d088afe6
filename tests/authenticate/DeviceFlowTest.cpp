/*
 * Runs device registration, administrator approval and the device check against a local service,
 * through the SDK client. Every test starts with the device restriction on and a grant for the
 * demo login already in the client. A typical path is registerDevice(), then
 * setDeviceSecretWithDigest() with the digest from the reply, then fetchEnterprise() as the probe:
 * its body or refusal code tells how the service judges the device headers. Replies arrive by
 * callback, and wait() turns them into an Answer that a test can check in line.
 */
#include "quorvane/DeviceAuthorizationError.h"
#include "quorvane/DeviceRegistrationInfo.h"

#include "DeviceEndpoints.h"
#include "DevServiceFixture.h"

#include "FerrowError.h"
#include "KVTRestClient.h"
#include "KVTUserDeviceRequestParameter.h"

#include "SignInTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ferrow;
using ferrow::dev::DeviceEndpoints;
using ferrow::test::waitUntil;

namespace {

// The outcome of one request. Both members are empty while it is under way, and the callback that
// runs fills one of them.
struct Answer
{
    // Optional around the JSON value, so that a reply whose body is JSON null still counts as
    // done.
    std::optional<QJsonValue> body;
    std::optional<Error> error;
    bool done() const { return body || error; }
};

// The device flow of the local service, driven through the SDK client as the programs drive it.
class DeviceFlowTest : public ferrow::dev::DevServiceFixture
{
protected:
    // The restriction has to be on before a test probes the service: with it off, as in
    // EveryRefusalCodeOnDemand, a client without a registered device gets its answer and there is
    // no refusal to look at.
    void SetUp() override
    {
        DevServiceFixture::SetUp();
        devService().setDeviceRestriction(true);
        m_client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), devService().host(),
                                                        devService().clientId(), devService().clientSecret()));
        useGrant(devService().demoLogin());
    }
    // Undoes SetUp() in reverse, so the client logs out before the base fixture is torn down.
    void TearDown() override
    {
        m_client.logout();
        DevServiceFixture::TearDown();
    }

    // Takes a grant from the service object and hands it to the client, in place of the client's
    // own sign-in call. A second call with another login makes the same client act for that user,
    // which the shared UUID test relies on.
    void useGrant(const QString &login)
    {
        const auto grant = devService().signIn(login);
        m_client.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                       grant.expiresAt, login));
    }

    // Turns a callback request into a plain return value. The caller passes a function that starts
    // the request with the two callbacks given to it. If no callback comes in time, the
    // expectation fails but the test goes on with an Answer that has neither body nor error, so
    // callers assert on what they need.
    Answer wait(const std::function<void(kvt::KVTRestClient::Success, kvt::KVTRestClient::Failure)> &request)
    {
        // Shared with both callbacks, because one that comes after the wait has given up must
        // still find a live Answer to write to.
        auto answer = std::make_shared<Answer>();
        request([answer](const QJsonValue &body) { answer->body = body; },
                [answer](const Error &error) { answer->error = error; });
        EXPECT_TRUE(waitUntil([answer] { return answer->done(); }));
        return *answer;
    }

    // Only the UUID is chosen by the test; the other fields are read from the machine. The digest
    // in the reply is not given to the client here, so a test must do that itself before the
    // device counts as known.
    Answer registerDevice(const QString &uuid)
    {
        const DeviceRegistrationInfo info = DeviceRegistrationInfo::current(uuid);
        const kvt::KVTUserDeviceRequestParameter parameter(info.detail, info.uuid, info.os, info.version,
                                                           info.deviceDescription);
        return wait([&](auto success, auto failure) { m_client.postUserDeviceWithParameter(parameter, success, failure); });
    }

    Answer fetchEnterprise()
    {
        return wait([this](auto success, auto failure) { m_client.currentEnterpriseWithSuccess(success, failure); });
    }

    // Gives an empty string both for a success and for an error without a service code, so a
    // comparison with an expected code fails in either case.
    static QString codeOf(const Answer &answer)
    {
        return answer.error ? kvt::ferrowErrorCode(*answer.error).value_or(QString()) : QString();
    }

    test::ScopedMemoryKeychain m_keychain; // before the client, which logs out when destroyed
    kvt::KVTRestClient m_client;
};

// Follows one device through the states none, registered and permitted, probing with the same
// request at each stage.
TEST_F(DeviceFlowTest, RegisteredDeviceWaitsForTheAdministrator)
{
    const QString login = devService().demoLogin();
    EXPECT_EQ(DeviceEndpoints::deviceState(devService().state(), login), QStringLiteral("none"));
    // No secret has been set yet, so the request goes out without a digest and that is the first
    // thing refused.
    EXPECT_EQ(codeOf(fetchEnterprise()), QStringLiteral("request_header_has_no_digest"));

    const Answer registration = registerDevice(QStringLiteral("DEVICE-1"));
    ASSERT_TRUE(registration.body.has_value()) << registration.error->debugDescription().toStdString();
    const QJsonObject record = registration.body->toObject();
    EXPECT_FALSE(record.value(QStringLiteral("digest")).toString().isEmpty());
    EXPECT_EQ(record.value(QStringLiteral("uuid")).toString(), QStringLiteral("DEVICE-1"));
    EXPECT_TRUE(record.value(QStringLiteral("user_id")).isDouble());
    // The missing key is what marks a registration as still pending; the next test sees it filled
    // at once.
    EXPECT_FALSE(record.contains(QStringLiteral("permitted_at")));
    EXPECT_EQ(DeviceEndpoints::deviceState(devService().state(), login), QStringLiteral("registered"));
    // Looks at what the client really sent, taken from the request log, since the reply need not
    // repeat all five fields.
    const auto stored = devService().log().last(QStringLiteral("POST"), "/users/devices")->json();
    for (const char *key : {"detail", "description", "os", "uuid", "version"})
        EXPECT_FALSE(stored.value(QLatin1String(key)).toString().isEmpty()) << key;

    const QString digest = record.value(QStringLiteral("digest")).toString();
    // From here on requests carry this digest and UUID, which moves the refusal from a missing
    // digest to a missing permission.
    m_client.setDeviceSecretWithDigest(digest, QStringLiteral("DEVICE-1"));
    const Answer waiting = fetchEnterprise();
    EXPECT_EQ(codeOf(waiting), QStringLiteral("this_device_does_not_be_permitted_by_admin"));
    EXPECT_TRUE(waiting.error && kvt::isDeviceAuthorizationError(*waiting.error));

    // Approval changes only the service's state. The client keeps the same digest, and its next
    // request passes.
    ASSERT_TRUE(DeviceEndpoints::permit(devService().state(), login));
    EXPECT_EQ(DeviceEndpoints::deviceState(devService().state(), login), QStringLiteral("permitted"));
    EXPECT_TRUE(fetchEnterprise().body.has_value());

    // Wrong headers of a registered device.
    m_client.setDeviceSecretWithDigest(QStringLiteral("wrong"), QStringLiteral("DEVICE-1"));
    // The two codes tell which half is wrong: a known UUID with a false digest here, the true
    // digest with an unknown UUID below.
    EXPECT_EQ(codeOf(fetchEnterprise()), QStringLiteral("device_exists_but_digest_wrong"));
    m_client.setDeviceSecretWithDigest(digest, QStringLiteral("DEVICE-2"));
    EXPECT_EQ(codeOf(fetchEnterprise()), QStringLiteral("device_exists_but_uuid_wrong"));
}

TEST_F(DeviceFlowTest, WithoutApprovalTheRegistrationIsPermittedAtOnce)
{
    // The switch as scripts flip it, over HTTP.
    const Answer flipped = wait([this](auto success, auto failure) {
        m_client.post(QStringLiteral("/dev/devices/approval"), QJsonObject{{"required", false}}, success, failure);
    });
    ASSERT_TRUE(flipped.body.has_value());
    EXPECT_FALSE(DeviceEndpoints::approvalRequired(devService().state()));

    const Answer registration = registerDevice(QStringLiteral("DEVICE-9"));
    ASSERT_TRUE(registration.body.has_value());
    const QJsonValue permittedAt = registration.body->toObject().value(QStringLiteral("permitted_at"));
    ASSERT_TRUE(permittedAt.isDouble());
    // Seconds since 2001-01-01 UTC: a time of today.
    const QDateTime when = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(qint64(permittedAt.toDouble() * 1000));
    // Ten minutes of slack either way. A value counted from 1970 would land about 31 years ahead
    // and fail.
    EXPECT_LT(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())), 600);

    m_client.setDeviceSecretWithDigest(registration.body->toObject().value(QStringLiteral("digest")).toString(),
                                       QStringLiteral("DEVICE-9"));
    EXPECT_TRUE(fetchEnterprise().body.has_value());
}

TEST_F(DeviceFlowTest, SameUuidOfAnotherUserOfTheEnterpriseIsRefused)
{
    ASSERT_TRUE(registerDevice(QStringLiteral("SHARED")).body.has_value());
    // Adds a second user, ken, under account 1, so that two users of one enterprise can claim the
    // same UUID.
    devService().state().merge(QJsonObject{
        {"users", QJsonArray{QJsonObject{{"id", 77}, {"account_id", 1}, {"login", "ken"}, {"password", "ken-pw"},
                                         {"email", "ken@example.com"}, {"name", "Ken"}}}}});
    useGrant(QStringLiteral("ken"));
    const Answer clash = registerDevice(QStringLiteral("SHARED"));
    EXPECT_EQ(codeOf(clash), QStringLiteral("same_uuid_exists_in_enterprise"));
    // The refused attempt must leave nothing behind for ken.
    EXPECT_EQ(DeviceEndpoints::deviceState(devService().state(), QStringLiteral("ken")), QStringLiteral("none"));

    // Registering again for oneself gives a new digest in place of the old one.
    useGrant(devService().demoLogin());
    EXPECT_TRUE(registerDevice(QStringLiteral("SHARED")).body.has_value());
    int devices = 0;
    for (const QJsonValue &device : devService().state().value(QStringLiteral("devices")).toArray())
        devices += device.toObject().value(QStringLiteral("uuid")).toString() == QLatin1String("SHARED") ? 1 : 0;
    // One record after two successful registrations by the demo user shows that the second
    // replaced the first and was not appended.
    EXPECT_EQ(devices, 1);
}

// With the restriction off, the refusal ordered for each case is the only reason a fetch can fail.
// Each round orders one refusal, fetches once to use it up, and fetches again to see the service
// answer normally.
TEST_F(DeviceFlowTest, EveryRefusalCodeOnDemand)
{
    devService().setDeviceRestriction(false);
    const struct
    {
        const char *code;
        DeviceAuthorizationError::Case expected;
        // False only for not_set_device_restriction: that code has its own enum case, yet
        // isDeviceAuthorizationError() must not count it as a refusal of the device.
        bool deviceAuthorizationError;
    } cases[] = {
        {"device_exists_but_digest_wrong", DeviceAuthorizationError::deviceExistsButDigestWrong, true},
        {"no_device_has_been_registered", DeviceAuthorizationError::noDeviceHasBeenRegistered, true},
        {"request_header_has_no_digest", DeviceAuthorizationError::requestHeaderHasNoDigest, true},
        {"this_device_does_not_be_permitted_by_admin", DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin, true},
        {"request_header_has_no_uuid", DeviceAuthorizationError::requestHeaderHasNoUuid, true},
        {"device_exists_but_uuid_wrong", DeviceAuthorizationError::deviceExistsButUuidWrong, true},
        {"not_set_device_restriction", DeviceAuthorizationError::notSetQuorvane, false},
    };
    for (const auto &c : cases) {
        const QString code = QString::fromLatin1(c.code);
        if (code == QLatin1String("not_set_device_restriction")) {
            // Also over HTTP, as scripts ask for it.
            ASSERT_TRUE(wait([this, &code](auto success, auto failure) {
                            m_client.post(QStringLiteral("/dev/devices/refuse"),
                                          QJsonObject{{"code", code}, {"path", "/enterprises/current"}, {"times", 1}},
                                          success, failure);
                        }).body.has_value());
        } else {
            // The same order given directly to the service object: one refusal, for GET on this
            // path only.
            DeviceEndpoints::refuse(devService().service(), code, QStringLiteral("GET"),
                                    QStringLiteral("/enterprises/current"), 1);
        }
        const Answer refused = fetchEnterprise();
        ASSERT_TRUE(refused.error.has_value()) << c.code;
        EXPECT_EQ(refused.error->code(), 401) << c.code;
        EXPECT_EQ(codeOf(refused), code);
        EXPECT_EQ(kvt::isDeviceAuthorizationError(*refused.error), c.deviceAuthorizationError) << c.code;
        EXPECT_EQ(DeviceAuthorizationError(codeOf(refused)).value(), c.expected) << c.code;
        EXPECT_TRUE(fetchEnterprise().body.has_value()) << c.code; // one refusal only
    }
}

} // namespace
