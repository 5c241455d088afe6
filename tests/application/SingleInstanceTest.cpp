#include "core/Log.h"
#include "core/SingleInstance.h"
#include "testing/ManualClock.h"

#include "main-program/MainProgramProbe.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <future>

#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ferrow::test {
namespace {

const QString Program = QStringLiteral("FerrowLaunchTest");

// The runtime folder is the user's, shared by every test process: each test takes its own.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString runtime = QDir::homePath() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    // A later start is another process: here, another thread, so that the running instance can
    // answer on this one while the start waits for its answer.
    static SingleInstance::Role startLater(const QStringList &arguments, SingleInstance::Limits limits = {})
    {
        auto role = std::async(std::launch::async, [arguments, limits] {
            SingleInstance later(Program, limits);
            return later.start(arguments);
        });
        EXPECT_TRUE(waitUntil([&role] { return role.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(30)));
        return role.get();
    }
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst)
{
    SingleInstance first(Program);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&received](const QStringList &arguments) { received.push_back(arguments); });

    EXPECT_EQ(startLater({QStringLiteral("ferrow://launched_by/launcher")}), SingleInstance::Role::Secondary);
    EXPECT_EQ(startLater({}), SingleInstance::Role::Secondary);

    ASSERT_EQ(received.size(), 2u) << "a start is told to go only once the first has its arguments";
    EXPECT_EQ(received[0], QStringList{QStringLiteral("ferrow://launched_by/launcher")});
    EXPECT_EQ(received[1], QStringList());
}

TEST_F(SingleInstanceTest, TheLockAndTheSocketAreTheUsersOnly)
{
    SingleInstance first(Program);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    for (const QString &path : {first.lockFilePath(), first.serverName()}) {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path.toStdString();
    }
}

TEST_F(SingleInstanceTest, MalformedOrOversizedMessagesAreDropped)
{
    SingleInstance first(Program);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    int received = 0;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&received](const QStringList &) { ++received; });

    for (const QByteArray &message : {QByteArray("{\"not\":\"a list\"}\n"),
                                      QByteArray(SingleInstance::MaxMessageSize + 10, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        ASSERT_TRUE(socket.waitForConnected(scaledMs(2000)));
        socket.write(message);
        socket.flush();
        // The running instance answers every message it has read, taken or dropped, and ends the
        // connection; what it does with the message is done by then.
        QByteArray answer;
        ASSERT_TRUE(waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        }));
        answer += socket.readAll();
        EXPECT_EQ(answer, QByteArray("ok\n"));
    }
    EXPECT_EQ(received, 0);
}

// A program with longer lists (the extractor takes many archives at once) sets its own bounds.
TEST_F(SingleInstanceTest, LimitsBoundTheArgumentsTakenFromOneStart)
{
    const SingleInstance::Limits limits{.maxMessageSize = 1024, .maxArguments = 2};
    SingleInstance first(Program, limits);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&received](const QStringList &arguments) { received.push_back(arguments); });

    EXPECT_EQ(startLater({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, limits),
              SingleInstance::Role::Secondary);
    EXPECT_EQ(startLater({QString(2000, QLatin1Char('x'))}, limits), SingleInstance::Role::Secondary)
        << "a message over the bound reached the running instance all the same: no second instance";

    spinFor(std::chrono::milliseconds(100)); // a grace period: the dropped message is never to arrive
    ASSERT_EQ(received.size(), 1u) << "the message over the size bound is dropped";
    EXPECT_EQ(received[0], (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(SingleInstanceTest, AStaleSocketOfACrashedRunDoesNotBlockTheNextStart)
{
    {
        SingleInstance crashed(Program);
        ASSERT_EQ(crashed.start({}), SingleInstance::Role::Primary);
        // Its lock goes with it; the socket file may stay behind.
    }
    SingleInstance next(Program);
    EXPECT_EQ(next.start({}), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, TheLoginLauncherSeesTheRunningProgramOnItsSocket)
{
    // A bus name nobody holds: only the socket can answer.
    LocalServerProbe probe(LocalServerProbe::defaultServerName(),
                           QStringLiteral("com.brindlecove.test.n") + QUuid::createUuid().toString(QUuid::Id128));
    {
        SingleInstance program(QStringLiteral("FerrowOSX"));
        ASSERT_EQ(program.start({}), SingleInstance::Role::Primary);
        EXPECT_EQ(program.serverName(), LocalServerProbe::defaultServerName());
        EXPECT_TRUE(probe.isMainProgramRunning());
    }
    EXPECT_FALSE(probe.isMainProgramRunning());
}

// Child processes that open `count` connections to `path` and send nothing; the returned
// descriptor becomes readable once all of them are connected.
class SilentPeers
{
public:
    SilentPeers(const QString &path, int count)
    {
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const int perChild = int(std::min<rlim_t>(limit.rlim_max - 64, 1000));
        const QByteArray encoded = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()) + 1);
        for (int remaining = count; remaining > 0; remaining -= perChild) {
            int ready[2];
            EXPECT_EQ(::pipe(ready), 0);
            const int mine = std::min(remaining, perChild);
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only system calls from here on: the parent's threads are not in this process.
                rlimit own = limit;
                own.rlim_cur = own.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &own);
                for (int i = 0; i < mine; ++i) {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                        ::_exit(1);
                }
                const char done = 1;
                [[maybe_unused]] const ssize_t written = ::write(ready[1], &done, 1);
                ::pause();
                ::_exit(0);
            }
            ::close(ready[1]);
            m_children.push_back(pid);
            m_ready.push_back(ready[0]);
        }
    }
    ~SilentPeers()
    {
        for (const pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const int fd : m_ready)
            ::close(fd);
    }

    // True once every child has all its connections (the event loop runs meanwhile, so that the
    // instance under test takes them); false when a child could not make them.
    bool waitUntilConnected()
    {
        const bool answered = waitUntil([this] {
            return std::all_of(m_ready.begin(), m_ready.end(), [](int fd) {
                pollfd p{fd, POLLIN, 0};
                return ::poll(&p, 1, 0) == 1;
            });
        }, std::chrono::seconds(60));
        return answered && std::all_of(m_ready.begin(), m_ready.end(), [](int fd) {
            char byte = 0;
            return ::read(fd, &byte, 1) == 1;
        });
    }

private:
    std::vector<pid_t> m_children;
    std::vector<int> m_ready;
};

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

TEST_F(SingleInstanceTest, SilentPeersAndRunningOutOfDescriptorsDoNotStopTheHandOver)
{
    auto clock = std::make_shared<ManualClock>();
    SingleInstance first(Program, {}, clock);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    std::vector<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&received](const QStringList &arguments) { received.push_back(arguments); });
    log::ScopedLogCapture capture(log::Error);

    // 1,100 connections that say nothing: the instance holds a bounded number of them, a start
    // still hands over, and the silent ones go after a few seconds.
    {
        SilentPeers peers(first.serverName(), 1100);
        ASSERT_TRUE(peers.waitUntilConnected());
        spinFor(std::chrono::milliseconds(50)); // a grace period: no peer over the bound is to be taken in
        EXPECT_LE(first.peerCount(), SingleInstance::MaxPeers);
        EXPECT_EQ(startLater({QStringLiteral("during")}), SingleInstance::Role::Secondary);
        clock->advance(SingleInstance::PeerTimeout + std::chrono::milliseconds(1));
        EXPECT_EQ(first.peerCount(), 0);
    }

    // The same with almost no descriptors left in the running instance: the waiting peers are
    // turned away, the socket stays, and the condition is logged.
    {
        rlimit saved {};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        SilentPeers peers(first.serverName(), 200);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(openDescriptorCount() + 4);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const bool connected = peers.waitUntilConnected();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(connected);
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("out of file descriptors")));
    }
    EXPECT_TRUE(QFileInfo(first.serverName()).exists()) << "the socket must survive";

    EXPECT_EQ(startLater({QStringLiteral("after")}), SingleInstance::Role::Secondary);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], QStringList{QStringLiteral("during")});
    EXPECT_EQ(received[1], QStringList{QStringLiteral("after")});
}

} // namespace
} // namespace ferrow::test
