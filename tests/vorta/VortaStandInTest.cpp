// The local service's large-file gateway and transfer server: commands, sign-in, the TCP choice,
// resumed legs, endings, suspend and cancel, and what the logs keep.

#include "VortaTestSupport.h"

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>

#include <httplib.h>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using Ending = dev::GatewayService::Ending;

// Builds gateway commands as JSON and posts them over HTTP, so the tests exercise the gateway as a
// client would. The defaults describe a sign-in that works, and a test changes the one member it
// is about.
class StandInTest : public GatewayFixture
{
protected:

    QJsonObject server(const QString &proto = QStringLiteral("UDP"), const QString &altProto = QStringLiteral("TCP"),
                       const QString &password = QStringLiteral("vorta-demo-secret"))
    {
        // Both ports are the transfer server's, so whether a connection succeeds depends on the
        // protocol names and the account, not on which port was picked.
        return {{"addr", "127.0.0.1"}, {"alt_port", peer().port()}, {"alt_proto", altProto}, {"bandrate", 1},
                {"bandwidth", 1},      {"encrypt", true},           {"ipver", 4},           {"password", password},
                {"port", peer().port()}, {"proto", proto},          {"user", "demo-vorta"}};
    }
    QJsonObject send(const QString &file, const QJsonObject &server)
    {
        return {{"command", "file_send_direct"}, {"file", file}, {"send_path", "/"}, {"server", server}};
    }
    QJsonObject receive(const QString &path, const QString &folder, const QJsonObject &server)
    {
        // The "file" is a path on the transfer server and "recv_path" a local folder, the reverse
        // of sending.
        return {{"command", "file_receive_direct"}, {"file", path}, {"recv_path", folder}, {"server", server}};
    }

    // Posts a command; the answer's status and body.
    std::pair<int, QJsonObject> post(const QJsonObject &command, std::string *location = nullptr)
    {
        httplib::Client client("127.0.0.1", gateway().port());
        const auto answer = client.Post("/REST/v1/transports", QJsonDocument(command).toJson().toStdString(), "application/json");
        // Without any answer the status is 0, which no HTTP reply uses, so a caller's comparison
        // fails instead of crashing on a missing reply.
        if (!answer)
            return {0, {}};
        if (location)
            *location = answer->get_header_value("Location");
        return {answer->status, QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object()};
    }
    // Starts a transfer and waits for its end; its last record.
    QJsonObject run(const QJsonObject &command)
    {
        const auto [status, body] = post(command);
        // An EXPECT is used since an ASSERT cannot return from a function that has a result. The
        // code therefore runs on after a failure.
        EXPECT_EQ(status, 201);
        const int id = body.value(QStringLiteral("transport_id")).toInt();
        EXPECT_TRUE(gateway().waitUntilFinished(id, 20s));
        // An unknown id gives an empty record. Its status then reads as an empty text and the
        // caller's comparison reports it.
        return gateway().record(id).value_or(QJsonObject());
    }

    QString m_folder = scratchDir(QStringLiteral("vorta-stand-in"));
};

TEST_F(StandInTest, TheGatewayAnswersOnBothLoopbackAddresses)
{
    for (const char *address : {"127.0.0.1", "::1"}) {
        // The IPv6 round runs only if the service could listen there, so a machine without IPv6
        // does not fail the test.
        if (QLatin1String(address) == QLatin1String("::1") && !devService().service().listensOnIpv6())
            continue;
        httplib::Client client(address, gateway().port());
        const auto app = client.Get("/REST/v1/app");
        ASSERT_TRUE(app) << address;
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(app->body)).object().value(QStringLiteral("build")).toInt(), 420);
        // Asking for transport 0 is expected to find nothing. The refusal must still carry a JSON
        // body with three members, which QJsonObject lists in alphabetical order.
        const auto ping = client.Get("/REST/v1/transports/0");
        ASSERT_TRUE(ping);
        EXPECT_EQ(ping->status, 404);
        const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(ping->body)).object();
        EXPECT_EQ(error.keys(), (QStringList{QStringLiteral("api_code"), QStringLiteral("err_code"), QStringLiteral("err_reason")}));
    }
}

TEST_F(StandInTest, CommandsAreCheckedMemberByMember)
{
    const QString file = writeFile(m_folder + QStringLiteral("/a.bin"), 10);
    QJsonObject noPassword = server();
    noPassword.remove(QStringLiteral("password"));
    // The port is present but is a text, which separates the check on a member's type from the
    // check that it exists.
    QJsonObject textPort = server();
    textPort.insert(QStringLiteral("port"), QStringLiteral("1"));
    struct Case
    {
        QJsonObject command;
        int status;
    };
    // Refusals cover an unknown command, a command that lacks its members, an incomplete or
    // mistyped server, a relative local path and a remote path that climbs out with "..". The two
    // commands that end in "_all" need no further member.
    const std::vector<Case> cases{
        {{{"command", "file_send_direct"}, {"file", file}, {"send_path", "/"}, {"server", server()}}, 201},
        {{{"command", "copy_everything"}}, 400},
        {{{"command", "suspend"}}, 400},
        {send(file, noPassword), 400},
        {send(file, textPort), 400},
        {send(QStringLiteral("relative/a.bin"), server()), 400},
        {receive(QStringLiteral("/../etc/passwd"), m_folder, server()), 400},
        {{{"command", "suspend_all"}}, 200},
        {{{"command", "cancel_all"}}, 200},
    };
    for (const Case &c : cases) {
        std::string location;
        const auto [status, body] = post(c.command, &location);
        EXPECT_EQ(status, c.status) << QJsonDocument(c.command).toJson().toStdString();
        if (status == 201) {
            // The Location header has to name the same transport as the body, so a client may
            // follow either.
            EXPECT_EQ(location, "/REST/v1/transports/" + std::to_string(body.value(QStringLiteral("transport_id")).toInt()));
        }
        if (status == 400) {
            EXPECT_TRUE(body.contains(QStringLiteral("err_reason")));
        }
    }
    // The log keeps the commands without the account's password.
    for (const auto &entry : gateway().log().entries())
        EXPECT_FALSE(entry.body.contains("vorta-demo-secret"));
}

TEST_F(StandInTest, TheAccountAndTheProtocolDecideWhetherItConnects)
{
    const QString file = writeFile(m_folder + QStringLiteral("/a.bin"), 4096);
    QJsonObject elsewhere = server();
    // This address lies in a block reserved for documentation, so it never names the local
    // transfer server.
    elsewhere.insert(QStringLiteral("addr"), QStringLiteral("192.0.2.7"));
    struct Case
    {
        QJsonObject server;
        const char *status;
    };
    // TCP in either place is enough to connect, and UDP in both is not. A wrong password gives a
    // different status from a failed connection, so the two causes stay distinguishable.
    const std::vector<Case> cases{
        {server(QStringLiteral("UDP"), QStringLiteral("TCP")), "complete"},
        {server(QStringLiteral("TCP"), QStringLiteral("UDP")), "complete"},
        {server(QStringLiteral("UDP"), QStringLiteral("UDP")), "err_connection_failed"},
        {elsewhere, "err_connection_failed"},
        {server(QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("wrong")), "err_login_fail"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(send(file, c.server)).value(QStringLiteral("status")).toString(), QLatin1String(c.status))
            << QJsonDocument(c.server).toJson().toStdString();
    // The transfer server's log never shows the sign-in.
    for (const auto &entry : peer().log().entries())
        EXPECT_EQ(entry.header("Authorization"), QByteArray("<redacted>"));
}

TEST_F(StandInTest, ADroppedLegGoesOnWhereTheServerStands)
{
    QByteArray sha1;
    const QString file = writeFile(m_folder + QStringLiteral("/big.bin"), 3 * 1024 * 1024, &sha1);
    // The leg breaks after 1 MiB of 3 MiB. The single restart expected below shows that the drop
    // happens once per transfer: breaking every leg at that point would need at least two.
    gateway().setDropLegAfter(1024 * 1024);
    QJsonObject record = run(send(file, server()));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(record.value(QStringLiteral("restart_times")).toInt(), 1);
    // The record's "file_id" is the key under which the transfer server stored the object. Equal
    // digests show that the two legs were joined without a gap or an overlap.
    EXPECT_EQ(fileSha1(peer().objectBySid(record.value(QStringLiteral("file_id")).toString())->filePath), sha1);

    const QString folder = m_folder + QStringLiteral("/in");
    QDir().mkpath(folder);
    // This fetches what the first half stored: sending "big.bin" to "/" made it "/big.bin". The
    // drop setting is still in force, so receiving is interrupted and resumed too.
    record = run(receive(QStringLiteral("/big.bin"), folder, server()));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(record.value(QStringLiteral("restart_times")).toInt(), 1);
    EXPECT_EQ(fileSha1(folder + QStringLiteral("/big.bin")), sha1);

    // Without resumes left, the drop ends it.
    gateway().setRestartMax(0);
    // The same drop applies again, but now no restart is allowed, so the first break becomes the
    // final status.
    record = run(send(file, server()));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("err_network"));
}

// A leg the transfer server refuses (out of step: its last leg was still being read) is answered
// where the sender reads it, however much of the body is still on its way, so that the sender
// asks where the server stands instead of taking the refusal for a broken leg.
TEST_F(StandInTest, ALegOutOfStepIsAnsweredWhileItsBodyIsStillComing)
{
    httplib::Client client("127.0.0.1", peer().port());
    client.set_basic_auth("demo-vorta", "vorta-demo-secret");
    // The body is large so that much of it is still unsent when the refusal is made. With a small
    // one the sender would have finished before the answer mattered.
    const std::string body(16 * 1024 * 1024, 'x');
    const auto refused = client.Put("/sessions/out-of-step?offset=4096", body, "application/octet-stream");
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 409);
    // The session holds nothing yet, so the server reports 0 as the place to go on from. The
    // default of -1 keeps a missing member from passing as that 0.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(refused->body)).object().value(QStringLiteral("received")).toInt(-1), 0);

    // Starting at 0 is accepted afterwards, which shows that the refused leg left no bytes behind
    // and did not block the session.
    const auto taken = client.Put("/sessions/out-of-step?offset=0", body.substr(0, 4096), "application/octet-stream");
    ASSERT_TRUE(taken) << httplib::to_string(taken.error());
    EXPECT_EQ(taken->status, 200);
}

TEST_F(StandInTest, EndingsAndEmptyFiles)
{
    const QString file = writeFile(m_folder + QStringLiteral("/a.bin"), 2 * 1024 * 1024);
    struct Case
    {
        Ending ending;
        const char *status;
    };
    for (const Case &c : {Case{Ending::errNetwork, "err_network"}, Case{Ending::cancel, "cancel"},
                          Case{Ending::completeNoDiff, "complete_no_diff"}}) {
        // The ending stays set for later transfers until it is changed, which is why it is put
        // back after the loop.
        gateway().setEnding(c.ending);
        EXPECT_EQ(run(send(file, server())).value(QStringLiteral("status")).toString(), QLatin1String(c.status));
    }
    gateway().setEnding(Ending::complete);

    // With no bytes to move, the transfer must still run to its end and leave an object, since the
    // receive below fetches this same file by its path.
    const QString empty = writeFile(m_folder + QStringLiteral("/empty.bin"), 0);
    QJsonObject record = run(send(empty, server()));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(record.value(QStringLiteral("size")).toInt(), 0);
    const QString folder = m_folder + QStringLiteral("/in");
    QDir().mkpath(folder);
    record = run(receive(QStringLiteral("/empty.bin"), folder, server()));
    EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/empty.bin")).exists());

    // Nothing under that path: the gateway cannot receive it.
    EXPECT_EQ(run(receive(QStringLiteral("/nothing.bin"), folder, server())).value(QStringLiteral("status")).toString(),
              QStringLiteral("err_recv_req"));
}

TEST_F(StandInTest, SuspendThenCancelStopsARunningTransfer)
{
    const QString file = writeFile(m_folder + QStringLiteral("/a.bin"), 4 * 1024 * 1024);
    // Pacing slows the 4 MiB transfer, so that it is still under way when the suspend command
    // arrives.
    gateway().setPacing(512 * 1024);
    const auto [status, body] = post(send(file, server()));
    ASSERT_EQ(status, 201);
    const int id = body.value(QStringLiteral("transport_id")).toInt();
    // The record is dereferenced without a check, which holds because the id comes from a command
    // answered with 201.
    const auto statusOf = [&] { return gateway().record(id)->value(QStringLiteral("status")).toString(); };
    // Waiting for the first bytes makes sure that a running transfer is suspended, not one that
    // has yet to start.
    ASSERT_TRUE(waitUntil([&] { return gateway().record(id)->value(QStringLiteral("transfered_size")).toInteger() > 0; }));
    EXPECT_EQ(statusOf(), QStringLiteral("comm_transferring"));

    EXPECT_EQ(post({{"command", "suspend_all"}}).first, 200);
    // The 200 only acknowledges the command; the status follows a little later and has to be
    // waited for. The cancel after it then meets a suspended transfer and must still bring it to
    // an end.
    ASSERT_TRUE(waitUntil([&] { return statusOf() == QLatin1String("suspend"); }));
    EXPECT_EQ(post({{"command", "cancel_all"}}).first, 200);
    ASSERT_TRUE(gateway().waitUntilFinished(id, 10s));
    EXPECT_EQ(statusOf(), QStringLiteral("cancel"));
    // The bytes already sent must not turn into a stored object.
    EXPECT_EQ(peer().objectCount(), 0);
}

TEST_F(StandInTest, TheTransferServerKeepsOnlyWhatItChecked)
{
    httplib::Client client("127.0.0.1", peer().port());
    client.set_basic_auth("demo-vorta", "vorta-demo-secret");
    ASSERT_EQ(client.Get("/sessions/s-1")->status, 200);
    ASSERT_EQ(client.Put("/sessions/s-1?offset=0", std::string(1000, 'x'), "application/octet-stream")->status, 200);
    // Appending must go on where the server stands.
    EXPECT_EQ(client.Put("/sessions/s-1?offset=10", std::string(10, 'x'), "application/octet-stream")->status, 409);
    // The size matches the 1000 bytes sent, and the refused leg added nothing, so the checksum is
    // what makes the commit fail. No object may appear after that.
    const auto commit = client.Post("/sessions/s-1/commit", R"({"path": "/x.bin", "size": 1000, "crc32c": "00000000"})",
                                    "application/json");
    EXPECT_EQ(commit->status, 422);
    EXPECT_EQ(peer().objectCount(), 0);

    client.set_basic_auth("demo-vorta", "guess");
    // No object exists under this path, yet the answer is 401: a wrong password is reported before
    // anything about the path.
    EXPECT_EQ(client.Get("/objects?path=/x.bin")->status, 401);
}

TEST_F(StandInTest, AStatusOverrideServesAnUnknownStatus)
{
    const QString file = writeFile(m_folder + QStringLiteral("/a.bin"), 100);
    const QJsonObject record = run(send(file, server()));
    const int id = record.value(QStringLiteral("transport_id")).toInt();
    // The override is set after the transfer has ended, so it changes what the gateway serves and
    // not how the transfer ran. The text is one that the record decoder refuses as unknown.
    gateway().setStatusOverride(QStringLiteral("completed"));
    httplib::Client client("127.0.0.1", gateway().port());
    const auto answer = client.Get("/REST/v1/transports/" + std::to_string(id));
    ASSERT_TRUE(answer);
    const QJsonObject served = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
    EXPECT_EQ(served.value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    // The served record keeps all seventeen members, so a client that refuses it does so because
    // of the status and not because something is missing.
    EXPECT_EQ(served.size(), 17);
}

} // namespace
} // namespace ferrow::test
