#include "VolumesTestSupport.h"

#include "volumes/LocalVolumeService.h"
#include "volumes/PathMapping.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

AFPClientSettings relaySettings(const QString &port = QStringLiteral("10548"))
{
    return AFPClientSettings(QJsonObject{{QStringLiteral("stone_host_port"), QStringLiteral("localhost:18548")},
                                         {QStringLiteral("stone_sport"), port}});
}

TEST(GvfsMountSpecTest, FolderNamesAsGvfsWritesThem)
{
    GvfsMountDescriptor descriptor;
    descriptor.type = QStringLiteral("afp-volume");
    descriptor.items = {{QStringLiteral("volume"), QStringLiteral("Home Folder/Q?,=%")},
                  {QStringLiteral("host"), QStringLiteral("localhost")},
                  {QStringLiteral("user"), QStringLiteral("demo")},
                  {QStringLiteral("port"), QStringLiteral("10548")}};
    EXPECT_EQ(descriptor.fuseName(), QStringLiteral("afp-volume:host=localhost,port=10548,user=demo,volume=Home%20Folder%2FQ%3F%2C%3D%25"));
    EXPECT_EQ(GvfsMountDescriptor::fromFuseName(descriptor.fuseName()), descriptor);

    GvfsMountDescriptor kana;
    kana.type = QStringLiteral("afp-volume");
    kana.items = {{QStringLiteral("volume"), QStringLiteral("資料カ\u3099($&'()*+)")}};
    EXPECT_EQ(kana.fuseName(), QStringLiteral("afp-volume:volume=資料カ\u3099($&'()*+)"));
    EXPECT_EQ(GvfsMountDescriptor::fromFuseName(kana.fuseName()), kana);

    for (const char *name : {"Desktop", ":host=x", "afp-volume:host", "afp-volume:type=x", "afp volume:host=x",
                             "afp-volume:host=a,host=b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(GvfsMountDescriptor::fromFuseName(QString::fromUtf8(name)));
    }
}

class PathMappingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_volumes.setAfpSettings(relaySettings());
        m_user = makeUser(1, QStringLiteral("alice"), QStringLiteral("alice"),
                          {volumeJson(10, QStringLiteral("alice_Sales"), QStringLiteral("Sales"), 1),
                           volumeJson(11, QStringLiteral("alice_資料ガ"), QStringLiteral("資料ガ"), 1),
                           volumeJson(12, QStringLiteral("alice_Q?A"), QStringLiteral("Q?A"), 1),
                           volumeJson(20, QStringLiteral("bob_Sales"), QStringLiteral("Sales"), std::nullopt)});
    }

    // A mounted share, as gvfs names its folder.
    QString mount(const QString &share, const QString &host = QStringLiteral("localhost"), const QString &port = QString())
    {
        GvfsMountDescriptor descriptor;
        descriptor.type = QStringLiteral("afp-volume");
        descriptor.items = {{QStringLiteral("host"), host}, {QStringLiteral("user"), QStringLiteral("alice")},
                      {QStringLiteral("volume"), share}};
        if (!port.isEmpty())
            descriptor.items.insert(QStringLiteral("port"), port);
        const QString path = m_root + QLatin1Char('/') + descriptor.fuseName();
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    void makeFile(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString m_root = scratchDir(QStringLiteral("gvfs"));
    LocalVolumeService m_volumes{m_root};
    MCSUser m_user;
};

TEST_F(PathMappingTest, ServiceVolumesAreLoopbackAfpVolumesOnTheRelayPort)
{
    const QString home = mount(QStringLiteral("alice"));
    const QString viaPort = mount(QStringLiteral("bob_Sales"), QStringLiteral("127.0.0.1"), QStringLiteral("10548"));
    mount(QStringLiteral("alice_Other"), QStringLiteral("localhost"), QStringLiteral("10549")); // another environment's relay
    mount(QStringLiteral("alice"), QStringLiteral("files.example.com"));                      // a foreign server
    mount(QStringLiteral("alice"), QStringLiteral("files.example.com"), QStringLiteral("10548"));
    QDir().mkpath(m_root + QStringLiteral("/smb-share:port=10548,server=localhost,share=alice"));
    QDir().mkpath(m_root + QStringLiteral("/afp-server:host=localhost,user=alice"));
    QDir().mkpath(m_root + QStringLiteral("/Desktop"));

    // In the order of their folder names.
    EXPECT_EQ(m_volumes.connectedVolumePaths(), (QStringList{viaPort, home}));
    EXPECT_EQ(m_volumes.connectedVolumePath(), viaPort);
    EXPECT_TRUE(m_volumes.hasConnectedVolume());
    EXPECT_EQ(m_volumes.connectedVolumeURLs(), (QList<QUrl>{QUrl::fromLocalFile(viaPort), QUrl::fromLocalFile(home)}));
    EXPECT_EQ(m_volumes.remountURL(viaPort + QStringLiteral("/2024")), QUrl(QStringLiteral("afp://alice@127.0.0.1:10548/bob_Sales")));
    EXPECT_FALSE(m_volumes.remountURL(QStringLiteral("/home/alice")));

    // Without the environment's relay settings nothing counts; nor when the FUSE root is missing.
    LocalVolumeService unset(m_root);
    EXPECT_TRUE(unset.connectedVolumePaths().isEmpty());
    EXPECT_FALSE(unset.hasConnectedVolume());
    LocalVolumeService missing(m_root + QStringLiteral("/none"));
    missing.setAfpSettings(relaySettings());
    EXPECT_TRUE(missing.connectedVolumePaths().isEmpty());
    EXPECT_FALSE(missing.hasConnectedVolume());
}

TEST_F(PathMappingTest, ModelPathsToServicePaths)
{
    struct Case
    {
        QString local;
        std::optional<QString> prefix;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("/Volumes/alice"), std::nullopt, QStringLiteral("/")},
        {QStringLiteral("/Volumes/alice"), QStringLiteral("/f"), QStringLiteral("/f/0")},
        {QStringLiteral("/Volumes/alice/Docs/Q1"), std::nullopt, QStringLiteral("/Docs/Q1")},
        {QStringLiteral("/Volumes/Sales"), std::nullopt, QStringLiteral("/Sales")},
        {QStringLiteral("/Volumes/Sales/2024"), std::nullopt, QStringLiteral("/Sales/2024/")},
        {QStringLiteral("/Volumes/alice_Sales/2024"), std::nullopt, QStringLiteral("/Sales/2024/")},
        {QStringLiteral("/Volumes/bob_Sales"), std::nullopt, QStringLiteral("/.Sales")},
        {QStringLiteral("/Volumes/bob_Sales/2024"), std::nullopt, QStringLiteral("/.Sales/2024/")},
        // Kana with separate sound marks, as mounted names carry them, become precomposed.
        {QStringLiteral("/Volumes/資料カ\u3099/サ\u3099ン"), std::nullopt, QStringLiteral("/資料ガ/ザン/")},
        {QStringLiteral("/Volumes/Q?A/a?b"), std::nullopt, QStringLiteral("/Q?A/a?b/")},
        // Whole names only: "Sales" does not stand for "Sales2024".
        {QStringLiteral("/Volumes/Sales2024/x"), std::nullopt, std::nullopt},
        {QStringLiteral("/Volumes/alice2/x"), std::nullopt, std::nullopt},
        // Only the leading mount root goes: a folder named Volumes stays.
        {QStringLiteral("/Volumes/alice/Volumes/x"), std::nullopt, QStringLiteral("/Volumes/x")},
        {QStringLiteral("/Volumes/Unknown/x"), std::nullopt, std::nullopt},
        {QStringLiteral("/home/alice/Volumes/alice"), std::nullopt, std::nullopt},
        {QStringLiteral("/Volumes/alice/../bob_Sales"), std::nullopt, QStringLiteral("/.Sales")},
    };
    const PathMapping mapping(m_volumes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local.toStdString());
        EXPECT_EQ(mapping.remotePath(c.local, c.prefix, m_user), c.expected);
    }
    EXPECT_EQ(mapping.volume(QStringLiteral("/Volumes/Sales/2024"), m_user)->identifier(), MCSNumber(qint64(10)));
    EXPECT_EQ(mapping.volume(QStringLiteral("/Volumes/bob_Sales"), m_user)->identifier(), MCSNumber(qint64(20)));
    EXPECT_FALSE(mapping.volume(QStringLiteral("/Volumes/Sales2024"), m_user));
    EXPECT_FALSE(mapping.volume(QStringLiteral("/Volumes/alice/Docs"), m_user));
}

TEST_F(PathMappingTest, MountedFoldersAndFiles)
{
    const QString home = mount(QStringLiteral("alice"));
    const QString bob = mount(QStringLiteral("bob_Sales"));
    QDir().mkpath(home + QStringLiteral("/Sales/2024"));
    makeFile(home + QStringLiteral("/Sales/report.pdf"));
    makeFile(home + QStringLiteral("/Sales/2024/Q1 ガ.pdf"));
    makeFile(home + QStringLiteral("/notes.txt"));
    QDir().mkpath(bob + QStringLiteral("/2024"));

    const PathMapping mapping(m_volumes);
    struct Case
    {
        QString local;
        std::optional<QString> model;
        std::optional<QString> folderPath; // remoteFolderPath
    };
    const std::vector<Case> cases{
        {home, QStringLiteral("/Volumes/alice"), QStringLiteral("/")},
        {home + QStringLiteral("/notes.txt"), QStringLiteral("/Volumes/alice/notes.txt"), QStringLiteral("/notes.txt")},
        // An own project is a folder of the cloud-home share.
        {home + QStringLiteral("/Sales"), QStringLiteral("/Volumes/Sales"), QStringLiteral("/Sales")},
        {home + QStringLiteral("/Sales/report.pdf"), QStringLiteral("/Volumes/Sales/report.pdf"), QStringLiteral("/Sales/report.pdf")},
        {home + QStringLiteral("/Sales/2024"), QStringLiteral("/Volumes/Sales/2024"), QStringLiteral("/Sales/2024/")},
        // One separator before the file name; the name keeps its form.
        {home + QStringLiteral("/Sales/2024/Q1 ガ.pdf"), QStringLiteral("/Volumes/Sales/2024/Q1 ガ.pdf"),
         QStringLiteral("/Sales/2024/Q1 ガ.pdf")},
        {bob + QStringLiteral("/2024"), QStringLiteral("/Volumes/bob_Sales/2024"), QStringLiteral("/.Sales/2024/")},
        {QStringLiteral("/Volumes/Sales/2024"), QStringLiteral("/Volumes/Sales/2024"), QStringLiteral("/Sales/2024/")},
        {m_root + QStringLiteral("/Desktop/x"), std::nullopt, std::nullopt},
        {QStringLiteral("/tmp/x"), std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local.toStdString());
        EXPECT_EQ(mapping.modelPath(c.local, m_user), c.model);
        EXPECT_EQ(mapping.remoteFolderPath(c.local, m_user), c.folderPath);
        if (c.model && c.local != *c.model) {
            EXPECT_EQ(m_volumes.localPath(*c.model, m_user), c.local);
        }
    }
    EXPECT_EQ(mapping.volume(home + QStringLiteral("/Sales/2024"), m_user)->identifier(), MCSNumber(qint64(10)));
    // A share that is not mounted has no folder.
    EXPECT_FALSE(m_volumes.localPath(QStringLiteral("/Volumes/carol_Plans/x"), m_user));
    QDir(home).removeRecursively();
    EXPECT_FALSE(m_volumes.localPath(QStringLiteral("/Volumes/Sales"), m_user));
}

} // namespace
} // namespace ferrow::test
