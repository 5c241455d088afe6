/*
 * Checks where Paths puts a program's folders, given the environment variables it reads. The XDG
 * tests share a fixture that saves the real variables, points HOME into a scratch folder and
 * clears the rest, so a test sets just what it needs and the expected paths follow from m_root.
 * The program files test runs without that fixture and so saves and restores its one variable
 * itself. The last test works on plain strings and touches no environment.
 */
#include "core/Paths.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ferrow;

namespace {

// Sets the XDG variables for one test and puts the old values back.
class FakeXdgEnvironment : public ::testing::Test
{
protected:
    // A variable that a test here changes must be in this list, or its value leaks into the next
    // test of the same process.
    static constexpr const char *kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

    void SetUp() override
    {
        // The save comes before any change. qgetenv gives an empty array for an unset variable as
        // well as an empty one, so nullopt keeps the two apart for TearDown.
        for (const char *name : kVariables)
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        // Each test a folder of its own: CTest runs them side by side.
        m_root = test::scratchDir(QStringLiteral("PathsTest/")
                                  + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        qputenv("HOME", (m_root + QStringLiteral("/home")).toLocal8Bit());
        for (const char *name : kVariables) {
            // HOME was just set and must stay; the others go, so that a desktop session's own
            // values cannot decide the results.
            if (QByteArray(name) != "HOME")
                qunsetenv(name);
        }
    }
    void TearDown() override
    {
        // Variables that were unset are removed again rather than left behind as empty ones.
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    QString m_root;
    // The names are bare pointers, valid throughout because they point at the string literals in
    // kVariables.
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

TEST_F(FakeXdgEnvironment, DefaultsLieUnderTheHomeFolder)
{
    const QString home = m_root + QStringLiteral("/home");
    EXPECT_EQ(Paths::homeDirectory(), home);
    EXPECT_EQ(Paths::logsDirectory(QStringLiteral("FerrowOSX")), home + QStringLiteral("/.local/state/FerrowOSX/Logs"));
    EXPECT_EQ(Paths::cachesDirectory(QStringLiteral("FerrowOSX")), home + QStringLiteral("/.cache/FerrowOSX"));
    EXPECT_EQ(Paths::configDirectory(QStringLiteral("FerrowOSX")), home + QStringLiteral("/.config/FerrowOSX"));
    EXPECT_EQ(Paths::userDefaultsFile(QStringLiteral("FerrowOSX")), home + QStringLiteral("/.config/FerrowOSX.ini"));
    // The one default outside HOME: without XDG_RUNTIME_DIR the path is built from the real user
    // id, as in /run/user/1000/gvfs for user 1000.
    EXPECT_EQ(Paths::volumesDirectory(), QStringLiteral("/run/user/%1/gvfs").arg(::getuid()));
}

TEST_F(FakeXdgEnvironment, AbsoluteVariablesWinRelativeOnesAreIgnored)
{
    // The closing slash is deliberate: the expected path below has a single slash after "state".
    qputenv("XDG_STATE_HOME", (m_root + QStringLiteral("/state/")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (m_root + QStringLiteral("/cache")).toLocal8Bit());
    // A relative value and an empty one both count as unset, so configHome() and dataHome() fall
    // back to the folders under HOME.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    qputenv("XDG_DATA_HOME", "");
    qputenv("XDG_RUNTIME_DIR", (m_root + QStringLiteral("/run")).toLocal8Bit());

    EXPECT_EQ(Paths::logsDirectory(QStringLiteral("FerrowAuthenticator")), m_root + QStringLiteral("/state/FerrowAuthenticator/Logs"));
    EXPECT_EQ(Paths::cachesDirectory(QStringLiteral("FerrowOSX")), m_root + QStringLiteral("/cache/FerrowOSX"));
    EXPECT_EQ(Paths::configHome(), m_root + QStringLiteral("/home/.config"));
    EXPECT_EQ(Paths::dataHome(), m_root + QStringLiteral("/home/.local/share"));
    EXPECT_EQ(Paths::volumesDirectory(), m_root + QStringLiteral("/run/gvfs"));
}

TEST_F(FakeXdgEnvironment, GroupContainerIsMadePrivateAndRejectsOddNames)
{
    qputenv("XDG_DATA_HOME", (m_root + QStringLiteral("/data")).toLocal8Bit());
    const QString container = Paths::groupContainer(QStringLiteral("group.com.brindlecove.FerrowOSX"));
    // The "group." prefix is dropped from the folder's name.
    EXPECT_EQ(container, m_root + QStringLiteral("/data/com.brindlecove.FerrowOSX"));
    const QFileInfo info(container);
    ASSERT_TRUE(info.isDir());
    // Masks out the owner's bits, so 0700 leaves nothing, while 0750 would leave group read and
    // execute and fail.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    // Asking again answers the same folder.
    EXPECT_EQ(Paths::groupContainer(QStringLiteral("group.com.brindlecove.FerrowOSX")), container);

    // In turn: no "group." prefix, nothing after it, a lone dot after it, and a path that would
    // climb out of the data folder.
    for (const QString &bad : {QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("group."),
                               QStringLiteral("group.."), QStringLiteral("group.a/../../etc")})
        EXPECT_TRUE(Paths::groupContainer(bad).isEmpty()) << bad.toStdString();
}

TEST(ProgramFiles, LieBesideTheProgramUnlessTheEnvironmentNamesThem)
{
    const QByteArray saved = qgetenv(Paths::DataDirectoryVariable);
    const QString programs = QCoreApplication::applicationDirPath();
    EXPECT_EQ(Paths::executableDirectory(), programs);
    // For a program in /x/bin this is /x/share/ferrow; cleanPath resolves the "..", so the
    // comparison needs the tidy form.
    const QString beside = QDir::cleanPath(programs + QStringLiteral("/../share/ferrow"));

    const struct
    {
        std::optional<QByteArray> value;
        QString expected;
    } cases[] = {
        {std::nullopt, beside},
        {QByteArray(""), beside},
        {QByteArray("relative/files"), beside}, // only an absolute folder counts
        {QByteArray("/opt/ferrow-files/"), QStringLiteral("/opt/ferrow-files")},
    };
    // The variable has to be read anew on each call: an answer kept from the first case would fail
    // the last.
    for (const auto &c : cases) {
        if (c.value)
            qputenv(Paths::DataDirectoryVariable, *c.value);
        else
            qunsetenv(Paths::DataDirectoryVariable);
        EXPECT_EQ(Paths::dataDirectory(), c.expected) << c.value.value_or("(unset)").constData();
        EXPECT_EQ(Paths::dataFile(QStringLiteral("keys/data-key")), c.expected + QStringLiteral("/keys/data-key"));
    }
    qputenv(Paths::DataDirectoryVariable, saved);
}

} // namespace

// A folder's name from a path written with or without its closing slash.
TEST(PathComponents, TheLastComponentIsTheLastNonEmptyOne)
{
    // Closing slashes are skipped however many there are, but a path of slashes alone gives "/"
    // and an empty one stays empty.
    const struct
    {
        const char *path;
        const char *last;
    } cases[] = {
        {"/x/y", "y"}, {"/x/y/", "y"}, {"/x/y//", "y"}, {"y/", "y"}, {"y", "y"},
        {"/", "/"},    {"//", "/"},    {"", ""},        {"/x/y.d/", "y.d"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Paths::lastComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
}
