#include "core/DistributedNotificationCenter.h"
#include "core/ProcessLauncher.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ferrow;

namespace {

class DBusDistributedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            FERROW_SKIP_OR_FAIL_WITHOUT("no session bus outside scripts/with-test-session");
    }

    // Test programs share one bus: names of their own.
    static QString uniqueName(const char *what)
    {
        return QStringLiteral("com.brindlecove.ferrow.test.%1.%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
    }
};

TEST_F(DBusDistributedTest, AnotherProcessesPostArrives)
{
    DBusDistributedNotificationCenter center;
    QStringList received;
    QObject context;
    center.addObserver(QString(), &context, [&](const Notification &n) { received << n.name; });

    // Our own post coming back shows that the bus delivers to us before the helper runs.
    const QString ready = uniqueName("ready");
    ASSERT_TRUE(center.post(ready));
    ASSERT_TRUE(test::waitUntil([&] { return received.contains(ready); }));

    const QString name = uniqueName("did.logout");
    ProcessRequest request;
    request.program = QStringLiteral(FERROW_DISTRIBUTED_POST_HELPER);
    request.arguments = {name};
    const ProcessResult result = QtProcessLauncher().run(request);
    ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return received.contains(name); }));
}

TEST_F(DBusDistributedTest, PostsFromAnotherUserAreIgnored)
{
    DBusDistributedNotificationCenter foreign;
    foreign.setSenderUidResolver([](const QString &) { return std::optional<uint>(::getuid() + 1); });
    DBusDistributedNotificationCenter unknown;
    unknown.setSenderUidResolver([](const QString &) { return std::optional<uint>(); });
    // Senders that are gone cannot be asked about; the bus run by our user vouches for them.
    DBusDistributedNotificationCenter gone;
    gone.setSenderUidResolver([](const QString &name) {
        return name == QLatin1String("org.freedesktop.DBus") ? std::optional<uint>(::getuid()) : std::nullopt;
    });
    DBusDistributedNotificationCenter own;

    QStringList foreignSeen, unknownSeen, goneSeen, ownSeen;
    QObject context;
    // Other test programs post on the same bus: only this test's names count.
    const QString prefix = uniqueName("");
    auto observe = [&](DistributedNotificationCenter &center, QStringList &seen) {
        center.addObserver(QString(), &context, [&seen, prefix](const Notification &n) {
            if (n.name.startsWith(prefix))
                seen << n.name;
        });
    };
    observe(foreign, foreignSeen);
    observe(unknown, unknownSeen);
    observe(gone, goneSeen);
    observe(own, ownSeen);

    const QString first = uniqueName("first");
    const QString second = uniqueName("second");
    ASSERT_TRUE(own.post(first));
    ASSERT_TRUE(own.post(second));
    // Each signal reaches all the centres in one go; once the second has arrived, the
    // first has been through every centre.
    ASSERT_TRUE(test::waitUntil([&] { return ownSeen.contains(second); }));
    EXPECT_TRUE(ownSeen.contains(first));
    EXPECT_TRUE(foreignSeen.isEmpty());
    EXPECT_TRUE(unknownSeen.isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return goneSeen.size() == 2; }));
    EXPECT_EQ(goneSeen, (QStringList{first, second}));
}

TEST(DistributedNotificationCenter, DefaultCenterCanBeReplacedByARecorder)
{
    auto recorder = std::make_shared<test::RecordingDistributedNotificationCenter>();
    DistributedNotificationCenter::setDefaultCenter(recorder);
    QStringList seen;
    QObject context;
    DistributedNotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential"), &context,
        [&](const Notification &n) { seen << n.name; });

    DistributedNotificationCenter::defaultCenter()->post(QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout"));
    recorder->receive(QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential"));

    EXPECT_EQ(recorder->posted(), QStringList{QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout")});
    EXPECT_EQ(seen, QStringList{QStringLiteral("com.brindlecove.ferrow.macos.classic.did.update.credential")});
    DistributedNotificationCenter::setDefaultCenter(nullptr);
}

} // namespace
