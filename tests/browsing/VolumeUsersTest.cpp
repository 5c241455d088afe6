/*
 * Checks the member list of a project: how raw roles become sections, how a member becomes a cell,
 * and how pictures are loaded and redrawn. The model and cell tests work on JSON built by the
 * helpers and need no service. The picture tests run a loader against the local test service,
 * where a cell's key decides whether a download is shared, kept or tried again. The last test
 * joins the two sides, passing picture keys to the model and watching which rows it reports as
 * changed.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/project/VolumeUserRole.h"
#include "browsing/project/VolumeUsersModel.h"
#include "browsing/ui/MemberPictureLoader.h"

#include "support/localization/L10n.h"

#include "model/GroupsManager.h"
#include "model/MCSUsersManager.h"

#include "core/Log.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

// Builds one member entry as the service would list it. The login has no field of its own and
// appears just as the last part of the avatar address.
QJsonObject member(qint64 id, qint64 userID, const QJsonValue &role, const QString &name, const QString &login)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("user_id"), userID},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), name},
                                                            {QStringLiteral("avatar_url"), QStringLiteral("http://api.example/api/avatar/") + login}}}};
}

// The identifier is 10 whatever the members are, so a test that sets two such projects in turn
// changes nothing but the member list.
MCSVolume projectWithMembers(const QJsonArray &members)
{
    return MCSVolume(QJsonObject{{QStringLiteral("id"), 10}, {QStringLiteral("name"), QStringLiteral("kaito_P")},
                                 {QStringLiteral("volume_users"), QJsonObject{{QStringLiteral("entries"), members}}}});
}

// Flattens the list into one text per row and marks section headings with "# ", so that a single
// comparison covers grouping, order and headings.
QStringList rowTexts(const VolumeUsersModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        rows.append((index.data(VolumeUsersModel::IsSectionRole).toBool() ? QStringLiteral("# ") : QString())
                    + index.data().toString());
    }
    return rows;
}

TEST(VolumeUserRoleTest, RawValuesAndSectionOrder)
{
    EXPECT_EQ(volumeUserRoleFromRawValue(5), VolumeUserRole::uploader);
    EXPECT_EQ(volumeUserRoleFromRawValue(-1), VolumeUserRole::unknown);
    // Raw values from -1 to 5 have a role. The neighbours on both sides, 6 and -2, give no value,
    // which is different from the role unknown that -1 stands for.
    EXPECT_FALSE(volumeUserRoleFromRawValue(6));
    EXPECT_FALSE(volumeUserRoleFromRawValue(-2));
    // The section order is not the numeric order: uploader, raw value 5, comes before previewer,
    // raw value 4. The role unknown has no section.
    const std::array<VolumeUserRole, 6> order{VolumeUserRole::owner,  VolumeUserRole::manager,  VolumeUserRole::editor,
                                              VolumeUserRole::viewer, VolumeUserRole::uploader, VolumeUserRole::previewer};
    EXPECT_EQ(volumeUserRoleSectionOrder(), order);
}

TEST(VolumeUsersModelTest, SectionsByRoleSortedByMemberIdentifier)
{
    VolumeUsersModel model(MCSUsersManager::sharedManager());
    // The members are given out of order on purpose. Editor A has member identifier 3 and Editor B
    // has 7, so A comes first although B is listed first. The raw roles 9 and -1 belong to no
    // section, so those two members are left out. Five members under four headings remain, nine
    // rows in all, and roles without members get no heading.
    model.setVolume(projectWithMembers(QJsonArray{
        member(9, 1, 4, QStringLiteral("Previewer"), QStringLiteral("p")),
        member(8, 2, 5, QStringLiteral("Uploader"), QStringLiteral("u")),
        member(7, 3, 2, QStringLiteral("Editor B"), QStringLiteral("b")),
        member(3, 4, 2, QStringLiteral("Editor A"), QStringLiteral("a")),
        member(5, 5, 0, QStringLiteral("Owner"), QStringLiteral("o")),
        member(6, 6, 9, QStringLiteral("Stranger"), QStringLiteral("s")),
        member(4, 7, -1, QStringLiteral("Unknown"), QStringLiteral("x")),
    }));
    EXPECT_EQ(rowTexts(model), (QStringList{QStringLiteral("# ") + L10n::volumeUserRoleOwner(), QStringLiteral("Owner"),
                                            QStringLiteral("# ") + L10n::volumeUserRoleEditor(), QStringLiteral("Editor A"),
                                            QStringLiteral("Editor B"),
                                            QStringLiteral("# ") + L10n::volumeUserRoleUploader(), QStringLiteral("Uploader"),
                                            QStringLiteral("# ") + L10n::volumeUserRolePreviewer(), QStringLiteral("Previewer")}));
    // Row 0 is the owner heading and row 1 the owner, so the two calls cover both row heights.
    EXPECT_EQ(model.index(0).data(Qt::SizeHintRole).toSize().height(), VolumeUsersModel::SectionRowHeight);
    EXPECT_EQ(model.index(1).data(Qt::SizeHintRole).toSize().height(), VolumeUsersModel::MemberRowHeight);

    // Switching to the home volume must also clear the rows of the project shown before.
    model.setVolume(MCSVolume::homeVolume(QStringLiteral("kaito"), QStringLiteral("kaito")));
    EXPECT_TRUE(model.home());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(VolumeUsersModelTest, CellsShowGroupsAndTheHonorificWhenTheEnterpriseWantsThem)
{
    // User 1 belongs to group 21, user 2 has no group, and user 3 is not in the manager at all.
    // These are the three ways a group lookup can end.
    MCSUsersManager users;
    users.setUsers({MCSUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("group_id"), 21}}),
                    MCSUser(QJsonObject{{QStringLiteral("id"), 2}})});
    GroupsManager::shared().setGroups({MCSGroup(QJsonObject{{QStringLiteral("id"), 21}, {QStringLiteral("common_name"), QStringLiteral("開発部")}})});
    const MCSVolumeUser inGroup(member(1, 1, 0, QStringLiteral("Aoi"), QStringLiteral("aoi")));
    const MCSVolumeUser noGroup(member(2, 2, 0, QStringLiteral("Ren"), QStringLiteral("ren")));
    const MCSVolumeUser unknown(member(3, 3, 0, QStringLiteral("Mei"), QStringLiteral("mei")));
    // The group key and label need both the setting and a known group: with the setting on, user 1
    // gives group_21, while user 2 falls back to user_2. An account the manager does not know
    // still gets its name from the member entry, and the honorific follows the name after a space.
    const struct
    {
        const char *name;
        MCSVolumeUser member;
        bool groupIcon;
        bool honorific;
        QString key;
        QString label;
        QString groupLabel;
    } cases[] = {
        {"group on", inGroup, true, false, QStringLiteral("group_21"), QStringLiteral("Aoi"), QStringLiteral("開発部")},
        {"group off", inGroup, false, false, QStringLiteral("user_1"), QStringLiteral("Aoi"), QString()},
        {"no group", noGroup, true, false, QStringLiteral("user_2"), QStringLiteral("Ren"), QString()},
        {"unknown account", unknown, true, true, QStringLiteral("user_3"), QStringLiteral("Mei ") + L10n::projectLabelHonorific(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const VolumeUserCell cell = VolumeUserCell::make(c.member, users, c.groupIcon, c.honorific);
        EXPECT_EQ(cell.pictureKey(), c.key);
        EXPECT_EQ(cell.displayName(), c.label);
        EXPECT_EQ(cell.groupLabel(), c.groupLabel);
    }
    // The groups live in a shared object and would leak into later tests. The checks above are
    // EXPECTs, which do not leave the test early, so a failed one still reaches this line.
    GroupsManager::shared().clear();
}

class MemberPictureTest : public BrowsingTest
{
protected:
    // Sets just what is needed for the key to be that of the group. The login stays empty, since
    // the icon is requested by group identifier.
    VolumeUserCell groupCell(qint64 userID, qint64 groupID)
    {
        VolumeUserCell cell;
        cell.userID = userID;
        cell.groupID = groupID;
        cell.showGroupIcon = true;
        return cell;
    }
};

TEST_F(MemberPictureTest, EachKeyIsFetchedOnceAndKeptRound)
{
    MemberPictureLoader loader;
    int loaded = 0;
    QObject::connect(&loader, &MemberPictureLoader::pictureDidLoad, [&] { ++loaded; });
    // Two members of one group, and a user.
    EXPECT_TRUE(loader.pictureFor(groupCell(21, 22)).isNull());
    // Asks for the same group while its first download is still under way. Both calls return a
    // null image at once, and the second must join the first download instead of starting another.
    EXPECT_TRUE(loader.pictureFor(groupCell(24, 22)).isNull());
    // User 21 also appeared in the first group cell, but here without a group icon, so the key
    // differs and a download of its own is needed.
    VolumeUserCell user;
    user.userID = 21;
    user.login = QStringLiteral("aoi");
    EXPECT_TRUE(loader.pictureFor(user).isNull());
    // Three cells were asked for but they have two keys, so two pictures load.
    ASSERT_TRUE(waitUntil([&] { return loaded == 2; }));
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/groups/22/icon")), 1);
    EXPECT_EQ(devService().log().find(QStringLiteral("GET"), QStringLiteral("/groups/22/icon"))->queryValue(QStringLiteral("pixel_ratio")),
              QStringLiteral("2"));
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/api/avatar/aoi")), 1);

    // Member 25 was not asked for before, yet the picture is there at once because it is kept
    // under the group's key.
    const QImage icon = loader.pictureFor(groupCell(25, 22));
    ASSERT_FALSE(icon.isNull());
    // Rounded: the corners are transparent, the middle is not.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
    // A second download that never starts has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/groups/22/icon")), 1);
}

TEST_F(MemberPictureTest, AFailedPictureIsTriedAgainLater)
{
    // The fault answers one request, so the second attempt gets the real picture.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/api/avatar/aoi")).respondWith(500).times(1));
    MemberPictureLoader loader;
    VolumeUserCell user;
    user.userID = 21;
    user.login = QStringLiteral("aoi");
    loader.pictureFor(user);
    // Waits on the loading flag, which must also be cleared after a failure. If it stayed set, the
    // key would count as on its way and the second attempt would not start.
    ASSERT_TRUE(waitUntil([&] { return !loader.isLoading(user.pictureKey()); }));
    // A failure leaves nothing in the cache, not even a placeholder that would pass for a picture.
    EXPECT_TRUE(m_cache->imageForKey(user.pictureKey()).isNull());
    int loaded = 0;
    // Connected after the failure, so the count covers the second attempt alone.
    QObject::connect(&loader, &MemberPictureLoader::pictureDidLoad, [&] { ++loaded; });
    loader.pictureFor(user);
    ASSERT_TRUE(waitUntil([&] { return loaded == 1; }));
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/api/avatar/aoi")), 2);
}

// A failed download is logged in the words of the list that asked, and the comment rows ask group
// icons at pixel ratio 1.
TEST_F(MemberPictureTest, EachListLogsAFailedPictureInItsOwnWords)
{
    // These faults have no limit on their number and match by pattern, so they cover the different
    // logins and groups of all four cases.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/api/avatar/.*")).respondWith(500));
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/groups/.*/icon")).respondWith(500));
    using Asker = MemberPictureLoader::Asker;
    const struct
    {
        Asker asker;
        bool group;
        QString line;
        const char *pixelRatio;
    } cases[] = {
        {Asker::memberList, false, QStringLiteral("[VolumeUserTableCellView][downloadAvatarImage(with:)] error: "), nullptr},
        {Asker::memberList, true, QStringLiteral("[VolumeUserTableCellView][downloadAvatarImage(with:)] error: "), "2"},
        {Asker::commentRow, false, QStringLiteral("ERROR [avatarImageWithURL] "), nullptr},
        {Asker::commentRow, true, QStringLiteral("ERROR [groupIconWithID] "), "1"},
    };
    // Raised before each use, so the cases run with 41 to 44 and the group cases ask for groups
    // 142 and 144. With fresh keys no case can be affected by the one before it.
    qint64 id = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString() + (c.group ? " group" : " user"));
        ++id;
        VolumeUserCell cell = c.group ? groupCell(id, id + 100) : VolumeUserCell();
        cell.userID = id;
        cell.login = QStringLiteral("user%1").arg(id);
        MemberPictureLoader loader;
        // Must exist before the picture is asked for, and ends with the loop pass, so that each
        // case sees its own message alone.
        log::ScopedLogCapture capture(log::LevelError);
        EXPECT_TRUE(loader.pictureFor(cell, c.asker).isNull());
        ASSERT_TRUE(waitUntil([&] { return !loader.isLoading(cell.pictureKey()); }));
        const auto messages = capture.logger().messages();
        // An ASSERT, because the next lines read the first message and must not run on an empty
        // list.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].message.startsWith(c.line)) << messages[0].message.toStdString();
        // The line has to go on after the fixed words, so that the error itself is logged too.
        EXPECT_GT(messages[0].message.size(), c.line.size());
        if (c.pixelRatio) {
            const auto asked = devService().log().last(QStringLiteral("GET"), QStringLiteral("/groups/%1/icon").arg(id + 100));
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->queryValue(QStringLiteral("pixel_ratio")), QString::fromLatin1(c.pixelRatio));
        }
    }
}

// A picture that arrives after the list moved to another project redraws no row of it.
TEST_F(MemberPictureTest, ALatePictureRedrawsOnlyRowsStillShowingItsKey)
{
    VolumeUsersModel model(MCSUsersManager::sharedManager());
    model.setVolume(projectWithMembers(QJsonArray{member(1, 21, 0, QStringLiteral("Aoi"), QStringLiteral("aoi"))}));
    QList<int> changed;
    // Records the first row of each change. It is connected before the second project is set, so
    // the empty check below also shows that setting a project reports no changed rows.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &index) { changed.append(index.row()); });
    model.setVolume(projectWithMembers(QJsonArray{member(2, 22, 0, QStringLiteral("Ren"), QStringLiteral("ren"))}));
    model.pictureDidChange(QStringLiteral("user_21"));
    EXPECT_TRUE(changed.isEmpty());
    model.pictureDidChange(QStringLiteral("user_22"));
    // Row 0 is the owner heading, so the single member sits in row 1.
    EXPECT_EQ(changed, QList<int>{1});
}

} // namespace
