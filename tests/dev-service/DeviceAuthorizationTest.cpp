#include "DevServiceFixture.h"
#include "DeviceEndpoints.h"
#include "TokenClient.h"

#include <gtest/gtest.h>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::Reply;
using ferrow::dev::test::toReply;

namespace {

// The one-time device-authorization URL and the page it opens.
class DeviceAuthorizationTest : public DevServiceFixture
{
protected:
    Reply authURL(const char *digest = "d1", const char *uuid = "u1")
    {
        httplib::Headers headers{{"Authorization", "Bearer " + devService().signIn().accessToken.toStdString()},
                                 {"X-DEVICE-DIGEST", digest},
                                 {"X-DEVICE-UUID", uuid}};
        return toReply(makeClient(devService().apiBaseUrl())->Get("/users/devices/auth_url", headers));
    }

    Reply post(const char *path, const char *body)
    {
        return toReply(makeClient(devService().apiBaseUrl())->Post(path, body, "application/json"));
    }

    Reply open(const QString &url)
    {
        const QString path = url.mid(devService().webBaseUrl().size());
        return toReply(makeClient(devService().webBaseUrl())->Get(path.toStdString()));
    }
};

TEST_F(DeviceAuthorizationTest, OnlyARestrictingEnterpriseHandsOutURLs)
{
    EXPECT_EQ(authURL().json.value("error").toString(), "not_set_device_restriction");

    // Switched on by the dev route (the start flag does the same).
    EXPECT_EQ(post("/dev/devices/restriction", R"({"enabled":"yes"})").status, 400);
    EXPECT_EQ(post("/dev/devices/restriction", R"({"enabled":true,"account":"nobody"})").status, 404);
    EXPECT_EQ(post("/dev/devices/restriction", R"({"enabled":true})").status, 200);
    const Reply none = authURL();
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.json.value("error").toString(), "no_device_has_been_registered");

    devService().addDevice("u1", "d1", false);
    EXPECT_EQ(authURL().json.value("error").toString(), "this_device_does_not_be_permitted_by_admin");
    EXPECT_EQ(authURL("d1", "").json.value("error").toString(), "request_header_has_no_uuid");

    EXPECT_EQ(post("/dev/devices/restriction", R"({"enabled":false})").status, 200);
    EXPECT_EQ(authURL().json.value("error").toString(), "not_set_device_restriction");
}

TEST_F(DeviceAuthorizationTest, TheAuthorizationPageTakesEachTokenOnce)
{
    ASSERT_TRUE(DeviceEndpoints::setDeviceRestriction(devService().state(), true));
    devService().addDevice("u1", "d1", true);
    const Reply first = authURL();
    ASSERT_EQ(first.status, 200);
    const QString url = first.json.value("url").toString();
    ASSERT_TRUE(url.startsWith(devService().webBaseUrl() + "/devices/authorize/")) << url.toStdString();
    const QString token = url.section('/', -1);
    EXPECT_TRUE(DeviceEndpoints::authorizationTokenIssued(devService().state(), token));
    // Each answer is a new URL.
    EXPECT_NE(authURL().json.value("url").toString(), url);

    const Reply accepted = open(url);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_NE(accepted.body.find("authorized"), std::string::npos);
    EXPECT_TRUE(DeviceEndpoints::authorizationTokenUsed(devService().state(), token));
    EXPECT_EQ(open(url).status, 404);
    EXPECT_EQ(open(devService().webBaseUrl() + "/devices/authorize/made-up").status, 404);
}

} // namespace
