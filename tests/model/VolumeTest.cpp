/*
 * Checks volumes, their members and their permissions from JSON input to the decisions built on
 * them. Parsing settles the quota and sorts the members, and ownership and role lookups then work
 * on that sorted list. Archives are written, read back and compared, with damaged input tried
 * separately. The permission tests pass user and enterprise explicitly at first; the last one goes
 * through the shared users manager and has to sign out again so that later tests start clean.
 */
#include "ModelTestSupport.h"

#include "model/MCSEnterprise.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSUser.h"
#include "model/MCSUsersManager.h"
#include "model/MCSVolume.h"

#include "core/Log.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using modeltest::fixture;
using modeltest::json;

namespace {

// Keeps the list order, so one comparison covers both the roles and their sorting.
std::vector<qint64> roles(const std::vector<MCSVolumeUser> &users)
{
    std::vector<qint64> result;
    for (const MCSVolumeUser &user : users)
        result.push_back(longLongValue(user.role()));
    return result;
}

} // namespace

TEST(MCSVolume, MemberListInEitherFormReplacesTheQuota)
{
    // The same members once inside an "entries" object and once as a bare array. The two quota
    // pairs differ (1 and 2 against 10 and 20), so the result shows which pair was used.
    const char *forms[] = {
        R"({"space_amount": 1, "space_used": 2, "vol_size_limit": 10, "vol_size": 20,
            "volume_users": {"entries": [{"user_id": 1, "role": 3}, {"user_id": 2, "role": 0}]}})",
        R"({"space_amount": 1, "space_used": 2, "vol_size_limit": 10, "vol_size": 20,
            "volume_users": [{"user_id": 1, "role": 3}, {"user_id": 2, "role": 0}]})",
    };
    for (const char *form : forms) {
        SCOPED_TRACE(form);
        const MCSVolume volume(json(form));
        EXPECT_EQ(roles(volume.volumeUsers()), (std::vector<qint64>{0, 3}));
        EXPECT_EQ(volume.spaceAmount()->toLongLong(), 10);
        EXPECT_EQ(volume.spaceUsed()->toLongLong(), 20);
    }
    // The list is present though empty, so the volume limit still takes over. As there is no
    // limit, the amount is absent and does not fall back to 1.
    const MCSVolume withoutLimit(json(R"({"space_amount": 1, "volume_users": []})"));
    EXPECT_FALSE(withoutLimit.spaceAmount());
    // Without a list, or with null in its place, the space fields keep their own values.
    for (const char *users : {R"({"space_amount": 1, "space_used": 2})", R"({"space_amount": 1, "space_used": 2, "volume_users": null})"}) {
        const MCSVolume volume(json(users));
        EXPECT_EQ(volume.spaceAmount()->toLongLong(), 1);
        EXPECT_EQ(volume.spaceUsed()->toLongLong(), 2);
    }
}

TEST(MCSVolume, MembersSortByRoleOwnersFirst)
{
    const auto users = MCSVolumeUser::volumeUsersFromArray(
        json(R"([{"id": 1, "role": 3}, {"id": 2, "role": 0}, {"id": 3, "role": 1}, {"id": 4, "role": 0}])").toArray());
    // The input roles 3, 0, 1, 0 belong to ids 1 to 4. Ids 2 and 4 tie on role 0, so the sort has
    // to be stable for id 2 to come first.
    EXPECT_EQ(roles(users), (std::vector<qint64>{0, 0, 1, 3}));
    EXPECT_EQ(users[0].identifier()->toLongLong(), 2); // equal roles keep their order
}

TEST(MCSVolume, OwnershipAndRoleLookup)
{
    // User 5 appears twice, and the entry with role 0 makes him an owner although role 2 is
    // written first. User 6 has no role at all.
    const MCSVolume volume(json(R"({"volume_users": [
        {"user_id": 5, "role": 2}, {"user_id": 5, "role": 0}, {"user_id": 6}, {"user_id": 7, "role": 3}]})"));
    EXPECT_TRUE(volume.isOwnVolumeWithUserID(MCSNumber(qint64(5))));
    EXPECT_TRUE(volume.isOwnVolumeWithUserID(MCSNumber(6.0))); // a missing role counts as owner
    EXPECT_FALSE(volume.isOwnVolumeWithUserID(MCSNumber(qint64(7))));
    EXPECT_FALSE(volume.isOwnVolumeWithUserID(std::nullopt));
    // A volume without members has no owner, whoever asks.
    EXPECT_FALSE(MCSVolume().isOwnVolumeWithUserID(MCSNumber(qint64(5))));

    EXPECT_TRUE(volume.volumeUsersWithRole(4).empty());
    // The two are user 5's second entry and user 6, whose missing role is matched as 0 here as
    // well.
    EXPECT_EQ(volume.volumeUsersWithRole(0).size(), 2u);
    // The optional comparator decides the order of the result: descending by user puts 6 before 5.
    const auto byUserDescending = volume.volumeUsersWithRole(0, [](const MCSVolumeUser &a, const MCSVolumeUser &b) {
        return longLongValue(a.userID()) > longLongValue(b.userID());
    });
    EXPECT_EQ(longLongValue(byUserDescending.front().userID()), 6);
}

TEST(MCSVolume, Equality)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool equal;
    };
    // With an id on both sides, id and name must both match, and 1 equals 1.0. With an id on one
    // side or neither, the name decides. Two volumes with neither id nor name are unequal, so an
    // empty volume does not even equal another empty one.
    const Case cases[] = {
        {R"({"id": 1, "name": "x"})", R"({"id": 1, "name": "y"})", false},
        {R"({"id": 1, "name": "x"})", R"({"id": 2, "name": "x"})", false},
        {R"({"id": 1, "name": "x"})", R"({"id": 1.0, "name": "x"})", true},
        {R"({"name": "x"})", R"({"name": "x"})", true},
        {R"({"id": 1, "name": "x"})", R"({"name": "x"})", true},
        {R"({})", R"({})", false},
    };
    for (const Case &c : cases) {
        const MCSVolume a(json(c.a)), b(json(c.b));
        EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
        if (c.equal) {
            // Equal volumes need equal hashes for Qt's hash containers. Since a volume with id 1
            // equals one without an id, the id cannot contribute to the hash.
            EXPECT_EQ(qHash(a), qHash(b));
        }
    }
}

TEST(MCSVolume, ArchiveRoundTripsEveryField)
{
    const MCSUser me(fixture(QStringLiteral("users_me.json")));
    // The volumes from the fixture take indexes 0 to 2, so the home volume added next is number 3
    // and the decimal one number 4 in the checks below.
    std::vector<MCSVolume> volumes = me.volumes();
    volumes.push_back(MCSVolume::homeVolume(me.cloudHome(), me.login()));
    volumes.push_back(MCSVolume(json(R"({"id": 1.5, "name": "decimal", "hide_user_name": true})")));

    const QByteArray archive = MCSVolume::archiveVolumes(volumes);
    const auto restored = MCSVolume::unarchiveVolumes(archive);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->size(), volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        SCOPED_TRACE(i);
        // The archive of the restored volume is the archive of the original: every field came back.
        EXPECT_EQ(restored->at(i).toArchive(), volumes[i].toArchive());
    }
    // A field that the archive leaves out would be missing on both sides of the comparison above
    // and go unnoticed. These checks read restored values through the getters instead.
    const MCSVolume &design = restored->at(0);
    EXPECT_TRUE(design.myPermissions()->canPreview());
    EXPECT_EQ(design.volumeUsers().size(), 2u);
    EXPECT_EQ(design.spaceUsed()->toLongLong(), 2097152);
    EXPECT_TRUE(design.quickAccess());
    EXPECT_TRUE(restored->at(3).homeVolume());
    EXPECT_TRUE(restored->at(4).hideUserName());
    // The id 1.5 must come back as a decimal and not be rounded to an integer.
    EXPECT_FALSE(restored->at(4).identifier()->isInteger());

    // Reads the raw JSON to fix the stored format itself, as archives written earlier depend on
    // the version and class entries.
    const QJsonObject document = QJsonDocument::fromJson(archive).object();
    EXPECT_EQ(document.value(QStringLiteral("version")).toInt(), MCSVolume::ArchiveVersion);
    EXPECT_EQ(document.value(QStringLiteral("volumes")).toArray().at(0).toObject().value(QStringLiteral("$class")),
              QStringLiteral("MCSVolume"));
}

TEST(MCSVolume, UnreadableOrNewerArchivesGiveNothing)
{
    ferrow::log::ScopedLogCapture capture;
    // Empty bytes, bytes that are not JSON and a version above the known one are refused as a
    // whole, in contrast to the damaged entries below.
    EXPECT_FALSE(MCSVolume::unarchiveVolumes(QByteArray()));
    EXPECT_FALSE(MCSVolume::unarchiveVolumes("bplist00garbage"));
    EXPECT_FALSE(MCSVolume::unarchiveVolumes(R"({"format": "FerrowVolumeArchive", "version": 2, "volumes": []})"));
    // Bad entries are dropped one by one: 5 is no object and the last has no "$class", so one
    // volume remains of three.
    const auto partial = MCSVolume::unarchiveVolumes(
        R"({"format": "FerrowVolumeArchive", "version": 1, "volumes": [{"$class": "MCSVolume", "name": "n"}, 5, {"name": "no class"}]})");
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->size(), 1u);
    EXPECT_EQ(partial->at(0).name(), QStringLiteral("n"));
    EXPECT_FALSE(partial->at(0).homeVolume());
}

TEST(MCSVolume, NamesForMountingAndDisplay)
{
    const MCSVolume volume(json(R"({"name": "hanako-がいど", "name_without_prefix": "がいど"})"));
    // Decomposed form splits one character in two: が becomes か followed by the combining mark
    // U+3099. The display name below keeps the composed form.
    EXPECT_EQ(volume.nameByNFD(), QStringLiteral("hanako-か\u3099いと\u3099"));
    EXPECT_EQ(volume.nameWithoutPrefixByNFD(), QStringLiteral("か\u3099いと\u3099"));
    EXPECT_EQ(volume.displayName(), QStringLiteral("がいど"));
    EXPECT_FALSE(MCSVolume().nameByNFD());

    const MCSVolume home = MCSVolume::homeVolume(QStringLiteral("demo-home"), QStringLiteral("demo"));
    EXPECT_EQ(home.displayName(), MCSLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder")));
    // A home volume shows the localized label in place of its folder name.
    EXPECT_NE(home.displayName(), QStringLiteral("demo-home"));
    EXPECT_EQ(longLongValue(home.volumeType()), 0);

    // This member has no login field, so the login comes from the end of the avatar address. With
    // neither there is none, as the name is not used instead.
    const MCSVolumeUser member(json(R"({"user": {"avatar_url": "https://example.com/api/avatar/hanako"}})"));
    EXPECT_EQ(member.login(), QStringLiteral("hanako"));
    EXPECT_FALSE(MCSVolumeUser(json(R"({"user": {"name": "x"}})")).login());
}

TEST(MCSVolumePermissions, MyFolderAndConversion)
{
    const MCSVolumePermissions myFolder = MCSVolumePermissions::myFolder();
    EXPECT_TRUE(myFolder.canUpload());
    EXPECT_TRUE(myFolder.canShare());
    EXPECT_FALSE(myFolder.canInvite());
    EXPECT_FALSE(myFolder.canDeleteVolume());
    const VolumePermissions value = myFolder.volumePermissions();
    EXPECT_TRUE(value.canUpload && value.canComment && !value.canSendItemBox && !value.canEditContents);
    // Permissions built from nothing convert to the plain struct's default value.
    EXPECT_EQ(MCSVolumePermissions().volumePermissions(), VolumePermissions());
}

// The item-mail and share-link decisions for each kind of user and enterprise.
TEST(MCSVolumePermissions, SendItemMailAndShareLinkDecisions)
{
    const MCSUser member(json(R"({"id": 1, "role": "admin"})"));
    const MCSUser visitor(json(R"({"id": 2, "role": "visitor"})"));
    const MCSUser partner(json(R"({"id": 3, "role": "partner"})"));
    const MCSEnterprise banningLinks(json(R"({"settings": {"visitor": {"ban_item_mail": true}, "share_link": {"create_share_link": true}}})"));
    // There is no share_link section here, and its absence has to count as links not allowed.
    const MCSEnterprise allowingNoLinks(json(R"({"settings": {"visitor": {"ban_item_mail": false}}})"));
    const MCSEnterprise withoutSettings(json(R"({})"));
    const MCSVolumePermissions sharing(json(R"({"can_share": true})"));
    const MCSVolumePermissions notSharing(json(R"({"can_share": false})"));

    struct Case
    {
        const char *name;
        // A reference, so the permission objects must outlive the table; the user and enterprise
        // are copied into their optionals.
        const MCSVolumePermissions &permissions;
        std::optional<MCSUser> me;
        std::optional<MCSEnterprise> enterprise;
        bool sendItemMail;
        bool shareLink;
    };
    // Without can_share both answers are no. The mail ban hits visitors and partners but not the
    // admin, and it blocks their links too, although the enterprise allows links. Missing settings
    // or a missing enterprise leave mail allowed and links refused.
    const Case cases[] = {
        {"member, links allowed", sharing, member, banningLinks, true, true},
        {"visitor banned", sharing, visitor, banningLinks, false, false},
        {"partner banned", sharing, partner, banningLinks, false, false},
        {"visitor not banned, no link section", sharing, visitor, allowingNoLinks, true, false},
        {"member, no link section", sharing, member, allowingNoLinks, true, false},
        {"no share permission", notSharing, member, banningLinks, false, false},
        {"enterprise without settings", sharing, visitor, withoutSettings, true, false},
        {"signed out", sharing, std::nullopt, std::nullopt, true, false},
        {"signed out, no share permission", notSharing, std::nullopt, std::nullopt, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.permissions.canSendItemMail(c.me, c.enterprise), c.sendItemMail);
        EXPECT_EQ(c.permissions.canCreateSharableLink(c.me, c.enterprise), c.shareLink);
    }
}

TEST(MCSVolumePermissions, DecisionsFollowTheSignedInUser)
{
    MCSUsersManager *manager = MCSUsersManager::sharedManager();
    const MCSVolumePermissions sharing(json(R"({"can_share": true})"));
    manager->setMe(MCSUser(json(R"({"id": 2, "role": "visitor"})")));
    manager->setCurrentEnterprise(MCSEnterprise(json(R"({"settings": {"visitor": {"ban_item_mail": true}}})")));
    // Called without arguments, the decision depends on the shared manager's user and enterprise
    // at that moment: the same object answers no here and yes after the sign-out.
    EXPECT_FALSE(sharing.canSendItemMail());
    manager->setMe(std::nullopt);
    manager->setCurrentEnterprise(std::nullopt);
    EXPECT_TRUE(sharing.canSendItemMail());
    EXPECT_FALSE(sharing.canCreateSharableLink());
}
