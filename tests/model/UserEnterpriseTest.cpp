/*
 * Checks how JSON for users, enterprises, volumes and transfer accounts becomes model values, and
 * what the accessors answer when fields are missing or of the wrong kind. Two tests read whole
 * fixture files; the others pass short literals through json(), often with a ScopedLogCapture
 * around the decoding to count its warnings. The password decoder and the shared group list
 * outlive a single test, so tests that set them use a fixture class that resets both afterwards.
 */
#include "ModelTestSupport.h"

#include "model/GroupsManager.h"
#include "model/MCSEnterprise.h"
#include "model/MCSGroup.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSUser.h"

#include "core/Log.h"

#include <gtest/gtest.h>

using ferrow::log::ScopedLogCapture;
using ferrow::log::Warning;
using modeltest::fixture;
using modeltest::json;

namespace {

// A volume without a name shows as "?" instead of being skipped, so the list keeps one text for
// each volume and a missing name fails the comparison.
QStringList names(const std::vector<MCSVolume> &volumes)
{
    QStringList result;
    for (const MCSVolume &volume : volumes)
        result.append(volume.name().value_or(QStringLiteral("?")));
    return result;
}

// Installs a password decoder for the length of one test. The decoder is static state of
// MCSVORTAUser, so leaving it in place would make later tests depend on the order in which they
// run.
class DecoderInstalled : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cuts off the eight characters of the prefix, so "ENCODED-p" gives "p". Text without the
        // prefix gives std::nullopt, which means that it can't be decoded.
        MCSVORTAUser::setPasswordDecoder([](const QString &encoded) -> std::optional<QString> {
            if (!encoded.startsWith(QLatin1String("ENCODED-")))
                return std::nullopt;
            return encoded.mid(8);
        });
    }
    void TearDown() override
    {
        MCSVORTAUser::setPasswordDecoder({});
        // TearDown runs even after a failed ASSERT, so groups set by one test don't reach the
        // next.
        GroupsManager::shared().clear();
    }
};

using DemoAnswers = DecoderInstalled;

TEST_F(DemoAnswers, CurrentUserShowsItsProjectsAndTransferAccount)
{
    // The capture must exist before the user is built, because decoding happens in the constructor
    // and would otherwise log unseen.
    ScopedLogCapture capture;
    const MCSUser me(fixture(QStringLiteral("users_me.json")));
    EXPECT_EQ(capture.logger().count(Warning), 0);

    EXPECT_EQ(me.identifier()->toLongLong(), 1);
    EXPECT_EQ(me.login(), QStringLiteral("demo"));
    EXPECT_EQ(me.cloudHome(), QStringLiteral("demo-home"));
    // This amount and the 2147483648 further down are above 2147483647, the largest 32-bit int, so
    // both are read with toLongLong.
    EXPECT_EQ(me.spaceAmount()->toLongLong(), 10737418240LL);
    EXPECT_TRUE(me.hasMyFolder());
    EXPECT_EQ(names(me.volumes()), QStringList({"demo-Design", "hanako-がいど", "archive-2023"}));
    EXPECT_EQ(names(me.ownVolumes()), QStringList({"demo-Design"}));
    EXPECT_EQ(names(me.notOwnVolumes()), QStringList({"hanako-がいど", "archive-2023"}));

    const MCSVolume &design = me.volumes()[0];
    EXPECT_EQ(design.spaceAmount()->toLongLong(), 2147483648LL); // "vol_size_limit" replaces "space_amount"
    EXPECT_TRUE(design.quickAccess());
    // The size is asserted before the first element is read, since indexing an empty vector is
    // undefined.
    ASSERT_EQ(design.volumeUsers().size(), 2u);
    EXPECT_EQ(design.volumeUsers()[0].login(), QStringLiteral("demo")); // the owner comes first
    EXPECT_TRUE(design.myPermissions()->canInvite());
    EXPECT_EQ(me.volumes()[1].spaceUsed()->toLongLong(), 4096);
    EXPECT_FALSE(me.volumes()[2].myPermissions()->canDownload());

    ASSERT_TRUE(me.vortaUser());
    EXPECT_EQ(me.vortaUser()->username, QStringLiteral("demo-vorta"));
    EXPECT_EQ(me.vortaUser()->password, QStringLiteral("vorta-secret"));
    // The field holds the decoded password, but the text made for display must leave it out.
    EXPECT_FALSE(me.vortaUser()->description().contains(QStringLiteral("vorta-secret")));
    ASSERT_TRUE(me.vortaServer());
    EXPECT_EQ(me.vortaServer()->port, 6125);
    EXPECT_EQ(me.vortaServer()->altProto, QStringLiteral("udp"));
}

TEST(DemoEnterprise, CurrentEnterpriseShowsItsSettings)
{
    ScopedLogCapture capture;
    const MCSEnterprise enterprise(fixture(QStringLiteral("enterprises_current.json")));
    EXPECT_EQ(capture.logger().count(Warning), 0);
    EXPECT_EQ(enterprise.account(), QStringLiteral("demo"));
    EXPECT_EQ(enterprise.storageType(), MCSStorageTypeBlock);
    EXPECT_EQ(enterprise.ferrowType()->toLongLong(), 1);
    ASSERT_TRUE(enterprise.settings());
    const MCSEnterpriseSettings &settings = *enterprise.settings();
    EXPECT_TRUE(settings.entire()->showGroupIcon);
    EXPECT_TRUE(settings.itemMail()->passwordRequired);
    EXPECT_TRUE(settings.itemMail()->downloadRestricted);
    EXPECT_EQ(settings.itemMail()->maxLimit->toLongLong(), 30);
    EXPECT_FALSE(settings.isItemMailUnlimitExpirationDays());
    EXPECT_TRUE(settings.shareLink()->createShareLink);
    EXPECT_TRUE(settings.comments()->deletable);
    EXPECT_TRUE(settings.visitor()->banItemMail);
    EXPECT_EQ(settings.defaultItemMailTitle(), QStringLiteral("Files from Demo Enterprise"));
    // QString compares null and empty as equal, so this accepts either form of an empty message.
    EXPECT_EQ(settings.defaultItemMailMessage(), QString());
    EXPECT_TRUE(settings.description().contains(QStringLiteral("createShareLink = 1")));
}

TEST(MCSUser, RolePredicates)
{
    struct Case
    {
        const char *user;
        bool partner, visitor, myFolder;
    };
    // Roles are matched exactly, including case: "visitor" counts and "Visitor" does not. A
    // missing, numeric or other role leaves both predicates false, and hasMyFolder is true just in
    // those rows.
    const Case cases[] = {
        {R"({"role": "visitor"})", false, true, false},
        {R"({"role": "partner"})", true, false, false},
        {R"({"role": "Visitor"})", false, false, true},
        {R"({"role": "admin"})", false, false, true},
        {R"({})", false, false, true},
        {R"({"role": 3})", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const MCSUser user(json(c.user));
        EXPECT_EQ(user.isPartner(), c.partner);
        EXPECT_EQ(user.isVisitor(), c.visitor);
        EXPECT_EQ(user.hasMyFolder(), c.myFolder);
    }
}

TEST(MCSUser, OwnAndNotOwnVolumesPartitionTheListInOrder)
{
    // A volume counts as owned when its volume_users hold the user's id with role 0. In b, user 7
    // appears with role 2 and then with role 0, so judging by the first match in the JSON would
    // put it in the wrong list. c names no users and goes with those not owned.
    const MCSUser user(json(R"({"id": 7, "volumes": {"entries": [
        {"name": "a", "volume_users": [{"user_id": 7, "role": 2}]},
        {"name": "b", "volume_users": [{"user_id": 7, "role": 2}, {"user_id": 7, "role": 0}]},
        {"name": "c"}]}})"));
    EXPECT_EQ(names(user.ownVolumes()), QStringList({"b"}));
    EXPECT_EQ(names(user.notOwnVolumes()), QStringList({"a", "c"}));

    const MCSUser empty(json(R"({"id": 7, "volumes": {"entries": []}})"));
    EXPECT_TRUE(empty.volumes().empty());
    EXPECT_TRUE(empty.ownVolumes().empty());
    EXPECT_TRUE(empty.notOwnVolumes().empty());
}

TEST(MCSUser, WrongKindsLeaveFieldsAbsentWithOneWarningEach)
{
    struct Case
    {
        const char *user;
        int warnings;
        bool hasVortaUser;
    };
    // Each field of the wrong kind warns once, so a bad login and a bad email give 2. Absent and
    // null values are silent. A wrong volumes value also warns once as a whole, not once for each
    // element of [1, 2].
    const Case cases[] = {
        {R"({"vorta_user": []})", 1, false},
        {R"({})", 0, false},
        {R"({"vorta_user": null})", 0, false},
        {R"({"volumes": [1, 2]})", 1, false},
        {R"({"volumes": {"entries": "x"}})", 1, false},
        {R"({"login": 5, "email": false})", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        // A new capture for each row starts its count at 0.
        ScopedLogCapture capture;
        const MCSUser user(json(c.user));
        EXPECT_EQ(capture.logger().count(Warning), c.warnings);
        EXPECT_EQ(user.vortaUser().has_value(), c.hasVortaUser);
        // This holds for the whole table, because login is either left out or the number 5.
        EXPECT_FALSE(user.login());
    }
}

TEST_F(DecoderInstalled, TransferAccountNeedsEveryFieldAndADecodablePassword)
{
    // Each row has one defect: bandwidth is missing, the decoder refuses the password, or the
    // password is a number.
    const char *incomplete[] = {
        R"({"user": "u", "password": "ENCODED-p", "bandrate": 1})",
        R"({"user": "u", "password": "garbage", "bandrate": 1, "bandwidth": 2})",
        R"({"user": "u", "password": 5, "bandrate": 1, "bandwidth": 2})",
    };
    for (const char *account : incomplete) {
        SCOPED_TRACE(account);
        ScopedLogCapture capture;
        EXPECT_FALSE(MCSVORTAUser::create(json(account)));
        // The refused password must not show up in the log, whatever else is written about the
        // failure.
        EXPECT_FALSE(capture.logger().contains(QStringLiteral("garbage")));
    }
    // Without a decoder even a complete account is refused, as its password can't be turned into
    // plain text. The server on the last line is refused because alt_proto is missing.
    MCSVORTAUser::setPasswordDecoder({});
    EXPECT_FALSE(MCSVORTAUser::create(json(R"({"user": "u", "password": "ENCODED-p", "bandrate": 1, "bandwidth": 2})")));
    EXPECT_FALSE(MCSVORTAServer::create(json(R"({"ipver": 4, "addr": "a", "port": 1, "proto": "tcp", "alt_port": 2})")));
}

TEST(TransferPeer, KeepsItsNumbersWhole)
{
    // The peer goes to the gateway as the service sent it: no number is cut to 32 bits.
    const auto peer = MCSVORTAServer::create(
        json(R"({"ipver": 4, "addr": "a", "port": 4294967297, "proto": "tcp", "alt_port": -4294967297, "alt_proto": "udp"})"));
    ASSERT_TRUE(peer);
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would leave 1, and the negative port would
    // become -1. Values this large make such a loss visible.
    EXPECT_EQ(peer->port, 4294967297LL);
    EXPECT_EQ(peer->altPort, -4294967297LL);
    EXPECT_EQ(peer->altProto, QStringLiteral("udp"));
}

TEST_F(DecoderInstalled, CommonPostNameComesFromTheSharedGroupList)
{
    // The user holds just the group id, and commonPostName looks it up when called. That is why
    // the same object gives an empty name before setGroups and "Design Dept." after it.
    const MCSUser user(json(R"({"group_id": 11})"));
    EXPECT_EQ(user.commonPostName(), QString());
    GroupsManager::shared().setGroups(MCSGroup::groupsWithEntries(json(R"([
        {"id": 10, "name": "Sales", "common_name": "Sales Dept."},
        {"id": 11, "name": "Design", "common_name": "Design Dept.", "parent_id": 10, "icon": true}])").toArray()));
    EXPECT_EQ(user.commonPostName(), QStringLiteral("Design Dept."));
    EXPECT_TRUE(GroupsManager::shared().groupByID(11)->icon());
    // An id that is not in the list gives an empty name, not an error.
    EXPECT_EQ(MCSUser(json(R"({"group_id": 12})")).commonPostName(), QString());
}

TEST(MCSUser, CopiesAreIndependentValues)
{
    MCSUser original(json(R"({"login": "a", "volumes": {"entries": [{"name": "v"}]}})"));
    const MCSUser copy = original;
    // If the copy shared its data with the original, this assignment would show through as login
    // "b" and an empty volume list.
    original = MCSUser(json(R"({"login": "b"})"));
    EXPECT_EQ(copy.login(), QStringLiteral("a"));
    ASSERT_EQ(copy.volumes().size(), 1u);
    EXPECT_EQ(copy.volumes()[0].name(), QStringLiteral("v"));
}

TEST(MCSEnterprise, StorageTypeDefaultsToBlockStorage)
{
    struct Case
    {
        const char *enterprise;
        QString storageType;
        int warnings;
    };
    // Absent, null and numeric values fall back to block storage, but just the number logs a
    // warning. A string is taken as it stands, even an empty one, so "" does not turn into the
    // default.
    const Case cases[] = {
        {R"({})", MCSStorageTypeBlock, 0},
        {R"({"storage_type": null})", MCSStorageTypeBlock, 0},
        {R"({"storage_type": 2})", MCSStorageTypeBlock, 1},
        {R"({"storage_type": "OBJECT STORAGE"})", MCSStorageTypeObject, 0},
        {R"({"storage_type": ""})", QString(""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enterprise);
        ScopedLogCapture capture;
        const MCSEnterprise enterprise(json(c.enterprise));
        EXPECT_EQ(enterprise.storageType(), c.storageType);
        EXPECT_EQ(capture.logger().count(Warning), c.warnings);
    }
    EXPECT_EQ(MCSEnterprise().storageType(), MCSStorageTypeBlock);

    // Opened after the loop, so it counts the warning of the next decoding alone.
    ScopedLogCapture capture;
    // Text is not converted to a number: "1" leaves the field absent.
    EXPECT_FALSE(MCSEnterprise(json(R"({"ferrow_type": "1"})")).ferrowType());
    EXPECT_EQ(capture.logger().count(Warning), 1);
}

TEST(MCSEnterpriseSettings, SectionsAndDefaults)
{
    // A section exists only if the JSON has it, so one given section must leave the other ten
    // absent.
    const MCSEnterpriseSettings onlyShareLink(json(R"({"share_link": {"create_share_link": true}})"));
    EXPECT_TRUE(onlyShareLink.shareLink()->createShareLink);
    EXPECT_FALSE(onlyShareLink.entire() || onlyShareLink.addresses() || onlyShareLink.files()
                 || onlyShareLink.itemMail() || onlyShareLink.mail() || onlyShareLink.security()
                 || onlyShareLink.softwares() || onlyShareLink.templates() || onlyShareLink.comments()
                 || onlyShareLink.visitor());

    EXPECT_FALSE(MCSEnterpriseSettings(json(R"({"security": {}})")).shareLink());
    // A list in place of a dictionary makes the section absent too.
    EXPECT_FALSE(MCSEnterpriseSettings(json(R"({"visitor": [true]})")).visitor());

    struct ExpiryCase
    {
        const char *settings;
        bool unlimited;
    };
    // A limit of 7 sets an expiry, while -1, a missing limit and a missing section all count as
    // unlimited.
    const ExpiryCase expiries[] = {
        {R"({"item_mails": {"default_limit": 7}})", false},
        {R"({"item_mails": {"default_limit": -1}})", true},
        {R"({"item_mails": {}})", true},
        {R"({})", true},
    };
    for (const ExpiryCase &c : expiries)
        EXPECT_EQ(MCSEnterpriseSettings(json(c.settings)).isItemMailUnlimitExpirationDays(), c.unlimited) << c.settings;

    // Title and message treat gaps differently: an empty or missing title falls back to this
    // localized subject, while a null message gives an empty string. Looking the subject up by its
    // key keeps the test independent of the language in use.
    const QString defaultSubject = MCSLocalizedString::localizedStringWithKey(QStringLiteral("item_mail.label.subject_default"));
    EXPECT_EQ(MCSEnterpriseSettings(json(R"({"templates": {"item_mail_title": ""}})")).defaultItemMailTitle(), defaultSubject);
    EXPECT_EQ(MCSEnterpriseSettings(json(R"({})")).defaultItemMailTitle(), defaultSubject);
    EXPECT_EQ(MCSEnterpriseSettings(json(R"({"templates": {"item_mail_message": null}})")).defaultItemMailMessage(), QString(""));
    EXPECT_EQ(MCSEnterpriseSettings(json(R"({"templates": {"item_mail_message": "Hi"}})")).defaultItemMailMessage(), QStringLiteral("Hi"));

    // The number 1 counts as true for a flag, but the text "true" does not.
    EXPECT_TRUE(MCSEnterpriseSettings(json(R"({"item_mails": {"dl_restricted": 1}})")).itemMail()->downloadRestricted);
    EXPECT_FALSE(MCSEnterpriseSettings(json(R"({"item_mails": {"dl_restricted": "true"}})")).itemMail()->downloadRestricted);
}

TEST(MCSEnterpriseSettings, CopiesAreIndependent)
{
    // The flag sits two levels down, in settings and then comments, so a copy that shared either
    // level with its source would be found here.
    MCSEnterprise original(json(R"({"settings": {"comments": {"deletable": true}}})"));
    const MCSEnterprise copy = original;
    original = MCSEnterprise(json(R"({"settings": {"comments": {"deletable": false}}})"));
    EXPECT_TRUE(copy.settings()->comments()->deletable);
    EXPECT_FALSE(original.settings()->comments()->deletable);
}

} // namespace
