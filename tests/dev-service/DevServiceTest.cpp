#include "DevServiceFixture.h"
#include "TestSupport.h"
#include "TokenClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

using namespace ferrow::dev;
using ferrow::dev::test::makeClient;
using ferrow::dev::test::Reply;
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

// A new folder named `name` in `parent`; its identifier.
QString makeFolder(httplib::Client &client, const httplib::Headers &headers, const QString &parent, const QString &name)
{
    const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                       {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}})
                                 .toJson()
                                 .toStdString();
    const Reply created = toReply(client.Post("/folders", headers, body, "application/json"));
    EXPECT_EQ(created.status, 201) << created.body;
    return created.json.value(QStringLiteral("id")).toVariant().toString();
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

TEST_F(DevServiceTest, ListensOnLoopbackAddressesOnly)
{
    // The process's listening sockets on the service's port, by local address.
    std::set<std::string> listening;
    DIR *dir = opendir("/proc/self/fd");
    ASSERT_TRUE(dir);
    while (const dirent *entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0)
            continue; // a connection, not a listener
        char host[NI_MAXHOST] = {};
        char port[NI_MAXSERV] = {};
        if (getnameinfo(reinterpret_cast<sockaddr *>(&local), localLength, host, sizeof(host), port,
                        sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV) == 0
            && std::atoi(port) == devService().port()) {
            listening.insert(host);
        }
    }
    closedir(dir);
    EXPECT_EQ(listening, (std::set<std::string>{"127.0.0.1", "::1"}));
}

// Folders list their children from an index; every change of a child's folder or name shows in
// the next listing.
TEST_F(DevServiceTest, AFoldersChildrenFollowCreationRenameMoveAndTrash)
{
    const auto client = makeClient(devService().ipv4BaseUrl());
    const httplib::Headers headers{{"Authorization", devService().bearerHeader().toStdString()}};
    const auto names = [&](const QString &folder) {
        QStringList listed;
        const Reply page = toReply(client->Get(QStringLiteral("/folders/%1/children?offset=0&limit=1000").arg(folder).toStdString(), headers));
        for (const QJsonValue &entry : page.json.value(QStringLiteral("entries")).toArray())
            listed << entry[QStringLiteral("name")].toString();
        return listed;
    };
    const auto made = [&](const QString &parent, const char *name) { return makeFolder(*client, headers, parent, QLatin1String(name)); };
    const QString top = made(QStringLiteral("0"), "Index");
    const QString b = made(top, "b");
    const QString a = made(top, "a");
    const QString inner = made(top, "c");
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    EXPECT_EQ(toReply(client->Patch(("/folders/" + a).toStdString(), headers, R"({"name":"d"})", "application/json")).status, 200);
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));

    const std::string into = QJsonDocument(QJsonObject{{QStringLiteral("parent_id"), inner}}).toJson().toStdString();
    EXPECT_EQ(toReply(client->Put(("/folders/" + b + "/parent").toStdString(), headers, into, "application/json")).status, 200);
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("c"), QStringLiteral("d")}));
    EXPECT_EQ(names(inner), QStringList{QStringLiteral("b")});

    EXPECT_EQ(toReply(client->Delete(("/folders/" + a).toStdString(), headers)).status, 204);
    EXPECT_EQ(names(top), QStringList{QStringLiteral("c")});
    // A name taken again after the change is the new child's, not the one that went.
    EXPECT_FALSE(made(top, "d").isEmpty());
}

// A page of children is JSON whatever the names hold, with the fields an item's own route gives.
TEST_F(DevServiceTest, APageOfChildrenCarriesEveryNameAndTheItemsFields)
{
    const auto client = makeClient(devService().ipv4BaseUrl());
    const httplib::Headers headers{{"Authorization", devService().bearerHeader().toStdString()}};
    const QString top = makeFolder(*client, headers, QStringLiteral("0"), QStringLiteral("Names"));
    const QStringList odd{QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"), QStringLiteral("\u00dcber \u65e5\u672c \U0001F600")};
    for (const QString &name : odd)
        makeFolder(*client, headers, top, name);
    const Reply page = toReply(client->Get(QStringLiteral("/folders/%1/children?offset=0&limit=10").arg(top).toStdString(), headers));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.json.value(QStringLiteral("total_count")).toInteger(), odd.size());
    QStringList listed;
    for (const QJsonValue &entry : page.json.value(QStringLiteral("entries")).toArray())
        listed << entry[QStringLiteral("name")].toString();
    QStringList expected = odd;
    expected.sort();
    listed.sort();
    EXPECT_EQ(listed, expected);

    // Files and folders of the demo project, each as its own route has it.
    const Reply demo = toReply(client->Get("/folders/200/children?offset=0&limit=1000", headers));
    ASSERT_EQ(demo.status, 200) << demo.body;
    const QJsonArray entries = demo.json.value(QStringLiteral("entries")).toArray();
    ASSERT_FALSE(entries.isEmpty());
    bool sawFile = false;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const bool folder = entry.value(QStringLiteral("type")).toString() == QLatin1String("folder");
        sawFile = sawFile || !folder;
        const Reply own = toReply(client->Get(QStringLiteral("/%1/%2").arg(folder ? QStringLiteral("folders") : QStringLiteral("files"),
                                                                           entry.value(QStringLiteral("id")).toString())
                                                  .toStdString(),
                                              headers));
        ASSERT_EQ(own.status, 200) << own.body;
        for (const char *key : {"id", "name", "type", "modified_at"})
            EXPECT_EQ(entry.value(QLatin1String(key)), own.json.value(QLatin1String(key))) << key;
        EXPECT_EQ(entry.contains(QStringLiteral("size")), !folder);
        if (!folder) {
            EXPECT_EQ(entry.value(QStringLiteral("size")).toInteger(), own.json.value(QStringLiteral("size")).toInteger());
        }
    }
    EXPECT_TRUE(sawFile);
}

// A service that cannot listen says which of its listeners could not, and on which port.
TEST(DevServiceStartTest, AListenerThatCannotListenIsNamedWithItsPort)
{
    ScopedDevService running;
    DevService other;
    const quint16 taken = running.service().port();
    other.setPushPort(taken);
    QString error;
    EXPECT_FALSE(other.start(0, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("the push service: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::number(taken))) << error.toStdString();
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

// The items are the demo's again after a restart, but no identifier an earlier run gave is given
// again: clients keep what they learnt by it (a file's mode, its cached contents).
TEST(DevServiceStateTest, NoIdentifierIsGivenTwiceAcrossRestartsWithTheSameDataFolder)
{
    const QString dir = ferrow::test::scratchDir(QStringLiteral("dev-service-sequences"));
    const auto made = [&](ScopedDevService &running, const char *name) {
        const auto client = makeClient(running.apiBaseUrl());
        const auto token = test::postTokenForm(*client, {
            {"grant_type", "password"}, {"username", running.demoLogin()}, {"password", running.demoPassword()},
            {"client_id", running.clientId()}, {"client_secret", running.clientSecret()}});
        const httplib::Headers headers{{"Authorization", "Bearer " + token.json.value("access_token").toString().toStdString()}};
        return makeFolder(*client, headers, QStringLiteral("0"), QLatin1String(name)).toLongLong();
    };
    qint64 first = 0;
    {
        ScopedDevService running({true, dir, {}});
        first = made(running, "Before");
    }
    ScopedDevService again({true, dir, {}});
    EXPECT_GT(first, 0);
    EXPECT_GT(made(again, "After"), first);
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
    program.setProgram(QStringLiteral(FERROW_DEV_SERVICE_PROGRAM));
    program.setArguments({"--demo", "--port", "0", "--quiet"});
    program.start();
    ASSERT_TRUE(program.waitForStarted(ferrow::test::scaledMs(30000)));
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
    ASSERT_TRUE(program.waitForFinished(ferrow::test::scaledMs(30000)));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

namespace {

TEST(RequestLogTest, CapacityKeepsTheNewestRequests)
{
    RequestLog log;
    for (const char *path : {"/a", "/b", "/c"})
        log.append(LoggedRequest{.method = "GET", .path = path});
    log.setCapacity(2);
    log.append(LoggedRequest{.method = "POST", .path = "/d"});

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/c");
    EXPECT_EQ(entries[1].sequence, 4u);
    EXPECT_FALSE(log.find("GET", "/a"));
    EXPECT_EQ(log.count("", "/[cd]"), 2);
    EXPECT_EQ(log.count("POST", "/[cd]"), 1);
}

} // namespace

TEST(TransferPacerTest, RatesReadAsBytesPerSecond)
{
    const std::pair<const char *, qint64> cases[] = {
        {"0", 0}, {"1048576", 1048576}, {"500K", 512000}, {"2M", 2097152}, {"1g", 1073741824},
        {"", -1}, {"-5", -1}, {"2MB", -1}, {"fast", -1},
    };
    for (const auto &[text, rate] : cases)
        EXPECT_EQ(TransferPacer::parseRate(QString::fromLatin1(text)), rate) << text;
    // A pacer without a rate never waits.
    TransferPacer unlimited(0, [](std::chrono::milliseconds) {
        ADD_FAILURE() << "waited";
        return true;
    });
    EXPECT_TRUE(unlimited.pace(1 << 30));
    // One with a rate waits for as long as the bytes are ahead of it.
    std::chrono::milliseconds waited{0};
    TransferPacer paced(1000, [&](std::chrono::milliseconds duration) {
        waited += duration;
        return true;
    });
    paced.pace(2000);
    EXPECT_GT(waited.count(), 1500);
}
