// A desktop program's shutdown runs however its session ends: a signal (SIGHUP from the session
// leader or terminal, SIGTERM from logind, SIGINT), the session manager's end, or the X server
// going away under it, or the session manager going away first. Each runs in a program of its own
// (session_end_helper).

#include "TestSupport.h"
#include "PrivateDisplay.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

namespace ferrow::test {
namespace {

// Starts the helper and waits for its window; false when it did not get there.
bool startHelper(QProcess &helper, const QStringList &arguments, const QProcessEnvironment &environment)
{
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(FERROW_SESSION_END_HELPER), arguments);
    QByteArray said;
    return waitUntil([&] {
        helper.waitForReadyRead(100);
        said = helper.peek(4096);
        return said.contains("ready\n") || helper.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)) && helper.state() == QProcess::Running;
}

// Whether the process ignores `signal`, as its status in /proc says.
bool ignores(const QProcess &process, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

QString endOf(QProcess &helper)
{
    EXPECT_TRUE(helper.waitForFinished(scaledMs(60000)));
    return QString::fromUtf8(helper.readAllStandardOutput());
}

TEST(SessionEnd, EachSignalRunsTheShutdown)
{
    const struct
    {
        const char *name;
        int signal;
    } cases[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto &c : cases) {
        QProcess helper;
        ASSERT_TRUE(startHelper(helper, {}, QProcessEnvironment::systemEnvironment())) << c.name;
        ASSERT_EQ(::kill(pid_t(helper.processId()), c.signal), 0);
        EXPECT_EQ(endOf(helper), QStringLiteral("ready\nended\n")) << c.name;
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(helper.exitCode(), 0) << c.name;
    }
}

// Qt would close every window first and give up the quit at the window that refuses.
TEST(SessionEnd, TheSessionManagersEndRunsTheShutdownWhateverWindowIsOpen)
{
    QProcess helper;
    ASSERT_TRUE(startHelper(helper, {QStringLiteral("quit")}, QProcessEnvironment::systemEnvironment()));
    EXPECT_EQ(endOf(helper), QStringLiteral("ready\nended\n"));
    EXPECT_EQ(helper.exitCode(), 0);
}

// The X server ends under the program: Qt ends the process (with 1) as soon as it notices, and
// the shutdown has run before.
TEST(SessionEnd, TheDisplayGoingAwayRunsTheShutdownFirst)
{
    PrivateDisplay display;
    if (!display.isRunning())
        FERROW_SKIP_OR_FAIL_WITHOUT("Xvfb is not installed");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    QProcess helper;
    ASSERT_TRUE(startHelper(helper, {}, environment)) << helper.readAllStandardError().toStdString();
    // A drawing that reaches the socket after the server has closed it, before Qt's reading
    // thread has seen the end, must fail as a write, not end the program by SIGPIPE: that race
    // is too narrow to meet on purpose here.
    EXPECT_TRUE(ignores(helper, SIGPIPE));
    display.stop();
    EXPECT_EQ(endOf(helper), QStringLiteral("ready\nended\n"))
        << (helper.exitStatus() == QProcess::CrashExit ? "ended by a signal; " : "ended with ") << helper.exitCode() << "\n"
        << helper.readAllStandardError().toStdString();
}

// The session manager ends (or crashes) before the program: libICE would end the process with
// exit(1) as soon as Qt reads the closed connection, the shutdown never run.
TEST(SessionEnd, TheSessionManagerGoingAwayRunsTheShutdown)
{
    PrivateDisplay display;
    if (!display.isRunning())
        FERROW_SKIP_OR_FAIL_WITHOUT("Xvfb is not installed");
    QProcess manager;
    manager.start(QStringLiteral(FERROW_SESSION_MANAGER_STAND_IN), QStringList());
    QByteArray address;
    ASSERT_TRUE(waitUntil([&] {
        manager.waitForReadyRead(100);
        if (manager.canReadLine())
            address = manager.readLine().trimmed();
        return !address.isEmpty() || manager.state() == QProcess::NotRunning;
    }, std::chrono::seconds(30)));
    ASSERT_TRUE(address.startsWith("SESSION_MANAGER=")) << manager.readAllStandardError().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromUtf8(address.mid(16)));
    // No cookies: the stand-in lets any local client in.
    environment.insert(QStringLiteral("ICEAUTHORITY"), scratchDir(QStringLiteral("session-manager")) + QStringLiteral("/ICEauthority"));
    QProcess helper;
    ASSERT_TRUE(startHelper(helper, {}, environment)) << helper.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        manager.waitForReadyRead(100);
        return manager.canReadLine() && manager.readLine().trimmed() == "registered";
    }, std::chrono::seconds(30)));

    manager.write("end\n");
    EXPECT_TRUE(manager.waitForFinished(scaledMs(30000)));
    EXPECT_EQ(endOf(helper), QStringLiteral("ready\nended\n")) << helper.readAllStandardError().toStdString();
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
}

} // namespace
} // namespace ferrow::test
