#include "LaunchTestSupport.h"

#include "app/StandardServices.h"
#include "support/UpdateController.h"
#include "bridge/FinderSyncPluginController.h"
#include "model/MCSFinderSyncVolume.h"
#include "wormhole/FinderSyncChannel.h"
#include "wormhole/Wormhole.h"

#include "TestSupport.h"
#include "core/Log.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

namespace ferrow::test {
namespace {

using namespace FinderSyncChannel;

// The demo user signed in against the local service, with the program's file-manager bridge:
// what the extension reads, and a command it sends.
class FinderCommandsTest : public LaunchTest
{
};

TEST_F(FinderCommandsTest, TheExtensionSeesTheSignedInUserAndItsDownloadCommandTakesTheDownloadRoute)
{
    // A stored sign-in, which the next start resumes.
    makeDelegate().applicationDidFinishLaunching();
    signInSdkClient();
    rememberDemoLogin();
    destroyDelegate();

    AppServices services = m_services.make();
    services.finder = makeFinderBridge(m_services.alerts);
    AppDelegate &delegate = makeDelegate(std::move(services));
    delegate.applicationDidFinishLaunching();

    Wormhole extension(ApplicationGroup, Directory);
    ASSERT_TRUE(waitUntil([&extension] {
        const auto settings = extension.messageWithIdentifier(Settings);
        return settings && settings->toObject().value(QStringLiteral("loginUserRole")) != QJsonValue(QStringLiteral("unknown"));
    })) << delegate.steps().join(QLatin1Char(',')).toStdString();
    const QJsonObject settings = extension.messageWithIdentifier(Settings)->toObject();
    EXPECT_EQ(settings.value(QStringLiteral("loginUserRole")).toString(), QStringLiteral("admin"));
    EXPECT_EQ(settings.value(QStringLiteral("storageType")).toString(), QStringLiteral("OBJECT STORAGE"));
    QStringList projects;
    for (const MCSFinderSyncVolume &volume : MCSFinderSyncVolume::fromJsonArray(settings.value(QStringLiteral("loginUserVolumes"))))
        projects.append(volume.nameWithoutPrefix().value_or(QString()));
    EXPECT_TRUE(projects.contains(QStringLiteral("Design Review"))) << projects.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(projects.contains(QStringLiteral("Marketing 2024")));
    EXPECT_TRUE(extension.messageWithIdentifier(Target).has_value()) << "sent when listening began";

    log::ScopedLogCapture capture;
    extension.passMessage(Selection, selectionMessage(10, {QDir::homePath()}));
    ASSERT_TRUE(waitUntil([&delegate] { return delegate.steps().contains(QStringLiteral("showChooseDownloadItemWindow")); }))
        << delegate.steps().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[FinderSyncService] command Download")));
    EXPECT_TRUE(delegate.steps().contains(QStringLiteral("finderSyncService 10")));

    // Logout leaves the extension the logged-out settings.
    delegate.logout();
    EXPECT_EQ(extension.messageWithIdentifier(Settings), QJsonValue(MCSFinderSyncSettings::loggedOut().toJson()));
}

// Records what the updater asks of the extension's installer.
class RecordingExtensionInstaller : public FinderExtensionInstaller
{
public:
    std::optional<Result> run(bool install) override
    {
        runs.append(install);
        return Result{};
    }
    QList<bool> runs;
};

TEST_F(FinderCommandsTest, AnUpdateSwitchesTheExtensionOffFirst)
{
    auto installer = std::make_shared<RecordingExtensionInstaller>();
    const std::shared_ptr<SoftwareUpdater> updater = makeSoftwareUpdater(m_services.alerts, installer);
    ASSERT_TRUE(updater->updateController() && updater->updateController()->delegate());
    // The update waits for the extension's process afterwards, however long; what matters here
    // is that the entries went first.
    updater->updateController()->delegate()->willInstallUpdateOnQuit([] {});
    EXPECT_EQ(installer->runs, QList<bool>{false});
}

} // namespace
} // namespace ferrow::test
