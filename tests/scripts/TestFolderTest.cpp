// scripts/with-test-folder, as CTest runs every test program through it: a program that dies while
// a thread of it waits on its own FUSE mount ends all the same, its mount detached, whether it was
// killed as CTest kills at a time-out or ended by itself; and CTest goes on after such a time-out.
#include "TestSupport.h"
#include "TimeScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace ferrow::test;

namespace {

const QString Helper = QStringLiteral(FERROW_HELD_MOUNT_HELPER);

// Whether the process has ended: gone, or a zombie with no thread left (its parent, once the
// script is gone, is whatever adopts orphans). A process whose first thread ended while another
// waits is not.
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    const qsizetype threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    return state == 'Z' && threads <= 1;
}

// The mount points at or below `folder`, as the mount table writes them.
QStringList mountsAt(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {QStringLiteral("(the mount table does not open)")};
    QStringList found;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4) {
            const QString target = QString::fromUtf8(fields.at(4));
            if (target == folder || target.startsWith(folder + QLatin1Char('/')))
                found << target;
        }
    }
    return found;
}

// "held <pid> <mount point>" or "mounted …", as the helper prints it.
struct Announcement
{
    QString what;
    qint64 pid = 0;
    QString folder;
};

Announcement announcementIn(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 3 && (words.at(0) == "held" || words.at(0) == "mounted"))
            return {QString::fromUtf8(words.at(0)), words.at(1).toLongLong(), QString::fromUtf8(words.at(2))};
    }
    return {};
}

class TestFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            FERROW_SKIP_OR_FAIL_WITHOUT("/dev/fuse does not open read-write");
        ::close(fuse);
        if (::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
            FERROW_SKIP_OR_FAIL_WITHOUT("fusermount3 is not installed");
    }

    // Whatever a failed case left (a program still waiting on its mount) is freed, so that the
    // program that runs this can end.
    void TearDown() override
    {
        if (!m_left.isEmpty())
            QProcess::execute(sourcePath(QStringLiteral("scripts/detach-mounts")), {m_left});
    }

    // Starts the helper in `mode` through the script, and answers what it announced.
    Announcement start(QProcess &script, const QString &mode)
    {
        script.setProgram(sourcePath(QStringLiteral("scripts/with-test-folder")));
        script.setArguments({Helper, mode});
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start();
        QByteArray output;
        Announcement announced;
        const bool came = waitUntil([&] {
            output += script.readAllStandardOutput();
            announced = announcementIn(output);
            return announced.pid != 0 || script.state() == QProcess::NotRunning;
        });
        EXPECT_TRUE(came && announced.pid != 0) << "the helper said: " << output.toStdString();
        if (announced.pid != 0)
            m_left = QFileInfo(announced.folder).path();
        return announced;
    }

    QString m_left;
};

TEST_F(TestFolderTest, AProgramKilledWhileWaitingOnItsOwnMountEnds)
{
    QProcess script;
    const Announcement held = start(script, QStringLiteral("hold"));
    ASSERT_EQ(held.what, QStringLiteral("held"));
    // As CTest ends a test at its time-out: the program and every process below the one it
    // started with SIGKILL, that one last.
    ASSERT_EQ(::kill(pid_t(held.pid), SIGKILL), 0);
    ASSERT_EQ(::kill(pid_t(script.processId()), SIGKILL), 0);
    ASSERT_TRUE(script.waitForFinished(scaledMs(30000)));

    EXPECT_TRUE(waitUntil([&] { return ended(held.pid) && mountsAt(m_left).isEmpty() && !QFileInfo::exists(m_left); }))
        << "still mounted: " << mountsAt(m_left).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(ended(held.pid)) << "the killed program still waits on its mount";
}

// A program that ends while a thread of it waits on its mount (an exit or a crash kills the
// other threads too), and one that ends with its mount left behind: the script ends with the
// program's status once that is over, nothing mounted and its folder gone.
TEST_F(TestFolderTest, AProgramThatEndsByItselfLeavesNothingMounted)
{
    for (const QString &mode : {QStringLiteral("exit-held"), QStringLiteral("leave")}) {
        SCOPED_TRACE(mode.toStdString());
        QProcess script;
        const Announcement announced = start(script, mode);
        ASSERT_NE(announced.pid, 0);
        ASSERT_TRUE(script.waitForFinished(scaledMs(30000))) << "the program still waits on its mount";
        EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(script.exitCode(), 3);
        EXPECT_TRUE(ended(announced.pid));
        EXPECT_EQ(mountsAt(m_left), QStringList());
        EXPECT_FALSE(QFileInfo::exists(m_left));
    }
}

// The whole path: CTest kills the held program at its time-out and runs the next test.
TEST_F(TestFolderTest, CTestGoesOnAfterItKillsAProgramHeldByItsOwnMount)
{
    const QString project = scratchDir(QStringLiteral("project"));
    QFile tests(project + QStringLiteral("/CTestTestfile.cmake"));
    ASSERT_TRUE(tests.open(QIODevice::WriteOnly));
    tests.write(QStringLiteral("add_test(held \"%1\" \"%2\" hold)\n"
                               "set_tests_properties(held PROPERTIES TIMEOUT 3)\n"
                               "add_test(next \"%1\" true)\n")
                    .arg(sourcePath(QStringLiteral("scripts/with-test-folder")), Helper)
                    .toUtf8());
    tests.close();

    QProcess ctest;
    ctest.setProcessChannelMode(QProcess::MergedChannels);
    ctest.start(QStringLiteral(FERROW_CTEST_COMMAND), {QStringLiteral("--test-dir"), project, QStringLiteral("--output-on-failure")});
    const bool finished = ctest.waitForFinished(scaledMs(60000));
    const QByteArray output = ctest.readAll();
    const Announcement held = announcementIn(output);
    if (held.pid != 0)
        m_left = QFileInfo(held.folder).path();
    ASSERT_TRUE(finished) << "CTest still waits for the program it killed: " << output.toStdString();
    EXPECT_TRUE(output.contains("held ...") && output.contains("***Timeout")) << output.toStdString();
    EXPECT_TRUE(output.contains("next ...") && output.contains("Passed")) << output.toStdString();
    if (held.pid != 0) {
        EXPECT_TRUE(waitUntil([&] { return ended(held.pid) && mountsAt(m_left).isEmpty(); }));
    }
}

} // namespace
