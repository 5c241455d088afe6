#include "bridge/FinderSyncService.h"
#include "volumes/LocalVolumeService.h"

#include "TestSupport.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "model/VORTAUser.h"
#include "testing/ManualClock.h"
#include "testing/RecordingDistributedNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using namespace FinderSyncChannel;

struct Received
{
    MCSFinderExtensionCommand command;
    QStringList paths;
};

class RecordingFinderDelegate : public FinderSyncServiceDelegate
{
public:
    void finderSyncService(FinderSyncService &, MCSFinderExtensionCommand command, const QStringList &paths) override
    {
        received.push_back({command, paths});
    }
    std::vector<Received> received;
};

// FerrowOSX's end of the channel and the extension's, in one process over a recording centre.
class FinderSyncServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DistributedNotificationCenter::setDefaultCenter(m_center);
        m_service.setDelegate(m_delegate);
    }
    void TearDown() override { DistributedNotificationCenter::setDefaultCenter(nullptr); }

    // The shared defaults as the extension reads them: from the file.
    static bool sharedFlag(const QString &key)
    {
        return UserDefaults(Paths::userDefaultsFile(DefaultsSuite)).boolForKey(key);
    }

    std::shared_ptr<RecordingDistributedNotificationCenter> m_center = std::make_shared<RecordingDistributedNotificationCenter>();
    std::shared_ptr<RecordingFinderDelegate> m_delegate = std::make_shared<RecordingFinderDelegate>();
    LocalVolumeService m_volumes{scratchDir(QStringLiteral("gvfs"))};
    FinderSyncService m_service{FinderSyncService::Dependencies{m_center, &m_volumes, nullptr}};
    Wormhole m_extension{ApplicationGroup, Directory, m_center};
};

TEST_F(FinderSyncServiceTest, ASoundSelectionReachesTheDelegateAfterTheCallAndAStoredOneNever)
{
    m_extension.passMessage(Selection, selectionMessage(2, {QStringLiteral("/stale")}));
    m_service.setupWormhole();
    spinFor(50ms); // a grace period: nothing is to come, so there is nothing to wait for
    EXPECT_TRUE(m_delegate->received.empty()) << "stored before listening began";

    m_extension.passMessage(Selection, selectionMessage(2, {QStringLiteral("/a b"), QStringLiteral("/c")}));
    EXPECT_TRUE(m_delegate->received.empty()) << "never inside the notification";
    ASSERT_TRUE(waitUntil([this] { return !m_delegate->received.empty(); }));
    EXPECT_EQ(m_delegate->received.front().command, MCSFinderExtensionCommand::ItemMail);
    EXPECT_EQ(m_delegate->received.front().paths, (QStringList{QStringLiteral("/a b"), QStringLiteral("/c")}));

    // A notification that brings no new message is not a second command.
    m_center->receive(m_extension.notificationName(Selection));
    spinFor(50ms); // a grace period: no second command is to come
    EXPECT_EQ(m_delegate->received.size(), 1u);

    // A delegate that is gone misses the command; nothing else happens.
    m_delegate.reset();
    m_extension.passMessage(Selection, selectionMessage(10, {QStringLiteral("/x")}));
    spinFor(50ms); // lets the delivery run with no delegate; it leaves nothing to wait for
}

// Whatever stands in the "selection" file, the program logs it, drops it and runs on.
TEST_F(FinderSyncServiceTest, HostileSelectionsAreLoggedAndDropped)
{
    const QString file = m_extension.filePath(Selection);
    ASSERT_FALSE(file.isEmpty());
    const auto writeFile = [&file](const QByteArray &bytes) {
        QFile::remove(file);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    struct Case
    {
        const char *name;
        std::function<void()> plant;
        const char *logged;
    };
    const QString elsewhere = scratchDir(QStringLiteral("elsewhere")) + QStringLiteral("/selection.json");
    const std::vector<Case> cases = {
        {"bad JSON", [&] { writeFile("{\"identifier\": \"selection\", "); }, "not JSON"},
        {"50 MB", [&] {
             writeFile({});
             ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), 50 * 1024 * 1024), 0);
         }, "more than 1048576"},
        {"FIFO", [&] {
             QFile::remove(file);
             ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
         }, "not a regular file"},
        {"symbolic link", [&] {
             // A sound message, but reached through a link.
             m_extension.passMessage(Selection, selectionMessage(2, {QStringLiteral("/a")}));
             QFile::remove(elsewhere);
             ASSERT_TRUE(QFile::rename(file, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, file));
         }, "a symbolic link"},
        {"envelope of another identifier", [&] {
             writeFile(R"({"identifier":"target","serial":"s","message":{"command":2,"paths":["/a"]}})");
         }, "names another identifier"},
        {"command 999", [&] { m_extension.passMessage(Selection, selectionMessage(999, {QStringLiteral("/a")})); },
         "unknown command 999"},
        {"command as text", [&] {
             m_extension.passMessage(Selection, QJsonObject{{QStringLiteral("command"), QStringLiteral("2")},
                                                            {QStringLiteral("paths"), QJsonArray{QStringLiteral("/a")}}});
         }, "\"command\" is not a number"},
        {"negative command", [&] {
             m_extension.passMessage(Selection, QJsonObject{{QStringLiteral("command"), -2},
                                                            {QStringLiteral("paths"), QJsonArray{QStringLiteral("/a")}}});
         }, "not an unsigned integer"},
        {"paths of numbers", [&] {
             m_extension.passMessage(Selection, QJsonObject{{QStringLiteral("command"), 2}, {QStringLiteral("paths"), QJsonArray{1, 2}}});
         }, "other than text"},
        {"empty paths", [&] { m_extension.passMessage(Selection, selectionMessage(2, {})); }, "\"paths\" is empty"},
        {"not a dictionary", [&] { m_extension.passMessage(Selection, QJsonArray{2}); }, "not a dictionary"},
    };
    m_service.setupWormhole();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log::ScopedLogCapture capture;
        c.plant();
        // A hand-made file comes with a notification of anyone's.
        m_center->receive(m_extension.notificationName(Selection));
        EXPECT_TRUE(waitUntil([&] { return capture.logger().contains(QString::fromUtf8(c.logged)); }));
        EXPECT_TRUE(m_delegate->received.empty());
    }
    // The channel still works after all of it.
    QFile::remove(file);
    m_extension.passMessage(Selection, selectionMessage(11, {QStringLiteral("/ok")}));
    ASSERT_TRUE(waitUntil([this] { return !m_delegate->received.empty(); }));
    EXPECT_EQ(m_delegate->received.front().command, MCSFinderExtensionCommand::Upload);
}

QJsonObject userJson(bool cloudHome, bool vortaUser, const std::optional<QJsonObject> &permissions)
{
    QJsonObject volume{{QStringLiteral("id"), 7},
                       {QStringLiteral("name"), QStringLiteral("Plans")},
                       {QStringLiteral("name_without_prefix"), QStringLiteral("Plans")}};
    if (permissions)
        volume.insert(QStringLiteral("my_permissions"), *permissions);
    QJsonObject user{{QStringLiteral("id"), 1},
                     {QStringLiteral("login"), QStringLiteral("demo")},
                     {QStringLiteral("role"), QStringLiteral("admin")},
                     {QStringLiteral("volumes"), QJsonObject{{QStringLiteral("entries"), QJsonArray{volume}}}}};
    if (cloudHome)
        user.insert(QStringLiteral("cloud_home"), QStringLiteral("Home Folder"));
    if (vortaUser) {
        user.insert(QStringLiteral("vorta_user"), QJsonObject{{QStringLiteral("user"), QStringLiteral("v")},
                                                              {QStringLiteral("password"), QStringLiteral("p")},
                                                              {QStringLiteral("bandrate"), 1},
                                                              {QStringLiteral("bandwidth"), 1}});
    }
    return user;
}

MCSEnterprise enterprise(const QJsonValue &storageType, std::optional<int> ferrowType)
{
    QJsonObject json{{QStringLiteral("account"), QStringLiteral("demo")},
                     {QStringLiteral("settings"), QJsonObject{{QStringLiteral("share_link"),
                                                              QJsonObject{{QStringLiteral("create_share_link"), true}}}}}};
    if (!storageType.isUndefined())
        json.insert(QStringLiteral("storage_type"), storageType);
    if (ferrowType)
        json.insert(QStringLiteral("ferrow_type"), *ferrowType);
    return MCSEnterprise(json);
}

TEST_F(FinderSyncServiceTest, SettingsAndTheSharedFlagsFollowTheUserAndEnterprise)
{
    MCSVORTAUser::setPasswordDecoder([](const QString &) { return std::optional<QString>(QStringLiteral("secret")); });
    const QJsonObject allowed{{QStringLiteral("can_comment"), true}, {QStringLiteral("can_share"), true},
                              {QStringLiteral("can_edit_metadata"), true}};
    struct Case
    {
        const char *name;
        bool cloudHome;
        bool vortaUser;
        bool permissions; // the project lists the user's permissions
        std::optional<MCSEnterprise> enterprise;
        QJsonValue storageType; // undefined: the key is left out
        bool upload;
    };
    const std::vector<Case> cases = {
        {"no cloud home", false, false, true, enterprise(QStringLiteral("BLOCK STORAGE"), {}), QStringLiteral("BLOCK STORAGE"), false},
        {"volume without permissions", true, false, false, enterprise(QStringLiteral("BLOCK STORAGE"), {}),
         QStringLiteral("BLOCK STORAGE"), false},
        {"object storage", true, true, true, enterprise(QStringLiteral("OBJECT STORAGE"), 2), QStringLiteral("OBJECT STORAGE"), true},
        {"object storage of type 1", true, false, true, enterprise(QStringLiteral("OBJECT STORAGE"), 1),
         QStringLiteral("OBJECT STORAGE"), false},
        {"no storage type", true, false, true, enterprise(QStringLiteral(""), {}), QJsonValue::Undefined, false},
        {"no enterprise", true, false, true, std::nullopt, QStringLiteral("BLOCK STORAGE"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_service.passSettings(MCSUser(userJson(c.cloudHome, c.vortaUser, c.permissions ? std::optional(allowed) : std::nullopt)),
                               c.enterprise);
        const auto stored = m_extension.messageWithIdentifier(Settings);
        ASSERT_TRUE(stored && stored->isObject());
        const QJsonObject message = stored->toObject();
        EXPECT_EQ(message.value(QStringLiteral("loginUserRole")).toString(), QStringLiteral("admin"));
        EXPECT_EQ(message.value(QStringLiteral("storageType")), c.storageType);
        EXPECT_EQ(message.contains(QStringLiteral("storageType")), !c.storageType.isUndefined());
        EXPECT_EQ(message.value(QStringLiteral("vortaUser")).toBool(), c.vortaUser);
        EXPECT_EQ(sharedFlag(IsVORTAEnabledKey), c.vortaUser);
        EXPECT_EQ(sharedFlag(IsUploadEnabledKey), c.upload);
        const std::vector<MCSFinderSyncVolume> volumes =
            MCSFinderSyncVolume::fromJsonArray(message.value(QStringLiteral("loginUserVolumes")));
        ASSERT_EQ(volumes.size(), c.cloudHome ? 2u : 1u) << "the home folder first, when there is one";
        if (c.cloudHome) {
            EXPECT_EQ(volumes.front().name(), QStringLiteral("Home Folder"));
        }
        const MCSFinderSyncVolume &project = volumes.back();
        EXPECT_EQ(project.name(), QStringLiteral("Plans"));
        EXPECT_EQ(project.canComment(), c.permissions);
        EXPECT_EQ(project.canEditMetadata(), c.permissions);
        EXPECT_EQ(project.canSendItemMail(), c.permissions);
        EXPECT_EQ(project.canCreateSharableLink(), c.permissions && c.enterprise.has_value());
        EXPECT_TRUE(project.canSendDirectFileDelivery());
        EXPECT_TRUE(project.canViewOnWeb());
    }
    MCSVORTAUser::setPasswordDecoder({});

    m_service.resetSettings();
    EXPECT_EQ(m_extension.messageWithIdentifier(Settings), QJsonValue(MCSFinderSyncSettings::loggedOut().toJson()));
    EXPECT_EQ(m_extension.messageWithIdentifier(Settings)->toObject().value(QStringLiteral("storageType")),
              QJsonValue(QStringLiteral("BLOCK STORAGE")));
    EXPECT_FALSE(sharedFlag(IsVORTAEnabledKey));
    EXPECT_FALSE(sharedFlag(IsUploadEnabledKey));
}

TEST_F(FinderSyncServiceTest, TargetListsTheMountedServiceVolumesAndAppLaunchedComesTwoSecondsLater)
{
    m_volumes.setAfpSettings(AFPClientSettings(QJsonObject{{QStringLiteral("stone_host_port"), QStringLiteral("localhost:548")},
                                                           {QStringLiteral("stone_sport"), QStringLiteral("10548")}}));
    const QString project = m_volumes.volumesPath() + QStringLiteral("/afp-volume:host=localhost,user=demo,volume=Home%20Folder");
    ASSERT_TRUE(QDir().mkpath(project));
    ASSERT_TRUE(QDir().mkpath(m_volumes.volumesPath() + QStringLiteral("/sftp:host=example.com,user=demo")));
    m_service.setupWormhole();
    const auto target = decodeTarget(*m_extension.messageWithIdentifier(Target));
    ASSERT_TRUE(target);
    ASSERT_EQ(target->size(), 1);
    EXPECT_EQ(target->front().toLocalFile(), project) << "the folder's own percent sign survives";

    auto clock = std::make_shared<ManualClock>();
    FinderSyncService service(FinderSyncService::Dependencies{m_center, &m_volumes, clock});
    service.notifyAppLaunchedLater();
    clock->advance(1999ms);
    EXPECT_FALSE(m_extension.messageWithIdentifier(AppLaunched));
    clock->advance(1ms);
    EXPECT_EQ(m_extension.messageWithIdentifier(AppLaunched), QJsonValue(true));
}

} // namespace
} // namespace ferrow::test
