/*
 * Checks the migration file that AppDataMigrator writes, replaces and removes, by reading it back
 * from disk as JSON. The fixture points XDG_DATA_HOME, the keychain and the user defaults at
 * test-owned places, and begins with no credential, so a test is signed out until it calls
 * signIn(). The tests then compare the document, the file's permissions, the folder's contents and
 * the captured log with what signIn() stored. Since the redirected settings belong to the whole
 * process, TearDown has to undo each of them.
 */
#include "application/AppDataMigrator.h"
#include "support/DefaultsKey.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "support/authenticate/UserSecretInfo.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "core/UserDefaults.h"
#include "testing/MemoryKeychainBackend.h"

#include "TestSupport.h"

#include "KVTRestClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// In alphabetical order, as QJsonObject::keys() returns them; comparing the whole list also
// catches a key too many.
const QStringList Keys{QStringLiteral("account"), QStringLiteral("credential"), QStringLiteral("deviceSecrets"),
                       QStringLiteral("domain"), QStringLiteral("password")};

// The migrator over a temporary XDG_DATA_HOME, an in-memory keychain and own user defaults.
class AppDataMigratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder carries the test's name, so tests of this fixture running side by side do not
        // share files.
        m_root = test::scratchDir(QStringLiteral("AppDataMigratorTest/")
                                  + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root + QStringLiteral("/data")));
        // The backend is process-wide, so the one in use is remembered for TearDown to put back.
        m_previousKeychain = Keychain::shared().backend();
        Keychain::shared().setBackend(std::make_shared<test::MemoryKeychainBackend>());
        UserDefaults::setStandard(std::make_shared<UserDefaults>(m_root + QStringLiteral("/defaults.ini")));
        kvt::KVTRestClient::sharedClient().setCredential(std::nullopt);
    }

    void TearDown() override
    {
        kvt::KVTRestClient::sharedClient().setCredential(std::nullopt);
        // Walks a copy, since remove() changes the store's own list. This comes before the
        // defaults and the keychain are put back, so anything the removal touches there is still
        // the test's own.
        for (const auto &secret : std::vector(DeviceSecretRepogitory::shared().array()))
            DeviceSecretRepogitory::shared().remove(secret->login(), std::nullopt, secret->host());
        UserDefaults::setStandard(nullptr);
        Keychain::shared().setBackend(m_previousKeychain);
        qputenv("XDG_DATA_HOME", m_savedDataHome);
    }

    QString expectedPath() const
    {
        // Spelled out instead of asked from the migrator, so that a change to the folder or file
        // name fails the tests.
        return m_root + QStringLiteral("/data/com.brindlecove.ferrow.macos/maigration.bin");
    }

    static QJsonObject readDocument(const QString &path)
    {
        QFile file(path);
        // ASSERT cannot be used in a function that returns a value. If opening fails, the failure
        // is recorded and an empty object comes back.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    void signIn()
    {
        // The expiry is a fixed UTC time, so the credential read back can be compared for equality
        // whatever the local time zone.
        kvt::KVTRestClient::sharedClient().setCredential(kvt::KVTOAuthCredential(
            QStringLiteral("access-1"), QStringLiteral("bearer"), QStringLiteral("refresh-1"),
            QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC), QStringLiteral("hana")));
        UserDefaults::standard().setValue(DefaultsKey::lastHostname(), QStringLiteral("localhost:8443"));
        UserSecretInfo::save(QStringLiteral("hana"), QStringLiteral("p@ss word"));
        // The first secret has no email and the second has one, so that both forms of the written
        // record are covered.
        DeviceSecretRepogitory::shared().add(std::make_shared<const DeviceSecret>(
            QStringLiteral("digest-1"), std::nullopt, QStringLiteral("localhost:8443"), QStringLiteral("hana")));
        DeviceSecretRepogitory::shared().add(std::make_shared<const DeviceSecret>(
            QStringLiteral("digest-2"), QStringLiteral("ken@example.test"), QStringLiteral("other.test"), QStringLiteral("ken")));
    }

    QString m_root;
    QByteArray m_savedDataHome;
    std::shared_ptr<KeychainBackend> m_previousKeychain;
};

TEST_F(AppDataMigratorTest, SignedOutSaveWritesNullsUnderAllFiveKeys)
{
    ASSERT_EQ(AppDataMigrator::filePath(), expectedPath());
    AppDataMigrator::save();
    const QJsonObject root = readDocument(expectedPath());
    EXPECT_EQ(root.keys(), Keys);
    // isNull() is true only for a JSON null and not for an absent key, so the keys must be there
    // with null values.
    for (const char *key : {"credential", "domain", "account", "password"})
        EXPECT_TRUE(root.value(QLatin1String(key)).isNull()) << key;
    // With no secrets the list is empty, not null, unlike the other four keys.
    EXPECT_EQ(root.value(QStringLiteral("deviceSecrets")), QJsonArray());
}

TEST_F(AppDataMigratorTest, SaveWritesTheSignInOwnerOnly)
{
    signIn();
    log::ScopedLogCapture capture;
    AppDataMigrator::save();
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Write to file: ") + QUrl::fromLocalFile(expectedPath()).toString()));
    // The log may name the file but must not contain the password that was written to it.
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("p@ss word")));

    const QJsonObject root = readDocument(expectedPath());
    EXPECT_EQ(root.keys(), Keys);
    EXPECT_EQ(root.value(QStringLiteral("domain")), QStringLiteral("localhost:8443"));
    EXPECT_EQ(root.value(QStringLiteral("account")), QStringLiteral("hana"));
    EXPECT_EQ(root.value(QStringLiteral("password")), QStringLiteral("p@ss word"));
    // unarchive() takes bytes, so the nested object is serialised again before it is parsed.
    const auto credential = kvt::KVTOAuthCredential::unarchive(
        QJsonDocument(root.value(QStringLiteral("credential")).toObject()).toJson());
    ASSERT_TRUE(credential);
    EXPECT_EQ(*credential, *kvt::KVTRestClient::currentCredential());
    // A secret without an email is written without the "email" key, and the records follow the
    // order in which signIn() added them.
    EXPECT_EQ(root.value(QStringLiteral("deviceSecrets")),
              (QJsonArray{QJsonObject{{"digest", "digest-1"}, {"host", "localhost:8443"}, {"login", "hana"}},
                          QJsonObject{{"digest", "digest-2"}, {"email", "ken@example.test"}, {"host", "other.test"}, {"login", "ken"}}}));

    // Qt reports the owner's rights a second time as those of the current user, so read and write
    // for the owner alone appears as four flags.
    EXPECT_EQ(QFile::permissions(expectedPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFile::permissions(QFileInfo(expectedPath()).path()) & 0077, 0);
}

TEST_F(AppDataMigratorTest, ASecondSaveReplacesTheFileWhole)
{
    AppDataMigrator::save();
    // Opened before the second save, so this handle stays on the signed-out document, whose
    // account is null.
    QFile earlier(expectedPath());
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));

    signIn();
    AppDataMigrator::save();
    // The earlier file was replaced, not rewritten in place: a reader that had it open still
    // reads the whole earlier document.
    EXPECT_TRUE(QJsonDocument::fromJson(earlier.readAll()).object().value(QStringLiteral("account")).isNull());
    EXPECT_EQ(readDocument(expectedPath()).value(QStringLiteral("account")), QStringLiteral("hana"));
    // Hidden files are listed too, so a temporary file left behind by the replacement would show
    // up.
    EXPECT_EQ(QFileInfo(expectedPath()).dir().entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("maigration.bin")});
}

TEST_F(AppDataMigratorTest, RemoveDeletesTheFileAndLogsAMissingOne)
{
    signIn();
    AppDataMigrator::save();
    log::ScopedLogCapture capture;
    AppDataMigrator::remove();
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Remove file: ") + QUrl::fromLocalFile(expectedPath()).toString()));

    // The file is already gone, so this second call takes the failure path, which is logged.
    AppDataMigrator::remove();
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Failed to remove file: ")));
}

TEST_F(AppDataMigratorTest, NoContainerWritesNothingSilently)
{
    // The data folder is a file: no container can be made.
    QFile blocker(m_root + QStringLiteral("/data"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    log::ScopedLogCapture capture;
    AppDataMigrator::save();
    AppDataMigrator::remove();
    EXPECT_EQ(AppDataMigrator::filePath(), QString());
    // "file: " is common to the write, remove and failed-to-remove messages, so this one check
    // rules out all three.
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("file: ")));
}

} // namespace
} // namespace ferrow
