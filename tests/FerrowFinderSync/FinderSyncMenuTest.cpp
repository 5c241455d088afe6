/*
 * Checks the context menu of the file manager extension: which entries a selection gets, in which
 * order, under which titles, and which mount points count as desktop volumes. The table cases pass
 * a FinderSyncMenuState (mounted volumes, target folders, settings) and a list of selected paths
 * to buildFinderSyncMenu() and compare the command sequence it returns. Later tests take the steps
 * below that one by one: whether a path lies under a root, the volume name read from a mount path,
 * and the search for the project a mount belongs to. Accented names run through all of it, because
 * settings and mount paths may spell the same name with different code points.
 */
#include "finder/DesktopVolumes.h"
#include "finder/FinderSyncMenu.h"
#include "finder/FinderSyncStrings.h"

#include "TestSupport.h"
#include "core/GvfsMounter.h"
#include "model/MCSEnterprise.h"
#include "model/MCSUser.h"
#include "model/StringNormalization.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using C = MCSFinderExtensionCommand;

const QString Home = QStringLiteral("/home/ann");
const QString UsbStick = QStringLiteral("/media/ann/USB");
const QString Fuse = QStringLiteral("/run/user/1000/gvfs/");

// Canonical decomposition: U+00C9 becomes E followed by U+0301. The two spellings look alike but
// are unequal as QStrings, which the accented cases depend on.
QString nfd(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

// The volume comes last in the folder name, so one volume's root can be a plain string prefix of
// another's.
QString mountRoot(const QString &volume)
{
    return Fuse + QStringLiteral("afp-volume:host=localhost,port=18548,user=ann,volume=") + volume;
}

// Fills the name and the name without prefix in both spellings, as given and decomposed, so a
// lookup can match a decomposed mount name against settings written composed.
MCSFinderSyncVolume volume(const QString &name, const QString &withoutPrefix, bool itemMail, bool shareLink, bool comment)
{
    MCSFinderSyncVolume summary;
    summary.setName(name);
    summary.setNameByNFD(nfd(name));
    summary.setNameWithoutPrefix(withoutPrefix);
    summary.setNameWithoutPrefixByNFD(nfd(withoutPrefix));
    summary.setCanSendItemMail(itemMail);
    summary.setCanCreateSharableLink(shareLink);
    summary.setCanComment(comment);
    return summary;
}

// Written composed in the settings; the mount and the paths below it carry it decomposed.
const QString Equipe = QStringLiteral("\u00C9quipe Caf\u00E9");

const QString Proj = mountRoot(QStringLiteral("Proj"));
const QString Project2 = mountRoot(QStringLiteral("Project2"));
// Mounted under the bare name, while the settings list this project as "[Team] Ops"; only its name
// without prefix can match.
const QString Ops = mountRoot(QStringLiteral("Ops"));
const QString Accented = mountRoot(nfd(Equipe));

enum class Settings {
    fallbackUpload,   // FerrowOSX not running: only "IsUploadEnabled"
    fallbackVorta,    // FerrowOSX not running: only "IsVORTAEnabled"
    signedIn,         // FerrowOSX's settings: the four volumes, block storage
    signedInEverything, // FerrowOSX's settings: large-file user, object storage
};

// The same four mounts and the same targets in each case; only the settings differ. Home and the
// USB stick are targets but not mounted service volumes, so files there count as local.
FinderSyncMenuState state(Settings settings)
{
    FinderSyncMenuState state;
    state.mountedVolumePaths = {Proj, Project2, Ops, Accented};
    state.targetPaths = QStringList{Home, UsbStick} + state.mountedVolumePaths;
    switch (settings) {
    case Settings::fallbackUpload:
        // The first argument is the large-file flag and the second the upload flag. Swapping them
        // would exchange the entries that the two "NotRunning" cases for a home file expect.
        state.settings = FinderSyncMenuState::fallbackSettings(false, true);
        break;
    case Settings::fallbackVorta:
        state.settings = FinderSyncMenuState::fallbackSettings(true, false);
        break;
    case Settings::signedIn:
    case Settings::signedInEverything:
        // Permissions are in the order item mail, share link, comment. Each volume has its own
        // mix, so a lookup that lands on the wrong one shows up as a different command list.
        state.settings.loginUserVolumes = {
            volume(QStringLiteral("Proj"), QStringLiteral("Proj"), true, true, true),
            volume(QStringLiteral("Project2"), QStringLiteral("Project2"), false, false, false),
            volume(QStringLiteral("[Team] Ops"), QStringLiteral("Ops"), true, false, false),
            volume(Equipe, Equipe, false, false, true),
        };
        // Both signed-in settings share the volumes above; these two values alone decide whether
        // VortaUpload and Upload can appear for local files.
        state.settings.vortaUser = settings == Settings::signedInEverything;
        state.settings.storageType = settings == Settings::signedInEverything ? QStringLiteral("OBJECT STORAGE")
                                                                               : QStringLiteral("BLOCK STORAGE");
        break;
    }
    return state;
}

struct MenuCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there, such as letters and digits.
    const char *name;
    Settings settings;
    QStringList selection;
    // The complete menu from top to bottom; an empty list means that no entry may be offered.
    std::vector<C> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MenuCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const MenuCase &test, std::ostream *os)
{
    *os << test.name;
}

class FinderSyncMenuTable : public ::testing::TestWithParam<MenuCase>
{
};

// Comparing whole vectors makes a missing, an extra and a misplaced entry fail alike.
TEST_P(FinderSyncMenuTable, OffersTheEntriesInOrder)
{
    const MenuCase &test = GetParam();
    const FinderSyncMenu menu = buildFinderSyncMenu(state(test.settings), test.selection);
    std::vector<C> commands;
    for (const FinderSyncMenuItem &item : menu.items)
        commands.push_back(item.command);
    EXPECT_EQ(commands, test.expected);
}

// Each row is name, settings, selection, expected commands. The first selected path picks the kind
// of menu: home file then Proj file gives the local entries, the reverse gives those of Proj. The
// number of paths then narrows it: one file in Proj gets five entries, two files keep only
// ItemMail and ShareLink, and two local files lose Upload but keep VortaUpload. A target folder
// itself gets no entries, while an empty selection is treated like several local files.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinderSyncMenuTable,
    ::testing::Values(
        MenuCase{"NotRunningOneHomeFile", Settings::fallbackUpload, {Home + "/a.txt"}, {C::DirectItemMail, C::Upload}},
        MenuCase{"NotRunningFileInServiceVolume", Settings::fallbackUpload, {Proj + "/a.txt"}, {C::ViewOnWeb, C::Metadata}},
        MenuCase{"NotRunningLargeFileUser", Settings::fallbackVorta, {Home + "/a.txt"}, {C::DirectItemMail, C::VortaUpload}},
        MenuCase{"HomeFolderItself", Settings::signedIn, {Home}, {}},
        MenuCase{"ServiceMountRootItself", Settings::signedIn, {Proj}, {}},
        MenuCase{"ServiceMountRootWithTrailingSlash", Settings::signedIn, {Proj + "/"}, {}},
        MenuCase{"DesktopVolumeItself", Settings::signedIn, {UsbStick}, {}},
        MenuCase{"TwoFilesWithItemMailAndShareLink", Settings::signedIn, {Proj + "/a", Proj + "/b"}, {C::ItemMail, C::ShareLink}},
        MenuCase{"OneFileWithEveryPermission", Settings::signedIn, {Proj + "/a"},
                 {C::ItemMail, C::ShareLink, C::ViewOnWeb, C::Comment, C::Metadata}},
        // "…/volume=Project2" begins with "…/volume=Proj": only whole components count.
        MenuCase{"NoCommentNoPermissions", Settings::signedIn, {Project2 + "/deep/a"}, {C::ViewOnWeb, C::Metadata}},
        MenuCase{"MountedUnderNameWithoutPrefix", Settings::signedIn, {Ops + "/a"}, {C::ItemMail, C::ViewOnWeb, C::Metadata}},
        MenuCase{"ComposedInSettingsDecomposedInPath", Settings::signedIn, {Accented + "/" + nfd("r\u00E9sum\u00E9.txt")},
                 {C::ViewOnWeb, C::Comment, C::Metadata}},
        MenuCase{"UnknownServiceVolume", Settings::signedIn, {mountRoot("Other") + "/a"}, {C::DirectItemMail}},
        MenuCase{"FirstOutsideDecides", Settings::signedInEverything, {Home + "/a", Proj + "/b"}, {C::DirectItemMail, C::VortaUpload}},
        MenuCase{"FirstInsideDecides", Settings::signedIn, {Proj + "/a", Home + "/b"}, {C::ItemMail, C::ShareLink}},
        MenuCase{"NothingSelected", Settings::signedInEverything, {}, {C::DirectItemMail, C::VortaUpload}},
        MenuCase{"UploadForOneFileOnly", Settings::signedInEverything, {Home + "/a", Home + "/b"}, {C::DirectItemMail, C::VortaUpload}},
        MenuCase{"EverythingForOneLocalFile", Settings::signedInEverything, {UsbStick + "/a"},
                 {C::DirectItemMail, C::VortaUpload, C::Upload}},
        MenuCase{"BlockStorageHasNoUpload", Settings::signedIn, {Home + "/a"}, {C::DirectItemMail}}),
    [](const ::testing::TestParamInfo<MenuCase> &info) { return std::string(info.param.name); });

// A trailing slash on the root makes no difference, and ".." is resolved before comparing, so
// "/v/Proj/../Project2/a" counts as "/v/Project2/a" and lies outside "/v/Proj". The root "/" holds
// every absolute path; an empty root holds none.
TEST(FinderSyncMenu, PathsLieUnderARootOnWholeComponents)
{
    struct Case
    {
        QString path;
        QString root;
        bool under;
    };
    const Case cases[] = {
        {"/v/Proj", "/v/Proj", true},      {"/v/Proj/a", "/v/Proj", true},    {"/v/Proj/a", "/v/Proj/", true},
        {"/v/Project2/a", "/v/Proj", false}, {"/v/Proj2", "/v/Proj", false},  {"/v", "/v/Proj", false},
        {"/v/Proj/../Project2/a", "/v/Proj", false}, {"/anything", "/", true}, {"/a", "", false},
    };
    for (const Case &test : cases)
        EXPECT_EQ(finderSyncPathLiesUnder(test.path, test.root), test.under) << test.path.toStdString() << " in " << test.root.toStdString();
}

// For a GVfs folder the name is the value after "volume=", decomposed whatever the path held. Any
// other mount goes by its last path component, with a trailing slash ignored.
TEST(FinderSyncMenu, TheVolumeNameOfAMountIsItsShareInDecomposedForm)
{
    EXPECT_EQ(finderSyncMountedVolumeName(mountRoot("Proj")), QStringLiteral("Proj"));
    EXPECT_EQ(finderSyncMountedVolumeName(mountRoot(Equipe)), nfd(Equipe));
    EXPECT_EQ(finderSyncMountedVolumeName(QStringLiteral("/mnt/Plain Folder/")), QStringLiteral("Plain Folder"));
}

// The settings FerrowOSX stores name each project as the mount is asked for (decomposed in the
// kana sound marks only); the mount folder may hold the name composed or wholly decomposed.
// Accented, Hangul and kana names all find their project, so its commands stay offered.
TEST(FinderSyncMenu, ProjectsWithAccentedNamesKeepTheirCommands)
{
    // All written composed. The last name has nothing to decompose and serves as the control.
    const QStringList names{QStringLiteral("Caf\u00E9"), QStringLiteral("M\u00FCller"), QStringLiteral("\uD55C\uAD6D\uC5B4"),
                            QStringLiteral("\u30C7\u30FC\u30BF"), QStringLiteral("Plain")};
    QJsonArray entries;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Ids run from 100 in the order of the names, so the id found later tells which project
        // was matched. Only can_comment is granted, the permission the final check relies on.
        entries.append(QJsonObject{{QStringLiteral("id"), 100 + i}, {QStringLiteral("name"), QStringLiteral("ann.") + names[i]},
                                   {QStringLiteral("name_without_prefix"), names[i]},
                                   {QStringLiteral("my_permissions"), QJsonObject{{QStringLiteral("can_comment"), true}}}});
    }
    const MCSUser user(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("ann")},
                                   {QStringLiteral("volumes"), QJsonObject{{QStringLiteral("entries"), entries}}}});
    // As the extension reads them back from the stored message.
    MCSFinderSyncSettings sent;
    sent.loginUserVolumes = MCSFinderSyncVolume::summariesForUser(user, std::nullopt);
    FinderSyncMenuState state;
    // Going through JSON and back makes the test cover what the stored form keeps of the names and
    // permissions, not just the objects in memory.
    state.settings = MCSFinderSyncSettings::fromJson(sent.toJson());
    ASSERT_EQ(state.settings.loginUserVolumes.size(), std::size_t(names.size()));

    for (qsizetype i = 0; i < names.size(); ++i) {
        // The three spellings a mount folder may carry. For "Plain" they are identical.
        for (const QString &mounted : {convertToNFD(names[i]), names[i].normalized(QString::NormalizationForm_C), nfd(names[i])}) {
            SCOPED_TRACE(mounted.toStdString());
            // The folder name is built by the descriptor's own fuseName() instead of by
            // mountRoot(), so any escaping it applies to non-ASCII names is part of the test.
            GvfsMountDescriptor descriptor;
            descriptor.type = QStringLiteral("afp-volume");
            descriptor.items = {{QStringLiteral("host"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), QStringLiteral("10548")},
                                {QStringLiteral("user"), QStringLiteral("ann")}, {QStringLiteral("volume"), QStringLiteral("ann.") + mounted}};
            const QString root = Fuse + descriptor.fuseName();
            state.mountedVolumePaths = {root};
            const auto found = finderSyncVolumeForSelection(state, {root + QStringLiteral("/a.txt")});
            // Has to be an ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(found);
            EXPECT_EQ(found->identifier(), MCSNumber(qint64(100 + i)));
            const FinderSyncMenu menu = buildFinderSyncMenu(state, {root + QStringLiteral("/a.txt")});
            EXPECT_TRUE(menu.offers(static_cast<quint64>(C::Comment)));
        }
    }
}

// The English title doubles as the lookup key, which is why looking it up must return the key
// itself.
TEST(FinderSyncStrings, EveryEntryHasItsTitleAndTooltipInBothLanguages)
{
    const FinderSyncStrings english(QStringLiteral("en"));
    const FinderSyncStrings japanese(QStringLiteral("ja"));
    for (const FinderSyncMenuItem &item : finderSyncMenuItems()) {
        EXPECT_EQ(english.text(item.titleKey), item.titleKey);
        EXPECT_FALSE(english.text(item.toolTipKey).isEmpty()) << item.toolTipKey.toStdString();
        EXPECT_FALSE(japanese.text(item.titleKey).isEmpty());
        EXPECT_NE(japanese.text(item.titleKey), english.text(item.titleKey));
        // One ellipsis character, never three points.
        EXPECT_FALSE(item.titleKey.contains(QStringLiteral("...")));
        // Upload is the one entry whose title has no ellipsis; the equality checks both
        // directions, in English here and in Japanese below.
        EXPECT_EQ(item.titleKey.endsWith(QChar(0x2026)), item.command != C::Upload);
        EXPECT_EQ(japanese.text(item.titleKey).endsWith(QChar(0x2026)), item.command != C::Upload);
    }
    // Territory and encoding are ignored, and the first supported language wins, so "en-US" before
    // "ja" gives English. "java" must not pass for "ja" just because it starts with it. Anything
    // else falls back to English.
    EXPECT_EQ(FinderSyncStrings::preferredLanguage({"ja_JP.UTF-8"}), QStringLiteral("ja"));
    EXPECT_EQ(FinderSyncStrings::preferredLanguage({"en-US", "ja"}), QStringLiteral("en"));
    EXPECT_EQ(FinderSyncStrings::preferredLanguage({"java"}), QStringLiteral("en"));
    EXPECT_EQ(FinderSyncStrings(QStringLiteral("fr")).language(), QStringLiteral("en"));
}

TEST(DesktopVolumes, TheMountPointsTheDesktopShows)
{
    // Lines in the format of /proc/self/mountinfo, where the fifth field is the mount point and
    // blanks in it are octal escapes: \040 is a space, \011 a tab.
    const QByteArray mountInfo =
        "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "30 22 0:26 / /proc rw - proc proc rw\n"
        "41 22 8:17 / /media/ann/My\\040Stick rw - vfat /dev/sdb1 rw\n"
        "42 22 8:18 / /run/media/ann/Back\\011up rw - ext4 /dev/sdb2 rw\n"
        "43 22 8:19 / /mnt/.hidden rw - ext4 /dev/sdb3 rw\n"
        "44 22 8:20 / /mnt/data rw - ext4 /dev/sdb4 rw\n"
        "45 22 8:20 / /mnt/data rw - ext4 /dev/sdb4 rw\n"
        "46 22 8:21 / /mediaeval rw - ext4 /dev/sdb5 rw\n"
        "broken line\n";
    // Kept in table order. The system mounts, the hidden folder, the second /mnt/data and the
    // malformed line drop out, and so does /mediaeval, which shares only its first letters with
    // /media.
    EXPECT_EQ(DesktopVolumes::mountPoints(mountInfo),
              (QStringList{"/media/ann/My Stick", "/run/media/ann/Back\tup", "/mnt/data"}));
}

} // namespace
} // namespace ferrow::test
