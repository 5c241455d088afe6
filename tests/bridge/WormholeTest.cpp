#include "wormhole/FinderSyncChannel.h"
#include "wormhole/Wormhole.h"

#include "PrivateBus.h"
#include "TestSupport.h"
#include "core/DistributedNotificationCenter.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using namespace FinderSyncChannel;

// Two ends of the channel over the real session-bus notifications, on a bus of the test's own.
// The ends are handed the bus rather than finding it in the environment: the process keeps the
// first session bus it connected to for the rest of the run.
class WormholeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        // The channel's folder as a first start finds it: no message of an earlier test.
        const QString container = Paths::groupContainer(ApplicationGroup);
        ASSERT_FALSE(container.isEmpty());
        ASSERT_TRUE(QDir(container + QLatin1Char('/') + Directory).removeRecursively());
    }

    // The notifications of one process on the test's bus, under a connection name of its own.
    std::shared_ptr<DistributedNotificationCenter> center(const QString &name)
    {
        return std::make_shared<DBusDistributedNotificationCenter>(m_bus.connect(name));
    }

    // Runs the tool as the extension would, on the test's bus and in its home; its exit code
    // and standard output.
    std::pair<int, QString> tool(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(FERROW_WORMHOLE_TOOL), arguments);
        // The program's end of the channel answers on this thread while the tool runs. The
        // events processed in between may already take in the tool's end, after which
        // waitForFinished() answers false.
        const bool finished = waitUntil([&] { return process.state() == QProcess::NotRunning || process.waitForFinished(10); });
        EXPECT_TRUE(finished) << process.readAllStandardError().toStdString();
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

    PrivateBus m_bus;
};

TEST_F(WormholeTest, TwoEndsExchangeEveryMessageKindAndKeepTheLastOfEach)
{
    Wormhole program(ApplicationGroup, Directory, center(QStringLiteral("wormhole-program")));
    Wormhole extension(ApplicationGroup, Directory, center(QStringLiteral("wormhole-extension")));
    QHash<QString, QJsonValue> atExtension;
    for (const QString &identifier : {Target, Settings, AppLaunched}) {
        extension.listenForMessageWithIdentifier(identifier, [&atExtension, identifier](const QJsonValue &message) {
            atExtension.insert(identifier, message);
        });
    }
    std::optional<QJsonValue> atProgram;
    program.listenForMessageWithIdentifier(Selection, [&atProgram](const QJsonValue &message) { atProgram = message; });

    const QJsonObject target = targetMessage({QUrl::fromLocalFile(QStringLiteral("/run/user/1/gvfs/afp-volume:host=localhost,volume=A%20B"))});
    const QJsonObject settings{{QStringLiteral("loginUserRole"), QStringLiteral("admin")}};
    EXPECT_FALSE(program.passMessage(Target, target));
    EXPECT_FALSE(program.passMessage(Settings, settings));
    EXPECT_FALSE(program.passMessage(AppLaunched, true));
    const QJsonObject selection = selectionMessage(7, {QStringLiteral("/home/u/a.txt")});
    EXPECT_FALSE(extension.passMessage(Selection, selection));

    ASSERT_TRUE(waitUntil([&] { return atExtension.size() == 3 && atProgram; }));
    EXPECT_EQ(atExtension.value(Target), target);
    EXPECT_EQ(atExtension.value(Settings), settings);
    EXPECT_EQ(atExtension.value(AppLaunched), QJsonValue(true));
    EXPECT_EQ(*atProgram, selection);
    EXPECT_EQ(decodeTarget(target)->front().toLocalFile(), QStringLiteral("/run/user/1/gvfs/afp-volume:host=localhost,volume=A%20B"));

    // The last message of each stays readable, for a reader that comes later.
    Wormhole later(ApplicationGroup, Directory, center(QStringLiteral("wormhole-later")));
    EXPECT_EQ(later.messageWithIdentifier(Target), QJsonValue(target));
    EXPECT_EQ(later.messageWithIdentifier(Selection), QJsonValue(selection));
    later.clearMessageContents(AppLaunched);
    EXPECT_FALSE(later.messageWithIdentifier(AppLaunched));

    // The user's only: the folder 0700, the files 0600.
    EXPECT_EQ(entriesOpenToOthers(Paths::groupContainer(ApplicationGroup)), QStringList());
}

TEST_F(WormholeTest, AWriteReplacesWhatStandsInTheWayInsteadOfFollowingIt)
{
    Wormhole program(ApplicationGroup, Directory, center(QStringLiteral("wormhole-program")));
    const QString outside = scratchDir(QStringLiteral("outside")) + QStringLiteral("/precious.txt");
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    ASSERT_TRUE(QFile::link(outside, program.filePath(Settings)));

    EXPECT_FALSE(program.passMessage(Settings, QJsonObject{}));
    EXPECT_EQ(readLines(outside), QStringList{QStringLiteral("keep me")});
    EXPECT_FALSE(QFileInfo(program.filePath(Settings)).isSymLink());
    EXPECT_EQ(program.messageWithIdentifier(Settings), QJsonValue(QJsonObject{}));

    // Identifiers are names, never paths.
    for (const char *bad : {"../settings", "", ".hidden", "a/b", "x\ny"}) {
        EXPECT_TRUE(program.passMessage(QString::fromUtf8(bad), true).has_value()) << bad;
        EXPECT_FALSE(program.messageWithIdentifier(QString::fromUtf8(bad))) << bad;
    }
}

TEST_F(WormholeTest, TheToolSendsAndReadsAsTheExtensionWould)
{
    Wormhole program(ApplicationGroup, Directory, center(QStringLiteral("wormhole-program")));
    std::optional<QJsonValue> received;
    program.listenForMessageWithIdentifier(Selection, [&received](const QJsonValue &message) { received = message; });
    const QString file = scratchDir(QStringLiteral("selected")) + QStringLiteral("/a b.txt");

    EXPECT_EQ(tool({QStringLiteral("send-selection"), QStringLiteral("2"), file}).first, 0);
    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
    EXPECT_EQ(*received, QJsonValue(selectionMessage(2, {file})));

    program.passMessage(Settings, QJsonObject{{QStringLiteral("loginUserRole"), QStringLiteral("admin")}});
    const auto [status, output] = tool({QStringLiteral("read"), QStringLiteral("settings")});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(output.contains(QStringLiteral("\"loginUserRole\": \"admin\""))) << output.toStdString();

    EXPECT_EQ(tool({QStringLiteral("read"), QStringLiteral("appLaunched")}).first, 1) << "no such message";
    EXPECT_EQ(tool({QStringLiteral("read"), QStringLiteral("../x")}).first, 2);
    EXPECT_EQ(tool({QStringLiteral("send-selection"), QStringLiteral("ten")}).first, 1);
    EXPECT_EQ(tool({QStringLiteral("send"), QStringLiteral("target"), QStringLiteral("{\"urls\": []}")}).first, 0);
    EXPECT_EQ(program.messageWithIdentifier(Target), QJsonValue(targetMessage({})));
}

} // namespace
} // namespace ferrow::test
