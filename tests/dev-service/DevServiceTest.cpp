#include "DevServiceFixture.h"
#include "TestSupport.h"
#include "TokenClient.h"

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::toReply;

namespace {

// Numeric addresses a host name resolves to.
std::vector<std::string> resolve(const char *name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return addresses;
    for (addrinfo *it = found; it; it = it->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(it->ai_addr, it->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}

bool connects(const sockaddr *address, socklen_t length)
{
    const int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, address, length) == 0;
    ::close(fd);
    return connected;
}

class DevServiceTest : public DevServiceFixture
{
};

TEST_F(DevServiceTest, ListensOnBothLoopbackAddressesOnOnePort)
{
    ASSERT_TRUE(devService().service().listensOnIpv6());
    for (const QString &base : {devService().ipv4BaseUrl(), devService().ipv6BaseUrl()}) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_EQ(toReply(makeClient(base)->Get("/dev/health")).status, 200);
    }
    const auto logged = devService().log().findAll("GET", "/dev/health");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(logged[1].remoteAddress, "::1");
}

TEST_F(DevServiceTest, ApiHostNameResolvesToLoopbackAndReachesTheService)
{
    const auto addresses = resolve("api.localhost");
    ASSERT_FALSE(addresses.empty()) << "api.localhost does not resolve: is myhostname in /etc/nsswitch.conf?";
    for (const std::string &address : addresses)
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;

    for (const QString &base : {devService().apiBaseUrl(), devService().webBaseUrl()}) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_EQ(toReply(makeClient(base)->Get("/dev/health")).status, 200);
    }
    EXPECT_TRUE(devService().apiBaseUrl().startsWith("http://api.localhost:"));
    EXPECT_EQ(devService().host(), QStringLiteral("localhost:%1").arg(devService().port()));
}

TEST_F(DevServiceTest, OtherAddressesOfTheMachineAreNotServed)
{
    ifaddrs *interfaces = nullptr;
    ASSERT_EQ(getifaddrs(&interfaces), 0);
    int tried = 0;
    for (ifaddrs *it = interfaces; it; it = it->ifa_next) {
        if (!it->ifa_addr || (it->ifa_addr->sa_family != AF_INET && it->ifa_addr->sa_family != AF_INET6))
            continue;
        sockaddr_storage address{};
        socklen_t length = 0;
        if (it->ifa_addr->sa_family == AF_INET) {
            auto in = *reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
            if (ntohl(in.sin_addr.s_addr) >> 24 == 127)
                continue;
            in.sin_port = htons(devService().port());
            std::memcpy(&address, &in, sizeof(in));
            length = sizeof(in);
        } else {
            auto in6 = *reinterpret_cast<const sockaddr_in6 *>(it->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
                continue;
            in6.sin6_port = htons(devService().port());
            std::memcpy(&address, &in6, sizeof(in6));
            length = sizeof(in6);
        }
        ++tried;
        EXPECT_FALSE(connects(reinterpret_cast<sockaddr *>(&address), length)) << it->ifa_name;
    }
    freeifaddrs(interfaces);
    if (tried == 0)
        GTEST_SKIP() << "the machine has no address besides loopback";
}

TEST(DevServiceStateTest, GrantsSurviveARestartWithTheSameDataFolder)
{
    const QString dir = ferrow::test::scratchDir(QStringLiteral("dev-service-state"));
    QString accessToken;
    {
        ScopedDevService first({true, dir, {}});
        const auto reply = test::postTokenForm(*makeClient(first.apiBaseUrl()), {
            {"grant_type", "password"}, {"username", first.demoLogin()}, {"password", first.demoPassword()},
            {"client_id", first.clientId()}, {"client_secret", first.clientSecret()}});
        ASSERT_EQ(reply.status, 200);
        accessToken = reply.json.value("access_token").toString();
    }
    QFile stateFile(dir + "/state.json");
    ASSERT_TRUE(stateFile.exists());
    EXPECT_EQ(stateFile.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    ScopedDevService second({true, dir, {}});
    EXPECT_EQ(second.state().checkAccessToken(accessToken).status, DevServiceState::TokenStatus::Valid);
}

TEST(DevServiceStateTest, DataDocumentsMergeAndBadOnesAreRefusedWhole)
{
    const QString dir = ferrow::test::scratchDir(QStringLiteral("dev-service-data"));
    auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(dir + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("a.json", R"({"users":[{"login":"a"}],"oauth":{"access_token_lifetime":60}})");
    write("b.json", R"({"users":[{"login":"b"}],"oauth":{"other":1}})");

    DevServiceState state;
    QString error;
    ASSERT_TRUE(state.load(dir, &error)) << error.toStdString();
    EXPECT_TRUE(state.user("a"));
    EXPECT_TRUE(state.user("b"));
    EXPECT_EQ(state.accessTokenLifetime(), 60);

    write("c.json", R"({"users":[{"login":"c"}],)");
    DevServiceState broken;
    EXPECT_FALSE(broken.load(dir, &error));
    EXPECT_TRUE(error.contains("c.json")) << error.toStdString();
    EXPECT_FALSE(broken.user("a"));
}

TEST(DevServiceProgramTest, PrintsItsPortFirstAndServesTheDemo)
{
    QProcess program;
    program.setProgram(qEnvironmentVariable("FERROW_BINARY_DIR") + "/dev-service/ferrow-dev-service");
    program.setArguments({"--demo", "--port", "0", "--quiet"});
    program.start();
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return program.canReadLine(); }));
    const QString first = QString::fromUtf8(program.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith("listening on ")) << first.toStdString();
    const int port = first.mid(13).toInt();
    ASSERT_GT(port, 0);

    const auto reply = test::postTokenForm(*makeClient(QStringLiteral("http://api.localhost:%1").arg(port)), {
        {"grant_type", "password"}, {"username", "demo"}, {"password", "ferrow-demo"},
        {"client_id", "ferrow-dev-osx"}, {"client_secret", "ferrow-dev-osx-secret"}});
    EXPECT_EQ(reply.status, 200) << reply.body;

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
