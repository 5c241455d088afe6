/*
 * Pins down how push settings are read from JSON and how the form-encoded request to the
 * pusher/auth address is built. The settings test runs a table of JSON texts, each through a fresh
 * settings object. The builder tests share a fixture whose builder fetches credentials through a
 * callback, so assigning the fixture's member changes what the next request carries. No request is
 * sent; its parts are only inspected.
 */
#include "pusher/PusherAuthRequestBuilder.h"

#include "support/PusherHostSettings.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

TEST(PusherHostSettingsTest, ReadsTheHostTableKeys)
{
    // A missing key falls back to a default, and the default port follows TLS: 443 with it, 80
    // when pusher_tls is false. A port in pusher_host wins over both, so localhost:18081 gives
    // 18081. The brackets of an IPv6 address are stripped: [::1]:9000 yields ::1 and 9000.
    const struct
    {
        const char *entry;
        QString host;
        int port;
        bool tls;
    } cases[] = {
        {"{}", PusherHostSettings::StandardHost, 443, true},
        {R"({"pusher_host": "localhost:18081", "pusher_tls": false})", QStringLiteral("localhost"), 18081, false},
        {R"({"pusher_host": "[::1]:9000"})", QStringLiteral("::1"), 9000, true},
        {R"({"pusher_host": "push.example.com"})", QStringLiteral("push.example.com"), 443, true},
        {R"({"pusher_tls": false})", PusherHostSettings::StandardHost, 80, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const PusherHostSettings settings(QJsonDocument::fromJson(c.entry).object());
        EXPECT_EQ(settings.host(), c.host);
        EXPECT_EQ(settings.port(), c.port);
        EXPECT_EQ(settings.useTLS(), c.tls);
    }
}

class PusherAuthRequestBuilderTest : public ::testing::Test
{
protected:
    // The callback reads credentials through this, and credentials is constructed after builder,
    // so it must not be called before the fixture is complete.
    PusherAuthRequestBuilder builder{QUrl(QStringLiteral("https://api.example.com/pusher/auth")),
                                     [this] { return credentials; }};
    PusherAuthRequestBuilder::Credentials credentials{QStringLiteral("Bearer first"), std::nullopt};
};

// Both values are encoded, so that neither can add or change a field of the form.
TEST_F(PusherAuthRequestBuilderTest, EncodesTheFormValues)
{
    // The second case puts the form's own separators into the values: & becomes %26 and = becomes
    // %3D. A literal plus becomes %2B, since a form decoder would read a bare one as a space; é is
    // encoded as its two UTF-8 bytes, %C3%A9.
    const struct
    {
        QString socketID;
        QString channel;
        QByteArray body;
    } cases[] = {
        {QStringLiteral("123.456"), QStringLiteral("private-account-prod-1-demo"),
         "socket_id=123.456&channel_name=private-account-prod-1-demo"},
        {QStringLiteral("1.2&channel_name=x"), QStringLiteral("private-a=b&c d+é"),
         "socket_id=1.2%26channel_name%3Dx&channel_name=private-a%3Db%26c%20d%2B%C3%A9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const auto request = builder.requestFor(c.socketID, c.channel);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.request.url(), QUrl(QStringLiteral("https://api.example.com/pusher/auth")));
        EXPECT_EQ(request.request.rawHeader("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        EXPECT_EQ(request.request.transferTimeout(), 60000);
    }
}

// The credentials are read when a request is built, so a refreshed token is used at once.
TEST_F(PusherAuthRequestBuilderTest, HeadersFollowTheCurrentCredentials)
{
    auto request = builder.requestFor(QStringLiteral("1.1"), QStringLiteral("private-x")).request;
    // The list is compared in order. Without a device secret the two device headers are absent,
    // not empty.
    EXPECT_EQ(request.rawHeaderList(),
              (QList<QByteArray>{"Authorization", "X-KVT-CLIENT", "Content-Type"}));
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer first"));
    EXPECT_EQ(request.rawHeader("X-KVT-CLIENT"), QByteArray("osx"));

    credentials = {QStringLiteral("Bearer second"), kvt::KVTRestClientDeviceSecret(QStringLiteral("digest"), QStringLiteral("uuid"))};
    request = builder.requestFor(QStringLiteral("1.1"), QStringLiteral("private-x")).request;
    EXPECT_EQ(request.rawHeaderList(),
              (QList<QByteArray>{"Authorization", "X-KVT-CLIENT", "X-DEVICE-DIGEST", "X-DEVICE-UUID", "Content-Type"}));
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer second"));
    EXPECT_EQ(request.rawHeader("X-DEVICE-DIGEST"), QByteArray("digest"));
    EXPECT_EQ(request.rawHeader("X-DEVICE-UUID"), QByteArray("uuid"));
}

} // namespace
} // namespace ferrow::test
