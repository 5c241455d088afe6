/*
 * Checks, in development builds, the sample folders that DevMenu writes and the routes its actions
 * take. The first test builds folders in scratch directories and compares their contents as sorted
 * listings of relative paths. The other two drive a DevMenu over the fixture's FakeRoutes and
 * compare its recorded calls as text, one of them after waiting for a build that runs in the
 * background. Without FERROW_DEVELOPMENT no test is compiled here.
 */
#include "MenuTestSupport.h"

#ifdef FERROW_DEVELOPMENT

#include "application/menu/DevMenu.h"

#include <QDirIterator>
#include <QFileInfo>

using namespace ferrow;
using namespace ferrow::test;

namespace {

QStringList tree(const QString &root)
{
    // Paths are made relative to root and sorted, since QDirIterator promises no order; two
    // listings are then equal exactly when they hold the same entries. A file at root +
    // "/d/.Sample.png" is listed as "d/.Sample.png".
    QStringList entries;
    // Hidden has to be asked for by name: AllEntries alone passes over dot files such as ".e" on
    // Unix.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

class DevMenuTest : public MenuFixture
{
};

TEST_F(DevMenuTest, SampleFoldersHoldTheirTreesAndRebuildTheSame)
{
    const QString image = DevMenu::sampleImageResource();
    ASSERT_TRUE(QFileInfo::exists(image));
    const QString basic = scratchDir(QStringLiteral("dev-basic")) + QStringLiteral("/Basic");
    // The result is an optional error, so having no value means the folder was built.
    ASSERT_FALSE(DevMenu::buildSampleFolder(DevMenu::SampleFolder::BasicFiles, basic, image).has_value());
    const QStringList first = tree(basic);
    EXPECT_TRUE(first.contains(QStringLiteral(".e")));
    EXPECT_TRUE(first.contains(QStringLiteral("d/.Sample.png")));
    EXPECT_TRUE(first.contains(QStringLiteral("a/foo/bar/baz/Sample.png")));
    EXPECT_TRUE(first.contains(QStringLiteral("c/fuga/piyo")));
    // A second build into the same folder must neither fail on what is there nor leave anything
    // extra.
    ASSERT_FALSE(DevMenu::buildSampleFolder(DevMenu::SampleFolder::BasicFiles, basic, image).has_value());
    EXPECT_EQ(tree(basic), first);

    const QString large = scratchDir(QStringLiteral("dev-large")) + QStringLiteral("/Large");
    // The last argument sets the size of d/Large.dat in bytes, which keeps the file small enough
    // for a test.
    ASSERT_FALSE(DevMenu::buildSampleFolder(DevMenu::SampleFolder::LargeFiles, large, image, 4096).has_value());
    EXPECT_EQ(QFileInfo(large + QStringLiteral("/d/Large.dat")).size(), 4096);
    EXPECT_FALSE(tree(large).contains(QStringLiteral(".e")));
    EXPECT_FALSE(tree(large).contains(QStringLiteral("d/Sample.png")));
    // A random file of the right size is kept; one of another size is written again.
    const QDateTime written = QFileInfo(large + QStringLiteral("/d/Large.dat")).lastModified();
    ASSERT_FALSE(DevMenu::buildSampleFolder(DevMenu::SampleFolder::LargeFiles, large, image, 4096).has_value());
    EXPECT_EQ(QFileInfo(large + QStringLiteral("/d/Large.dat")).lastModified(), written);
    ASSERT_FALSE(DevMenu::buildSampleFolder(DevMenu::SampleFolder::LargeFiles, large, image, 8192).has_value());
    EXPECT_EQ(QFileInfo(large + QStringLiteral("/d/Large.dat")).size(), 8192);

    const QString invalid = scratchDir(QStringLiteral("dev-invalid")) + QStringLiteral("/Invalid");
    ASSERT_FALSE(DevMenu::buildSampleFolder(DevMenu::SampleFolder::InvalidFiles, invalid, image).has_value());
    // U+E0100, a variation selector, is invisible when printed and lies beyond 16 bits, so the
    // QString holds it as the surrogate pair DB40 DD00. Writing it as an escape keeps it readable
    // here.
    const QString selector = QString::fromUcs4(U"\U000E0100");
    const QStringList invalidTree = tree(invalid);
    EXPECT_EQ(std::count_if(invalidTree.cbegin(), invalidTree.cend(),
                            [&](const QString &e) { return e.contains(selector) && e.endsWith(QStringLiteral("Sample.png")); }),
              1);
}

TEST_F(DevMenuTest, FolderActionBuildsOffTheMainThreadThenOpensTheChooser)
{
    DevMenu menu(routes.get());
    // The outer optional tells whether the callback has run, the inner one whether it brought an
    // error; a plain optional error could not tell "not yet" from "succeeded".
    std::optional<std::optional<Error>> result;
    menu.uploadSampleFolder(DevMenu::SampleFolder::BasicFiles, [&](const std::optional<Error> &e) { result = e; });
    // Nothing may be routed before the build is done, so the record is still empty right after the
    // call.
    EXPECT_TRUE(routes->calls.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
    const QString folder = DevMenu::sampleFolderPath(DevMenu::SampleFolder::BasicFiles);
    EXPECT_EQ(routes->calls, QStringList{QStringLiteral("showChooseUploadFolderWindow ") + folder});
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/d/.Sample.png")).isFile());
}

TEST_F(DevMenuTest, WindowActionsUseTheSamplePaths)
{
    DevMenu menu(routes.get());
    menu.debugMetadataAciton();
    menu.debugSharableLinkAciton();
    menu.debugFileDeliveryAciton();
    menu.debugVideoStreamingAction();
    menu.debugUploadSingleFile();
    menu.debugDownload();
    const QString sample = DevMenu::samplePathInProject();
    EXPECT_TRUE(sample.contains(QStringLiteral("/Project-X/")));
    // Six actions leave seven entries, because the first one opens two metadata windows. Order
    // counts, and a trailing "/" marks a target that is a folder.
    EXPECT_EQ(routes->calls, (QStringList{QStringLiteral("showMetadataWindowForTarget /Volumes/demo/Welcome.txt /Welcome.txt"),
                                          QStringLiteral("showMetadataWindowForTarget /Volumes/Design Review/Meetings/notes-week14.md "
                                                         "/Design Review/Meetings/notes-week14.md"),
                                          QStringLiteral("showShareLinkWindowForTargets /Design Review/teaser.mp4,/Design Review/Meetings/"),
                                          QStringLiteral("showItemMailWindowForTargets /Design Review/teaser.mp4,/Design Review/Meetings/"),
                                          QStringLiteral("showVideoStreamingWindow teaser.mp4"),
                                          QStringLiteral("showChooseUploadFolderWindow ") + DevMenu::sampleMovie(),
                                          QStringLiteral("showChooseDownloadItemWindow")}));
}

} // namespace

#endif // FERROW_DEVELOPMENT
