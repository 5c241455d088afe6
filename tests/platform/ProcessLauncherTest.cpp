#include "core/Dispatch.h"
#include "core/ProcessLauncher.h"
#include "core/ProcessTable.h"
#include "core/SerialQueue.h"
#include "core/UrlOpener.h"
#include "testing/RecordingProcessLauncher.h"

#include "HandedAwayListener.h"
#include "TestSupport.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace ferrow;
using namespace std::chrono_literals;

TEST(QtProcessLauncher, FeedsStandardInputAndReportsOutputOnTheMainThread)
{
    QtProcessLauncher launcher;
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), QStringLiteral("cat; echo oops >&2; exit 3")};
    request.standardInput = QByteArray("password\nwith\0nul", 17);
    std::optional<ProcessResult> result;
    bool onMain = false;
    const qint64 pid = launcher.start(request, [&](const ProcessResult &r) {
        result = r;
        onMain = isMainThread();
    });
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(result->pid, pid);
    EXPECT_EQ(result->standardOutput, QByteArray("password\nwith\0nul", 17));
    EXPECT_EQ(result->standardError, QByteArray("oops\n"));
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_FALSE(result->succeeded());
    EXPECT_FALSE(launcher.isRunning(pid));
}

TEST(QtProcessLauncher, RunBlocksAndPassesArgumentsUntouched)
{
    QtProcessLauncher launcher;
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    // The argument reaches the child as one word, never through a shell of ours.
    request.arguments = {QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\"; printf %s \"$FERROW_X\""),
                         QStringLiteral("sh"), QStringLiteral("a b; rm -rf /"), QStringLiteral("$HOME")};
    request.environment = {{QStringLiteral("FERROW_X"), QStringLiteral("set")}};
    const ProcessResult result = launcher.run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, QByteArray("a b; rm -rf /|$HOME|set"));
}

TEST(QtProcessLauncher, MissingProgramFailsToStartWithAnError)
{
    QtProcessLauncher launcher;
    std::optional<ProcessResult> result;
    const qint64 pid = launcher.start({QStringLiteral("/nonexistent/ferrow-tool")}, [&](const ProcessResult &r) { result = r; });
    EXPECT_EQ(pid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code(), ProcessLauncher::FailedToStart);
}

TEST(QtProcessLauncher, TerminatesOnlyChildrenItStarted)
{
    QtProcessLauncher launcher;
    SerialQueue queue(QStringLiteral("caller"));
    std::optional<ProcessResult> result;
    bool onQueue = false;
    std::atomic<bool> delivered = false; // set last: what the callback wrote is complete
    ProcessRequest request{QStringLiteral("/bin/sleep"), {QStringLiteral("60")}};
    request.captureOutput = false;
    const qint64 pid = launcher.start(request, [&](const ProcessResult &r) {
        onQueue = queue.isCurrent();
        result = r;
        delivered = true;
    }, queue.context());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(launcher.isRunning(pid));
    EXPECT_FALSE(launcher.terminate(::getpid()));
    EXPECT_FALSE(launcher.terminate(1));

    EXPECT_TRUE(launcher.terminate(pid));
    ASSERT_TRUE(test::waitUntil([&] { return delivered.load(); }));
    EXPECT_TRUE(onQueue);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->crashed);
    EXPECT_FALSE(launcher.isRunning(pid));
    EXPECT_FALSE(launcher.terminate(pid));
}

TEST(QtProcessLauncher, RunKillsAChildThatOverstays)
{
    QtProcessLauncher launcher;
    const ProcessResult result = launcher.run({QStringLiteral("/bin/sleep"), {QStringLiteral("60")}}, 50ms);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), ProcessLauncher::TimedOut);
}

TEST(RecordingProcessLauncher, RecordsRequestsAndKeepsChildrenRunningUntilTold)
{
    test::RecordingProcessLauncher launcher;
    launcher.setResponder([](const ProcessRequest &r) -> std::optional<ProcessResult> {
        if (r.program == QLatin1String("stone"))
            return std::nullopt;
        return ProcessResult{.exitCode = 0, .standardOutput = "12345\n"};
    });
    std::vector<ProcessResult> results;
    const qint64 relay = launcher.start({QStringLiteral("stone"), {QStringLiteral("a"), QStringLiteral("b")}},
                                        [&](const ProcessResult &r) { results.push_back(r); });
    EXPECT_TRUE(launcher.isRunning(relay));
    EXPECT_EQ(launcher.run({QStringLiteral("/bin/sh"), {}}).standardOutput, QByteArray("12345\n"));
    EXPECT_FALSE(launcher.terminate(relay + 100));
    EXPECT_TRUE(launcher.terminate(relay));
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0].crashed);
    EXPECT_EQ(launcher.terminatedPids(), std::vector<qint64>{relay});
    ASSERT_EQ(launcher.requests().size(), 2u);
    EXPECT_EQ(launcher.requests()[0].arguments, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(XdgUrlOpener, OpensAbsoluteUrlsAsOneEncodedArgument)
{
    auto launcher = std::make_shared<test::RecordingProcessLauncher>();
    XdgUrlOpener opener(launcher);
    EXPECT_TRUE(opener.open(QUrl(QStringLiteral("https://www.localhost/signin?next=a b"))));
    EXPECT_FALSE(opener.open(QUrl(QStringLiteral("--help"))));
    EXPECT_FALSE(opener.open(QUrl()));
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(launcher->requests()[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(launcher->requests()[0].arguments, QStringList{QStringLiteral("https://www.localhost/signin?next=a%20b")});
    EXPECT_TRUE(launcher->requests()[0].detached) << "the desktop's handler must outlive a short-lived caller";
}

// A detached child is not ours to wait for or stop: the completion only says it started, and
// the child goes on after the launcher is gone.
TEST(QtProcessLauncher, DetachedChildOutlivesTheLauncher)
{
    const QString marker = test::scratchDir(QStringLiteral("detached")) + QStringLiteral("/done");
    std::optional<ProcessResult> result;
    qint64 pid = 0;
    {
        QtProcessLauncher launcher;
        ProcessRequest request;
        request.program = QStringLiteral("/bin/sh");
        request.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 0.3; touch \"$0\""), marker};
        request.detached = true;
        pid = launcher.start(request, [&](const ProcessResult &r) { result = r; });
        EXPECT_GT(pid, 0);
        EXPECT_FALSE(launcher.terminate(pid));

        request.standardInput = QByteArray("secret");
        EXPECT_EQ(launcher.start(request, {}), 0) << "a detached child cannot take standard input";
    }
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(result->pid, pid);
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(marker); }));
}

// A listener counts as this user's only while it is, at a loopback or a wildcard address alike;
// asked for another user, the same socket is another's.
TEST(ProcessTable, LoopbackListenerBelongsToTheUserHoldingIt)
{
    using L = ProcessTable::LoopbackListener;
    for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6),
                                        QHostAddress(QHostAddress::Any)}) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(address));
        const quint16 port = server.serverPort();
        EXPECT_EQ(ProcessTable::loopbackListener(port, ::getuid()), L::ours);
        EXPECT_EQ(ProcessTable::loopbackListener(port, ::getuid() + 1), L::foreign);
        server.close();
        EXPECT_EQ(ProcessTable::loopbackListener(port, ::getuid()), L::none);
    }
}

// A connection not yet accepted is judged by the listener it reached: this user's listener on one
// loopback address is this user's although another user's listens on the other at the same port,
// and a connection to that one is another's.
TEST(ProcessTable, APendingConnectionIsJudgedByTheListenerItReached)
{
    using L = ProcessTable::LoopbackListener;
    const QHostAddress v4(QHostAddress::LocalHost);
    const QHostAddress v6(QHostAddress::LocalHostIPv6);
    for (const auto &[own, other] : {std::pair{v4, v6}, std::pair{v6, v4}}) {
        SCOPED_TRACE(own.toString().toStdString());
        // The other address's port may be taken by someone else: another free port is tried.
        std::unique_ptr<QTcpServer> ours;
        std::unique_ptr<ferrow::test::HandedAwayListener> stranger;
        for (int attempt = 0; attempt < 20 && !(stranger && stranger->isListening()); ++attempt) {
            ours = std::make_unique<QTcpServer>();
            ASSERT_TRUE(ours->listen(own));
            ours->pauseAccepting();
            stranger = std::make_unique<ferrow::test::HandedAwayListener>(other, ours->serverPort());
        }
        ASSERT_TRUE(stranger->isListening());
        ASSERT_EQ(ProcessTable::loopbackListener(ours->serverPort(), ::getuid()), L::foreign);
        for (const auto &[to, expected] : {std::pair{own, L::ours}, std::pair{other, L::foreign}}) {
            QTcpSocket client;
            client.connectToHost(to, ours->serverPort());
            ASSERT_TRUE(client.waitForConnected(ferrow::test::scaledMs(5000)));
            EXPECT_EQ(ProcessTable::loopbackPeer(client.localAddress(), client.localPort(), client.peerAddress(),
                                                 client.peerPort(), ::getuid()),
                      expected)
                << to.toString().toStdString();
        }
    }
}

// The far end of a connection is this user's only while the socket there is, before it is
// accepted (its listener then decides) and after; asked for another user, it is another's. A
// connection to the dual-stack wildcard shows there in IPv4-mapped form.
TEST(ProcessTable, LoopbackPeerIsTheSocketAtTheFarEnd)
{
    using L = ProcessTable::LoopbackListener;
    const struct
    {
        QHostAddress listen;
        QHostAddress connect;
    } cases[] = {{QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost)},
                 {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHostIPv6)},
                 {QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::LocalHost)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listen.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(c.listen));
        QTcpSocket client;
        client.connectToHost(c.connect, server.serverPort());
        ASSERT_TRUE(client.waitForConnected(ferrow::test::scaledMs(5000)));
        const auto peer = [&](uint uid) {
            return ProcessTable::loopbackPeer(client.localAddress(), client.localPort(), client.peerAddress(),
                                              client.peerPort(), uid);
        };
        EXPECT_EQ(peer(::getuid()), L::ours);
        EXPECT_EQ(peer(::getuid() + 1), L::foreign);
        ASSERT_TRUE(server.waitForNewConnection(ferrow::test::scaledMs(5000)));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        ASSERT_TRUE(accepted);
        server.close();
        EXPECT_EQ(peer(::getuid()), L::ours);
        EXPECT_EQ(peer(::getuid() + 1), L::foreign);
        EXPECT_EQ(ProcessTable::loopbackPeer(client.localAddress(), quint16(client.localPort() + 1), client.peerAddress(),
                                             client.peerPort(), ::getuid()),
                  L::none);
    }
}

namespace {

// A child process that became another user ("nobody", as only root can make it) and runs `body`,
// then lives on until the object ends, holding whatever it holds: the descriptors it inherited,
// those it made. `body` answers the parent through `toParent` and hears it on `fromParent`, with
// system calls alone (the parent has other threads); what it returns ends the child at once when
// not 0. Made once the child is that user.
class OtherUsersProcess
{
public:
    using Body = std::function<int(int fromParent, int toParent)>;

    explicit OtherUsersProcess(const Body &body)
    {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::pipe2(m_toChild, O_CLOEXEC) != 0 || ::pipe2(m_fromChild, O_CLOEXEC) != 0)
            return;
        m_uid = nobody->pw_uid;
        const gid_t group = nobody->pw_gid;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_toChild[1]);
            ::close(m_fromChild[0]);
            char byte = 'u';
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(m_uid) != 0)
                ::_exit(3);
            // Its files in /proc stay its own, as an ordinary program's are.
            ::prctl(PR_SET_DUMPABLE, 1);
            if (::write(m_fromChild[1], &byte, 1) != 1)
                ::_exit(4);
            if (const int failed = body(m_toChild[0], m_fromChild[1]))
                ::_exit(failed);
            while (::read(m_toChild[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(std::exchange(m_toChild[0], -1));
        ::close(std::exchange(m_fromChild[1], -1));
        char byte = 0;
        m_made = m_pid > 0 && receive(&byte, 1);
    }

    ~OtherUsersProcess()
    {
        for (int &fd : {std::ref(m_toChild[1]), std::ref(m_fromChild[0])}) {
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        }
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    OtherUsersProcess(const OtherUsersProcess &) = delete;
    OtherUsersProcess &operator=(const OtherUsersProcess &) = delete;

    bool made() const { return m_made; }
    uid_t uid() const { return m_uid; }
    bool send(char byte) { return ::write(m_toChild[1], &byte, 1) == 1; }
    bool receive(void *into, size_t size)
    {
        const test::Deadline deadline(10s);
        pollfd readable{m_fromChild[0], POLLIN, 0};
        return ::poll(&readable, 1, deadline.leftMs()) > 0 && ::read(m_fromChild[0], into, size) == ssize_t(size);
    }

private:
    pid_t m_pid = -1;
    uid_t m_uid = 0;
    bool m_made = false;
    int m_toChild[2] = {-1, -1};
    int m_fromChild[2] = {-1, -1};
};

} // namespace

// A connection to another user's program is that user's and never ours, whether the program took
// it, it waits to be taken, or it is still being made (the listener defers it until its first
// byte): each time the far end is found and its owner is the program's user.
TEST(ProcessTable, AConnectionToAnotherUsersProgramIsThatUsers)
{
    using L = ProcessTable::LoopbackListener;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a program as another user";
    const struct
    {
        const char *name;
        bool accepted;
        bool deferred;
    } cases[] = {{"taken by the program", true, false}, {"waiting to be taken", false, false}, {"still being made", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Listens at 127.0.0.1 and tells its port; told to, takes a connection and says so.
        OtherUsersProcess program([&c](int fromParent, int toParent) {
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            const int wait = 30;
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
                || (c.deferred && ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait, sizeof(wait)) != 0)
                || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
                return 5;
            const quint16 port = ntohs(address.sin_port);
            if (::write(toParent, &port, sizeof(port)) != sizeof(port))
                return 6;
            char byte = 0;
            if (c.accepted && (::read(fromParent, &byte, 1) != 1 || ::accept(listener, nullptr, nullptr) < 0
                               || ::write(toParent, "a", 1) != 1))
                return 7;
            return 0;
        });
        ASSERT_TRUE(program.made());
        quint16 port = 0;
        ASSERT_TRUE(program.receive(&port, sizeof(port)));
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        ASSERT_TRUE(client.waitForConnected(test::scaledMs(5000)));
        if (c.accepted) {
            char taken = 0;
            ASSERT_TRUE(program.send('a') && program.receive(&taken, 1));
        }
        const auto peer = [&](uint uid) {
            return ProcessTable::loopbackPeer(client.localAddress(), client.localPort(), client.peerAddress(),
                                              client.peerPort(), uid);
        };
        EXPECT_EQ(peer(::getuid()), L::foreign);
        EXPECT_EQ(peer(program.uid()), L::ours);
    }
}

// The far end of a connection this user's process took and then left to another user's program
// alone is not ours, though the socket there is still shown as ours (and so not the program's).
TEST(ProcessTable, AnAcceptedConnectionLeftToAnotherUsersProgramIsNotOurs)
{
    using L = ProcessTable::LoopbackListener;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a program as another user";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost)));
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
    ASSERT_TRUE(client.waitForConnected(test::scaledMs(5000)));
    ASSERT_TRUE(server.waitForNewConnection(test::scaledMs(5000)));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    ASSERT_TRUE(accepted);
    const auto peer = [&](uint uid) {
        return ProcessTable::loopbackPeer(client.localAddress(), client.localPort(), client.peerAddress(),
                                          client.peerPort(), uid);
    };
    ASSERT_EQ(peer(::getuid()), L::ours);

    // The child inherits the accepted socket; this process lets its own copy go.
    OtherUsersProcess program([](int, int) { return 0; });
    ASSERT_TRUE(program.made());
    accepted->abort();
    EXPECT_EQ(peer(::getuid()), L::foreign);
    EXPECT_EQ(peer(program.uid()), L::foreign);
}
