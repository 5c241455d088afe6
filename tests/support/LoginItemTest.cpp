/*
 * Checks how a launcher is registered to start with the session, at two levels. One fixture runs
 * the real autostart registry in a scratch config folder and looks at the desktop entry it leaves
 * on disk; the other puts a recording registry in its place and looks at the calls that reach it.
 * Both install their registry through the process-wide LoginItems::setShared() before a test and
 * remove it afterwards, because the code under test finds the registry there and is not handed
 * one.
 */
#include "core/Log.h"
#include "core/LoginItems.h"
#include "login-item/LoginItem.h"
#include "testing/RecordingLoginItems.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// The id the launcher is registered under: it names the entry file and appears in the recorded
// calls.
const QString LauncherId = QStringLiteral("com.brindlecove.FerrowOSXLauncher");

// A file that cannot be opened reads as an empty string, so checks on its content fail without a
// separate error path.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates the parent folders and replaces any earlier content. Permissions are changed only when
// some are given.
void writeText(const QString &path, const QString &text, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT needs a function that returns void, and it leaves only this helper: the calling test
    // is marked as failed but goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// The real autostart registry under a temporary XDG_CONFIG_HOME.
class AutostartLoginItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder named after the running test keeps one test's entries out of another's.
        m_root = test::scratchDir(QStringLiteral("LoginItemTest/")
                                  + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        // Set before the registry is created, so that the user's own autostart folder is never the
        // one in use.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + QStringLiteral("/config")));
        LoginItems::setShared(std::make_shared<XdgAutostartLoginItems>());
        // A launcher beside the "main program", in a folder whose name needs quoting.
        m_appPath = m_root + QStringLiteral("/Ferrow $HOME 100%");
        // The launcher has to exist on disk, since enabling without one registers nothing.
        writeText(m_appPath + QStringLiteral("/FerrowOSXLauncher"), QStringLiteral("#!/bin/sh\n"),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void TearDown() override
    {
        LoginItems::setShared(nullptr);
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    }

    // Where the entry is expected, spelled out here and not asked of the registry, so that a wrong
    // location fails the test.
    QString entryPath() const { return m_root + QStringLiteral("/config/autostart/") + LauncherId + QStringLiteral(".desktop"); }

    QString m_root;
    QString m_appPath;
    QByteArray m_savedConfigHome;
};

TEST_F(AutostartLoginItemTest, EnableWritesTheEntryAndDisableRemovesIt)
{
    log::ScopedLogCapture capture;
    ASSERT_FALSE(LoginItemProxy::isEnable());

    LoginItem::enable(QStringLiteral("FERROW"), m_appPath);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("success")));
    ASSERT_TRUE(QFileInfo::exists(entryPath()));
    EXPECT_TRUE(LoginItemProxy::isEnable());
    const QString entry = readText(entryPath());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The newlines on both sides pin a whole line. Without the leading one, a search for "Exec="
    // would also be met by "TryExec=".
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nName=FerrowOSXLauncher\n")));
    // "$" escaped inside the quotes, "%" doubled, the backslash doubled again for the value.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + m_root + QStringLiteral("/Ferrow \\\\$HOME 100%%/FerrowOSXLauncher\"\n")))
        << entry.toStdString();
    // The session skips the entry once the launcher is gone; the path is a plain string there.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nTryExec=") + m_root + QStringLiteral("/Ferrow $HOME 100%/FerrowOSXLauncher\n")))
        << entry.toStdString();

    LoginItem::disable(QStringLiteral("FERROW"));
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_FALSE(LoginItemProxy::isEnable());
}

TEST_F(AutostartLoginItemTest, StatusFollowsTheEntry)
{
    // Created before the entry is written, so the result below shows that the status looks at the
    // registry and does not keep what it found at construction.
    MCSLoginItemStatus status;
    // The launcher lies beside the test program only in this test's folder: register by hand.
    LoginItem::enable(LoginItemProxy::appName(), m_appPath);
    EXPECT_TRUE(status.registered());
    status.setRegistered(false);
    EXPECT_FALSE(status.registered());
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
}

// Writes the entries by hand, as a session's settings program might leave them. Either key alone
// can turn an entry off, while both at their harmless values leave it on.
TEST_F(AutostartLoginItemTest, EntriesTurnedOffBySessionSettingsCountAsDisabled)
{
    const struct
    {
        const char *extra;
        bool enabled;
    } cases[] = {
        {"", true},
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
    };
    for (const auto &c : cases) {
        // The file is truncated for each case, so no key is carried over from the case before.
        writeText(entryPath(), QStringLiteral("[Desktop Entry]\nType=Application\nExec=/bin/true\n") + QString::fromLatin1(c.extra));
        EXPECT_EQ(LoginItemProxy::isEnable(), c.enabled) << c.extra;
    }
    // Keys of another group do not count.
    writeText(entryPath(), QStringLiteral("[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n"));
    EXPECT_TRUE(LoginItemProxy::isEnable());
}

TEST_F(AutostartLoginItemTest, MissingLauncherRegistersNothing)
{
    log::ScopedLogCapture capture;
    // The folder does not exist, so there is no launcher to register. The failure shows in the
    // log, and no entry may be left behind.
    LoginItem::enable(QStringLiteral("FERROW"), m_root + QStringLiteral("/nowhere"));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("failure")));
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_FALSE(LoginItemProxy::isEnable());
    // Removing what is not there succeeds.
    EXPECT_TRUE(LoginItems::shared()->disable(LauncherId));
}

TEST(AutostartExecTest, ArgumentsAreQuotedForTheExecKey)
{
    EXPECT_EQ(XdgAutostartLoginItems::execArgument(QStringLiteral("/usr/bin/FerrowOSXLauncher")),
              QStringLiteral("\"/usr/bin/FerrowOSXLauncher\""));
    // Two layers of escaping apply: a quote or backquote first gets a backslash for the quoted
    // argument, then that backslash is doubled for the value. One quote thus ends up as two
    // backslashes and the quote.
    EXPECT_EQ(XdgAutostartLoginItems::execArgument(QStringLiteral("/a b/\"q\"`c`")),
              QStringLiteral("\"/a b/\\\\\"q\\\\\"\\\\`c\\\\`\""));
    // A backslash passes through both layers: one becomes two inside the quotes, then four in the
    // value.
    EXPECT_EQ(XdgAutostartLoginItems::execArgument(QStringLiteral("/a\\b")), QStringLiteral("\"/a\\\\\\\\b\""));
    // A path with a line break gets no argument at all, as an entry holds one key per line.
    EXPECT_EQ(XdgAutostartLoginItems::execArgument(QStringLiteral("/a\nb")), QString());
    // An id that would lead out of the autostart folder gets no path.
    EXPECT_EQ(XdgAutostartLoginItems::entryPath(QStringLiteral("../x")), QString());
}

// The status over a recording registry: calls only when the state differs.
class LoginItemStatusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LoginItems::setShared(m_items);
        const QString bundle = test::scratchDir(QStringLiteral("LoginItemStatusTest/")
                                                + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        writeText(bundle + QStringLiteral("/FerrowOSXLauncher"), QStringLiteral("#!/bin/sh\n"),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // MCSLoginItemStatus is given no path of its own; the launcher it registers is looked for
        // in this folder.
        LoginItemProxy::setMainBundlePath(bundle);
    }
    // Both values are process-wide, so both are reset for the tests that follow.
    void TearDown() override
    {
        LoginItemProxy::setMainBundlePath(QString());
        LoginItems::setShared(nullptr);
    }

    // Google Test builds a new fixture object for each test, so the list of calls starts empty.
    // The test keeps its own reference to read the calls while the registry is installed.
    std::shared_ptr<test::RecordingLoginItems> m_items = std::make_shared<test::RecordingLoginItems>();
};

TEST_F(LoginItemStatusTest, RegistersOnceAndUnregistersOnlyWhenRegistered)
{
    MCSLoginItemStatus status;
    status.setRegistered(false);
    // Turning off what is already off must not reach the registry.
    EXPECT_TRUE(m_items->calls().isEmpty());

    status.setRegistered(true);
    status.setRegistered(true);
    EXPECT_TRUE(status.registered());
    EXPECT_EQ(m_items->executable(LauncherId), LoginItemProxy::mainBundlePath() + QStringLiteral("/FerrowOSXLauncher"));
    status.setRegistered(false);
    status.setRegistered(false);
    EXPECT_FALSE(status.registered());
    // Five changes were asked for but only two altered the state, so exactly one enable and one
    // disable are recorded, in that order. The extra parentheses keep the commas in the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(m_items->calls(), (QStringList{QStringLiteral("enable ") + LauncherId, QStringLiteral("disable ") + LauncherId}));
}

TEST_F(LoginItemStatusTest, RefusedRegistrationReadsBackOff)
{
    log::ScopedLogCapture capture;
    m_items->setRefusing(true);
    MCSLoginItemStatus status;
    // The call reports no result of its own: a refusal shows in the log and in the state read back
    // afterwards.
    status.setRegistered(true);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("failure")));
    EXPECT_FALSE(status.registered());
}

} // namespace
} // namespace ferrow
