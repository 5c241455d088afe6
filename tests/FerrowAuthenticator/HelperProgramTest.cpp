// The FerrowAuthenticator program itself, offscreen: it takes the first link it is started with,
// registers its scheme, hands a later start's link to the running instance and saves the device
// secrets when it is told to end.

#include "../authenticate/SignInTestSupport.h"
#include "TestSupport.h"

#include "model/DataCrypto.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Each test gets its own scratch folder and an environment that points the started program's home,
// XDG folders, host table and PATH into it, so what the program writes can be read back from
// m_root.
class HelperProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = scratchDir(QStringLiteral("authenticator-program"));
        const QJsonObject table{
            {"localhost:1", QJsonObject{{"scheme", "http"}, {"host", "localhost:1"}, {"client_id", "c"}, {"client_secret", "s"}}},
            {"alias", QJsonObject{{"localhost", "localhost:1"}}},
        };
        writeFile(m_root, QStringLiteral("hosts.dat"),
                  *DataCrypto::dataWithAES256Encrypt(QString::fromUtf8(QJsonDocument(table).toJson())));
        // A stand-in for xdg-mime that notes how it was asked.
        const QString tool = writeFile(m_root, QStringLiteral("bin/xdg-mime"),
                                       "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/../xdg-mime.calls\"\n");
        // Without the execute bit the PATH search would pass over the script and go on to a real
        // xdg-mime.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.insert(QStringLiteral("HOME"), m_root);
        for (const char *folder : {"runtime", "state", "config", "data", "cache"})
            QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(folder));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root + QStringLiteral("/state"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/cache"));
        m_environment.insert(QStringLiteral("FERROW_HOSTS_FILE"), m_root + QStringLiteral("/hosts.dat"));
        // The scratch bin folder comes first so that its xdg-mime wins; the old PATH stays behind
        // it because the script itself needs dirname.
        m_environment.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/bin:") + m_environment.value(QStringLiteral("PATH")));
        // No session bus: no keychain and no notification service reach the test session's.
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_root + QStringLiteral("/no-bus"));
    }

    // Reads the log files anew on every call and joins their lines, so it can be polled while the
    // program is still writing. A folder that does not exist yet gives an empty text.
    QString log() const
    {
        const QDir folder(m_root + QStringLiteral("/state/FerrowAuthenticator/Logs"));
        QString text;
        for (const QString &name : folder.entryList({QStringLiteral("*.log")}, QDir::Files))
            text += readLines(folder.filePath(name)).join(QLatin1Char('\n'));
        return text;
    }

    QString m_root;
    QProcessEnvironment m_environment;
};

TEST_F(HelperProgramTest, ServesTheFirstLinkAndTakesLaterOnesFromLaterStarts)
{
    QProcess first;
    first.setProcessEnvironment(m_environment);
    first.start(QStringLiteral(FERROW_AUTHENTICATOR_PATH),
                {QStringLiteral("ferrow-authenticator://localhost/"), QStringLiteral("ferrow-authenticator://unknown.example/")});
    ASSERT_TRUE(first.waitForStarted(scaledMs(30000)));
    // The program runs in a process of its own, so its log is the sign of progress; on a timeout
    // its standard error goes into the failure message.
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("[AppConfigFile] host name: localhost:1")); }, std::chrono::seconds(30)))
        << first.readAllStandardError().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("FERROW Authenticator: ")));
    EXPECT_FALSE(log().contains(QStringLiteral("Invalid hostname"))); // the second link is dropped
    // The script prints nothing for the query, which reads as no default handler, so a second call
    // that sets one must follow. The exact list also rules out further calls.
    EXPECT_EQ(readLines(m_root + QStringLiteral("/xdg-mime.calls")),
              (QStringList{"query default x-scheme-handler/ferrow-authenticator",
                           "default com.brindlecove.FerrowAuthenticator.desktop x-scheme-handler/ferrow-authenticator"}));

    QProcess second;
    second.setProcessEnvironment(m_environment);
    second.start(QStringLiteral(FERROW_AUTHENTICATOR_PATH), {QStringLiteral("ferrow-authenticator://other.example/")});
    // The second start has to end by itself with code 0, while the first is still running after
    // the link has arrived.
    ASSERT_TRUE(second.waitForFinished(scaledMs(30000)));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("other.example is not the host of this run")); }));
    EXPECT_EQ(first.state(), QProcess::Running);

    // On Unix terminate() sends SIGTERM. A program that did not handle it would be reported as
    // CrashExit, so NormalExit with code 0 and the log line together show an orderly end.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(scaledMs(30000)));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(log().contains(QStringLiteral("[AppDelegate.applicationWillTerminate(_:)]")));
}

} // namespace
