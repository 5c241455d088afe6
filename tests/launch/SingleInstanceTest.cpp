/*
 * Checks that of several starts under one name the first becomes primary, and that later ones hand
 * it their arguments and report themselves secondary. The instances of a test live together in one
 * process and meet over a local socket, where the primary announces each accepted list with a
 * signal. Other tests write raw bytes to that socket, set tighter limits, start again after a
 * primary has gone, and ask the login launcher's probe whether the program runs. Every test
 * depends on SetUp having chosen the runtime folder before the first instance is made.
 */
#include "core/SingleInstance.h"

#include "MainProgramProbe.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QUuid>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

// The runtime folder is the user's, shared by every test process: each test takes its own.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString runtime = QDir::homePath() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst)
{
    SingleInstance first(QStringLiteral("FerrowLaunchTest"));
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&received](const QStringList &arguments) { received.push_back(arguments); });

    SingleInstance second(QStringLiteral("FerrowLaunchTest"));
    EXPECT_EQ(second.start({QStringLiteral("ferrow://launched_by/launcher")}), SingleInstance::Role::Secondary);
    SingleInstance third(QStringLiteral("FerrowLaunchTest"));
    EXPECT_EQ(third.start({}), SingleInstance::Role::Secondary);

    // A start without arguments still sends its empty list, so two messages are due, in the order
    // of the starts.
    ASSERT_TRUE(waitUntil([&received] { return received.size() == 2; }));
    EXPECT_EQ(received[0], QStringList{QStringLiteral("ferrow://launched_by/launcher")});
    EXPECT_EQ(received[1], QStringList());
}

TEST_F(SingleInstanceTest, MalformedOrOversizedMessagesAreDropped)
{
    SingleInstance first(QStringLiteral("FerrowLaunchTest"));
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    int received = 0;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&received](const QStringList &) { ++received; });

    // The first message is valid JSON but an object instead of a list. The second is ten bytes
    // over the size bound and has no line end.
    for (const QByteArray &message : {QByteArray("{\"not\":\"a list\"}\n"),
                                      QByteArray(SingleInstance::MaxMessageSize + 10, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.flush();
        // The result is left unchecked, as the receiver may hang up before taking an oversized
        // message whole.
        waitUntil([&socket] { return socket.bytesToWrite() == 0; }, std::chrono::seconds(2));
        // A signal that must not come cannot be awaited, so the receiver gets a moment to handle
        // the bytes while the socket is still open.
        spinFor(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(received, 0);
}

// A program with longer lists (the extractor takes many archives at once) sets its own bounds.
TEST_F(SingleInstanceTest, LimitsBoundTheArgumentsTakenFromOneStart)
{
    // The two bounds act differently: three arguments are cut to the first two, while a message of
    // 2000 characters against 1024 bytes is lost whole. Both senders still end up secondary.
    const SingleInstance::Limits limits{.maxMessageSize = 1024, .maxArguments = 2};
    SingleInstance first(QStringLiteral("FerrowLaunchTest"), limits);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&received](const QStringList &arguments) { received.push_back(arguments); });

    SingleInstance second(QStringLiteral("FerrowLaunchTest"), limits);
    EXPECT_EQ(second.start({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}), SingleInstance::Role::Secondary);
    SingleInstance third(QStringLiteral("FerrowLaunchTest"), limits);
    EXPECT_EQ(third.start({QString(2000, QLatin1Char('x'))}), SingleInstance::Role::Secondary);

    ASSERT_TRUE(waitUntil([&received] { return !received.empty(); }));
    // Leaves time for a wrongly accepted second message to show up before the count is checked.
    spinFor(std::chrono::milliseconds(200));
    ASSERT_EQ(received.size(), 1u) << "the message over the size bound is dropped";
    EXPECT_EQ(received[0], (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(SingleInstanceTest, AStaleSocketOfACrashedRunDoesNotBlockTheNextStart)
{
    {
        SingleInstance crashed(QStringLiteral("FerrowLaunchTest"));
        ASSERT_EQ(crashed.start({}), SingleInstance::Role::Primary);
        // Its lock goes with it; the socket file may stay behind.
    }
    SingleInstance next(QStringLiteral("FerrowLaunchTest"));
    EXPECT_EQ(next.start({}), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, TheLoginLauncherSeesTheRunningProgramOnItsSocket)
{
    // A bus name nobody holds: only the socket can answer.
    LocalServerProbe probe(LocalServerProbe::defaultServerName(),
                           QStringLiteral("com.brindlecove.test.n") + QUuid::createUuid().toString(QUuid::Id128));
    {
        // The name matters here: it has to give the server name that the probe looks for by
        // default, as checked below.
        SingleInstance program(QStringLiteral("FerrowOSX"));
        ASSERT_EQ(program.start({}), SingleInstance::Role::Primary);
        EXPECT_EQ(program.serverName(), LocalServerProbe::defaultServerName());
        EXPECT_TRUE(probe.isMainProgramRunning());
    }
    // The same probe is asked again after the program has gone, so it must look anew and not keep
    // its earlier answer.
    EXPECT_FALSE(probe.isMainProgramRunning());
}

} // namespace
} // namespace ferrow::test
