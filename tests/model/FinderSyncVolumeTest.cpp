/*
 * Checks how a user and an enterprise are turned into the volume summaries and settings sent to
 * the extension, and how these survive JSON. summariesForUser puts a home summary first when the
 * user has a cloud home, then adds one summary per volume; MCSFinderSyncSettings::forUser combines
 * such a list with role, storage type and flags. Input comes either from fixture files or from the
 * two literals below, which tests alter key by key to see what a single change does. Reading is
 * lenient: missing keys give absent or false.
 */
#include "model/MCSEnterprise.h"
#include "model/MCSFinderSyncVolume.h"
#include "model/MCSUser.h"
#include "model/StringNormalization.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject parseVolume(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The demo user as GET /users/me answers: a cloud home and three volumes, one of them with a
// kana name, one without permissions.
const char *DemoUser = R"({
    "id": 1, "account_id": 1, "login": "demo", "name": "Demo User", "role": "admin",
    "email": "demo@example.com", "cloud_home": "demo-home",
    "volumes": {"total_count": 3, "entries": [
        {"id": 11, "name": "demo.Design", "name_without_prefix": "Design",
         "my_permissions": {"can_comment": true, "can_edit_metadata": false, "can_share": true}},
        {"id": 12, "name": "demo.\u30c7\u30fc\u30bf", "name_without_prefix": "\u30c7\u30fc\u30bf",
         "my_permissions": {"can_comment": false, "can_edit_metadata": true, "can_share": false}},
        {"id": 13, "name": "demo.Archive", "name_without_prefix": "Archive"}
    ]}
})";

// The mail ban sits in the visitor section, so it comes into play once a test changes the user's
// role to visitor.
const char *DemoEnterprise = R"({
    "id": 1, "account": "demo", "name": "Demo Enterprise", "storage_type": "OBJECT STORAGE",
    "settings": {"share_link": {"create_share_link": true}, "visitor": {"ban_item_mail": true}}
})";

} // namespace

TEST(MCSFinderSyncVolume, SummariesOfTheDemoUserPutTheHomeFolderFirst)
{
    const MCSUser user(modeltest::fixture(QStringLiteral("users_me.json")));
    const std::optional<MCSEnterprise> enterprise = MCSEnterprise(modeltest::fixture(QStringLiteral("enterprises_current.json")));
    const auto summaries = MCSFinderSyncVolume::summariesForUser(user, enterprise);
    // One home summary plus the three volumes.
    ASSERT_EQ(summaries.size(), 4u);

    const MCSFinderSyncVolume &home = summaries[0];
    // The home is no volume of its own, so it carries identifier 0. Its names are plain ASCII,
    // which is why the decomposed forms equal the ordinary ones.
    EXPECT_EQ(home.identifier(), MCSNumber(qint64(0)));
    EXPECT_EQ(home.name(), QStringLiteral("demo-home"));
    EXPECT_EQ(home.nameByNFD(), QStringLiteral("demo-home"));
    EXPECT_EQ(home.nameWithoutPrefix(), QStringLiteral("demo"));
    EXPECT_EQ(home.nameWithoutPrefixByNFD(), QStringLiteral("demo"));
    EXPECT_TRUE(home.canComment() && home.canEditMetadata() && home.canSendItemMail()
                && home.canSendDirectFileDelivery() && home.canViewOnWeb() && home.canCreateSharableLink());

    struct Expected
    {
        qint64 id;
        bool comment, shareLink, metadata, itemMail;
    };
    // Values follow the order of the struct's fields: volume 102 allows comments, share links and
    // item mail but not metadata edits.
    const Expected expected[] = {
        {101, true, true, true, true},
        {102, true, true, false, true},
        {103, false, false, false, false}, // preview only
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        // Index 0 is the home, so expected row i belongs to summary i + 1.
        const MCSFinderSyncVolume &summary = summaries[i + 1];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(summary.identifier(), MCSNumber(expected[i].id));
        EXPECT_EQ(summary.canComment(), expected[i].comment);
        EXPECT_EQ(summary.canCreateSharableLink(), expected[i].shareLink);
        EXPECT_EQ(summary.canEditMetadata(), expected[i].metadata);
        EXPECT_EQ(summary.canSendItemMail(), expected[i].itemMail);
        // These two commands do not depend on permissions: they hold even for 103, where the other
        // four are refused.
        EXPECT_TRUE(summary.canSendDirectFileDelivery());
        EXPECT_TRUE(summary.canViewOnWeb());
    }
    // Volume names go to the extension in their mounted (decomposed) form.
    EXPECT_EQ(summaries[2].nameByNFD(), convertToNFD(*summaries[2].name()));
    // Makes sure the check above means something: for a name with nothing to decompose, both forms
    // would be equal and a missing conversion would go unnoticed.
    EXPECT_NE(summaries[2].nameByNFD(), summaries[2].name());
    EXPECT_TRUE(summaries[2].matchesMountedName(*summaries[2].nameWithoutPrefixByNFD()));
    // The argument is not normalized before matching, so the same name in composed form is
    // refused. Callers must pass the name as mounted.
    EXPECT_FALSE(summaries[2].matchesMountedName(*summaries[2].nameWithoutPrefix()));
}

TEST(MCSFinderSyncVolume, VolumeWithoutPermissionsOffersOnlyTheUnconditionalCommands)
{
    const auto summaries = MCSFinderSyncVolume::summariesForUser(MCSUser(parseVolume(DemoUser)), MCSEnterprise(parseVolume(DemoEnterprise)));
    ASSERT_EQ(summaries.size(), 4u);
    // After the home, 11 and 12, index 3 is volume 13, the one without my_permissions.
    const MCSFinderSyncVolume &bare = summaries[3];
    EXPECT_EQ(bare.identifier(), MCSNumber(qint64(13)));
    EXPECT_FALSE(bare.canComment() || bare.canCreateSharableLink() || bare.canEditMetadata() || bare.canSendItemMail());
    EXPECT_TRUE(bare.canSendDirectFileDelivery() && bare.canViewOnWeb());
}

TEST(MCSFinderSyncVolume, VisitorBannedFromItemMailKeepsItInTheHomeFolderOnly)
{
    // Only the role changes, so each refusal below comes from being a visitor.
    QJsonObject userJson = parseVolume(DemoUser);
    userJson.insert(QStringLiteral("role"), QStringLiteral("visitor"));
    const auto summaries = MCSFinderSyncVolume::summariesForUser(MCSUser(userJson), MCSEnterprise(parseVolume(DemoEnterprise)));
    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_TRUE(summaries[0].canSendItemMail()) << "a cloud home gives a home summary whatever the role";
    for (size_t i = 1; i < summaries.size(); ++i) {
        EXPECT_FALSE(summaries[i].canSendItemMail());
        // Volume 11 has can_share and the enterprise allows links, yet a visitor still gets none.
        EXPECT_FALSE(summaries[i].canCreateSharableLink());
    }
}

TEST(MCSFinderSyncVolume, NoCloudHomeNoHomeSummaryAndNoShareLinkSectionNoLinks)
{
    QJsonObject userJson = parseVolume(DemoUser);
    // With no cloud home the list starts at the first volume, so index 0 cannot be assumed to be
    // the home.
    userJson.remove(QStringLiteral("cloud_home"));
    QJsonObject enterpriseJson = parseVolume(DemoEnterprise);
    // Empty settings have no share_link section, and that counts as not allowed: volume 11 is
    // refused links despite its can_share.
    enterpriseJson.insert(QStringLiteral("settings"), QJsonObject{});
    const auto summaries = MCSFinderSyncVolume::summariesForUser(MCSUser(userJson), MCSEnterprise(enterpriseJson));
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].identifier(), MCSNumber(qint64(11)));
    EXPECT_FALSE(summaries[0].canCreateSharableLink());

    // Restores cloud_home but keeps the emptied enterprise settings, to see their effect on the
    // home alone.
    userJson = parseVolume(DemoUser);
    const auto withHome = MCSFinderSyncVolume::summariesForUser(MCSUser(userJson), MCSEnterprise(enterpriseJson));
    EXPECT_FALSE(withHome[0].canCreateSharableLink()) << "the home follows the enterprise's share-link setting";
}

TEST(MCSFinderSyncVolume, SettingsMessageRoundTripsThroughItsWireForm)
{
    // The demo's large-file account counts once its password decodes.
    MCSVORTAUser::setPasswordDecoder([](const QString &) { return std::optional<QString>(QStringLiteral("secret")); });
    // Must be built while the decoder is installed, since the decoder is removed again before
    // forUser asks about the account.
    const MCSUser user(modeltest::fixture(QStringLiteral("users_me.json")));
    // The decoder is shared by the whole class, so an empty one is put back to keep it from
    // reaching other tests.
    MCSVORTAUser::setPasswordDecoder({});
    const MCSEnterprise enterprise(modeltest::fixture(QStringLiteral("enterprises_current.json")));
    const MCSFinderSyncSettings sent = MCSFinderSyncSettings::forUser(user, enterprise);
    EXPECT_EQ(sent.loginUserRole, QStringLiteral("admin"));
    EXPECT_EQ(sent.storageType, QStringLiteral("BLOCK STORAGE"));
    EXPECT_TRUE(sent.enableShareLink);
    EXPECT_TRUE(sent.vortaUser);
    ASSERT_EQ(sent.loginUserVolumes.size(), 4u);

    // Goes through real text and not just a QJsonObject, so that anything lost in writing or
    // parsing would show.
    const QByteArray wire = QJsonDocument(sent.toJson()).toJson(QJsonDocument::Compact);
    const MCSFinderSyncSettings received = MCSFinderSyncSettings::fromJson(QJsonDocument::fromJson(wire).object());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(received.loginUserVolumes[2].nameByNFD(), sent.loginUserVolumes[2].nameByNFD())
        << "decomposed names survive the trip unchanged";
    // Without an enterprise the storage type falls back to block storage, the same value the
    // logged-out message carries below.
    EXPECT_EQ(MCSFinderSyncSettings::forUser(user, std::nullopt).storageType, QStringLiteral("BLOCK STORAGE"));

    const QJsonObject loggedOut = MCSFinderSyncSettings::loggedOut().toJson();
    EXPECT_EQ(loggedOut.value(QStringLiteral("loginUserRole")).toString(), QStringLiteral("unknown"));
    EXPECT_TRUE(loggedOut.value(QStringLiteral("loginUserVolumes")).toArray().isEmpty());
    EXPECT_EQ(loggedOut.value(QStringLiteral("storageType")).toString(), QStringLiteral("BLOCK STORAGE"));
    EXPECT_EQ(MCSFinderSyncSettings::fromJson(loggedOut), MCSFinderSyncSettings::loggedOut());
}

TEST(MCSFinderSyncVolume, MissingKeysReadAsAbsentOrFalse)
{
    // Only the plain name is set here. The decomposed one must read back as absent, which shows
    // that reading does not derive it from the name.
    MCSFinderSyncVolume summary;
    summary.setIdentifier(MCSNumber(qint64(5)));
    summary.setName(QStringLiteral("p.x"));
    summary.setCanViewOnWeb(true);
    summary.setCanComment(true);
    QJsonObject json = summary.toJson();
    EXPECT_EQ(json.value(QStringLiteral("$class")).toString(), QStringLiteral("MCSFinderSyncVolume"));
    // The value was true before its key was removed, so a false result can only come from the
    // missing key.
    json.remove(QStringLiteral("canViewOnWeb"));
    const MCSFinderSyncVolume read = MCSFinderSyncVolume::fromJson(json);
    EXPECT_FALSE(read.canViewOnWeb());
    EXPECT_TRUE(read.canComment());
    EXPECT_EQ(read.identifier(), MCSNumber(qint64(5)));
    EXPECT_FALSE(read.nameByNFD());

    // Elements that are not objects are skipped without spoiling the rest: one record out of three
    // remains.
    const QJsonArray mixed{summary.toJson(), QStringLiteral("not a record"), QJsonValue::Null};
    EXPECT_EQ(MCSFinderSyncVolume::fromJsonArray(mixed).size(), 1u);
    // The three parts are expected side by side, so a name that was never set leaves no empty
    // entry between them.
    EXPECT_TRUE(summary.description().contains(QStringLiteral("identifier=5; name=p.x; canComment=YES; ")));
}
