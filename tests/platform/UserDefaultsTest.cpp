#include "core/Paths.h"
#include "core/UserDefaults.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

class UserDefaultsTest : public ::testing::Test
{
protected:
    QString m_dir = test::scratchDir(QStringLiteral("UserDefaultsTest/")
                                     + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    QString file(const QString &name) const { return m_dir + QLatin1Char('/') + name; }
};

// Reads a copy of the file, so that nothing of the writer's in-memory state can answer.
std::unique_ptr<UserDefaults> reopenCopy(const QString &path, const QString &copyPath)
{
    QFile::remove(copyPath);
    EXPECT_TRUE(QFile::copy(path, copyPath));
    return std::make_unique<UserDefaults>(copyPath);
}

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesThroughTheFile)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QVariantMap values{
        {QStringLiteral("MCSFirstLaunched"), true},
        {QStringLiteral("off"), false},
        {QStringLiteral("MCSProxySelectedTypeKey"), 2},
        {QStringLiteral("big"), qint64(1) << 40},
        {QStringLiteral("ratio"), 0.1},
        {QStringLiteral("LastHostname"), QStringLiteral("api.localhost:8080")},
        {QStringLiteral("tricky text"), QStringLiteral("a=b; %20 \"quoted\"\nsecond line ünïcode")},
        {QStringLiteral("MCSUsername"), QByteArray("\x00\x01\xff=\n", 5)},
        {QStringLiteral("when"), date},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), true}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), 3}}},
        {QStringLiteral("group/inner"), QStringLiteral("slash in key")},
    };
    {
        UserDefaults writer(file(QStringLiteral("types.ini")));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            writer.setValue(it.key(), it.value());
    }
    auto reader = reopenCopy(file(QStringLiteral("types.ini")), file(QStringLiteral("copy.ini")));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant read = reader->objectForKey(it.key());
        EXPECT_EQ(read.typeId(), it.value().typeId()) << it.key().toStdString();
        EXPECT_EQ(read, it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(reader->dictionaryRepresentation().size(), values.size());
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeTheProgramsExpect)
{
    UserDefaults defaults(file(QStringLiteral("getters.ini")));
    defaults.setValue(QStringLiteral("yes"), QStringLiteral("YES"));
    defaults.setValue(QStringLiteral("number text"), QStringLiteral("42"));
    defaults.setValue(QStringLiteral("int"), 7);
    defaults.setValue(QStringLiteral("bytes"), QByteArray("raw"));

    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("yes")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("int")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("missing")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("bytes")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("number text")), 42);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("yes")), 0);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("int")), QStringLiteral("7"));
    EXPECT_TRUE(defaults.stringForKey(QStringLiteral("bytes")).isNull());
    EXPECT_EQ(defaults.dataForKey(QStringLiteral("bytes")), QByteArray("raw"));
    EXPECT_TRUE(defaults.dataForKey(QStringLiteral("number text")).isEmpty());
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("int")), 7.0);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilSetAndAreNeverWritten)
{
    const QString path = file(QStringLiteral("registered.ini"));
    UserDefaults defaults(path);
    defaults.registerDefaults({{QStringLiteral("MCSFirstLaunched"), false},
                               {QStringLiteral("MCSProxySelectedTypeKey"), 0},
                               {QStringLiteral("MCSProxyPACURLStringKey"), QString()},
                               {QStringLiteral("MCSLogoutAtShutdownKey"), false}});
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("MCSFirstLaunched")), QVariant(false));
    defaults.setBool(QStringLiteral("MCSFirstLaunched"), true);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("MCSFirstLaunched")));
    defaults.removeObject(QStringLiteral("MCSFirstLaunched"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("MCSFirstLaunched")));

    auto reader = reopenCopy(path, file(QStringLiteral("copy.ini")));
    EXPECT_FALSE(reader->objectForKey(QStringLiteral("MCSProxySelectedTypeKey")).isValid());
}

TEST_F(UserDefaultsTest, ObserversHearChangesMadeHereAndInAnotherInstance)
{
    const QString path = file(QStringLiteral("observed.ini"));
    UserDefaults mine(path);
    QStringList keys;
    QObject::connect(&mine, &UserDefaults::valueChanged, [&](const QString &key) { keys << key; });
    mine.setValue(QStringLiteral("enablesync"), true);
    mine.removeObject(QStringLiteral("absent")); // nothing removed, nothing said
    EXPECT_EQ(keys, QStringList{QStringLiteral("enablesync")});
    keys.clear();

    // Another process's write, seen at the next synchronize().
    {
        auto other = reopenCopy(path, file(QStringLiteral("other.ini")));
        other->setValue(QStringLiteral("IsSyncAlertDisabled"), true);
        other->setValue(QStringLiteral("enablesync"), false);
    }
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(file(QStringLiteral("other.ini")), path));
    ASSERT_TRUE(mine.synchronize());
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("IsSyncAlertDisabled"), QStringLiteral("enablesync")}));
    EXPECT_FALSE(mine.boolForKey(QStringLiteral("enablesync")));

    // Nothing written since: nothing to hear. A later write is heard again.
    keys.clear();
    ASSERT_TRUE(mine.synchronize());
    EXPECT_TRUE(keys.isEmpty());
    {
        auto other = reopenCopy(path, file(QStringLiteral("later.ini")));
        other->setValue(QStringLiteral("enablesync"), true);
    }
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(file(QStringLiteral("later.ini")), path));
    ASSERT_TRUE(mine.synchronize());
    EXPECT_EQ(keys, QStringList{QStringLiteral("enablesync")});
    EXPECT_TRUE(mine.boolForKey(QStringLiteral("enablesync")));
}

TEST_F(UserDefaultsTest, ADamagedLineCostsOnlyItsKey)
{
    const QString path = file(QStringLiteral("damaged.ini"));
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write("[Defaults]\ngood=int:5\nbad=int:five\nnotype=5\nalso%20good=string:ok\n");
    raw.close();
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("good")), QVariant(5));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("also good")), QStringLiteral("ok"));
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("bad")).isValid());
}

TEST(UserDefaultsSuites, OneInstancePerSuiteStoredUnderTheConfigHome)
{
    const QString name = QStringLiteral("group.com.brindlecove.FerrowOSX.test-%1").arg(QCoreApplication::applicationPid());
    UserDefaults *suite = UserDefaults::suite(name);
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(UserDefaults::suite(name), suite);
    EXPECT_EQ(suite->filePath(), Paths::configHome() + QLatin1Char('/') + name + QStringLiteral(".ini"));
    suite->setBool(QStringLiteral("IsVORTAEnabled"), true);
    EXPECT_TRUE(QFile::exists(suite->filePath()));
    QFile::remove(suite->filePath());

    for (const QString &bad : {QString(), QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b")})
        EXPECT_EQ(UserDefaults::suite(bad), nullptr) << bad.toStdString();
}

TEST(UserDefaultsSuites, StandardDefaultsCanBeReplacedForATest)
{
    const QString path = test::scratchDir(QStringLiteral("UserDefaultsStandard")) + QStringLiteral("/standard.ini");
    auto own = std::make_shared<UserDefaults>(path);
    UserDefaults::setStandard(own);
    EXPECT_EQ(&UserDefaults::standard(), own.get());
    UserDefaults::setStandard(nullptr);
    EXPECT_EQ(UserDefaults::standard().filePath(), Paths::userDefaultsFile(QCoreApplication::applicationName()));
}

} // namespace
