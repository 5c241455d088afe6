/*
 * Feeds small JSON texts to the mail record and checks the fields, nested lists, log warnings,
 * copies and descriptions that come out. One full answer serves both the parsing test and the copy
 * test, and each parses it afresh, so neither sees the other's changes. Later tests cover the
 * labels for download limits, a mail built from local file addresses, and the text look-up behind
 * the labels. That look-up has a replaceable table shared by its callers, so the last test resets
 * the table before it ends.
 */
#include "model/MCSItemMail.h"
#include "model/MCSLocalizedString.h"

#include "core/Log.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Text that fails to parse, or whose top level is no object, gives an empty object here. A typo in
// a test's JSON therefore shows up as a mail with no fields, not as a parse error.
QJsonObject parseMail(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Mixes the forms a reader must accept: truth values as true, 0 and 1, and timestamps with Z, with
// an offset and with a fraction of a second. The last destination is a plain text, there to be
// dropped, and the first lacks the email that the second has.
const char *ShareLinkAnswer = R"({
    "id": 77, "access_key": "abc123", "message": "Here you go",
    "expires_at": "2024-04-01T00:00:00Z", "created_at": "2024-03-01T09:00:00+09:00",
    "updated_at": "2024-03-01T09:05:00.250Z",
    "has_password": true, "notify": 0, "share_link": 1,
    "posted_items": [{"id": 5, "access_key": "k5", "size": 1024, "name": "a.pdf", "type": "file"}],
    "destinations": [
        {"id": 5, "identifier": "for-partners", "download_limit": 1, "access_key": "d5", "checked": true},
        {"id": 6, "email": "b@example.com", "access_key": "d6"},
        "not an object"
    ]
})";

} // namespace

TEST(MCSItemMail, ParsesTheServiceAnswer)
{
    // The assertion stops the test when no record was made, because the lines below dereference
    // it.
    const auto mail = MCSItemMail::create(parseMail(ShareLinkAnswer));
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->identifier(), MCSNumber(qint64(77)));
    EXPECT_EQ(mail->identifier()->toString(), QStringLiteral("77"));
    EXPECT_EQ(mail->accessKey(), QStringLiteral("abc123"));
    EXPECT_EQ(mail->expiresAt(), QDateTime(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC));
    // 09:00 at offset +09:00 is 00:00 UTC on the same day, so the offset must be applied rather
    // than ignored.
    EXPECT_EQ(mail->createdAt(), QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(mail->hasPassword());
    // The answer gives 0 for this flag and 1 for the share link, so numbers count as truth values
    // here. Nothing in it mentions a direct mail, and that flag then reads false.
    EXPECT_FALSE(mail->notify());
    EXPECT_TRUE(mail->shareLink());
    EXPECT_FALSE(mail->isDirect());
    // The size is asserted, not merely expected, because the next lines index into the list.
    ASSERT_EQ(mail->postedItems().size(), 1u);
    EXPECT_EQ(mail->postedItems()[0].size(), MCSNumber(qint64(1024)));
    EXPECT_EQ(mail->postedItems()[0].name(), QStringLiteral("a.pdf"));

    ASSERT_EQ(mail->destinations().size(), 2u) << "an element that is no object is left out";
    const MCSItemMailDestination &link = mail->destinations()[0];
    EXPECT_EQ(link.linkName(), QStringLiteral("for-partners")) << "\"identifier\" names the link";
    EXPECT_EQ(link.identifier(), MCSNumber(qint64(5)));
    EXPECT_EQ(link.downloadLimit(), MCSNumber(qint64(1)));
    EXPECT_TRUE(link.checked());
    EXPECT_FALSE(link.email());
    EXPECT_EQ(mail->destinations()[1].email(), QStringLiteral("b@example.com"));
    // The second destination has no limit in the answer, and that stays none instead of turning
    // into 0, which has a label of its own.
    EXPECT_FALSE(mail->destinations()[1].downloadLimit());
}

TEST(MCSItemMail, CoercionTable)
{
    struct Case
    {
        const char *name;
        const char *json;
        bool hasPassword;
        bool hasExpiry;
        size_t postedItems;
        // Exact number of warnings the parse must log, so both a missing and a surplus warning
        // fail the case.
        int warnings;
    };
    // Separates values dropped quietly from those that warn. The text "true" is read as false and
    // "next week" as no expiry, both without a warning, while a number for the expiry or an object
    // for the list logs one. A null is treated like an absent key and logs nothing.
    const Case cases[] = {
        {"string truth value is false, silently", R"({"has_password": "true"})", false, false, 0, 0},
        {"number 2 is true", R"({"has_password": 2})", true, false, 0, 0},
        {"expiry not ISO 8601", R"({"expires_at": "next week"})", false, false, 0, 0},
        {"expiry as number warns", R"({"expires_at": 1700000000})", false, false, 0, 1},
        {"no posted items", R"({})", false, false, 0, 0},
        {"empty posted items", R"({"posted_items": []})", false, false, 0, 0},
        {"posted items of the wrong kind", R"({"posted_items": {"id": 1}})", false, false, 0, 1},
        {"null everywhere", R"({"has_password": null, "expires_at": null, "posted_items": null})", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before the parse, so that the count below covers this one
        // parse.
        ferrow::log::ScopedLogCapture capture;
        const auto mail = MCSItemMail::create(parseMail(c.json));
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->hasPassword(), c.hasPassword);
        EXPECT_EQ(mail->expiresAt().has_value(), c.hasExpiry);
        EXPECT_EQ(mail->postedItems().size(), c.postedItems);
        EXPECT_EQ(capture.logger().count(ferrow::log::Warning), c.warnings);
    }
    // Input that is no JSON object gives no record at all, unlike the empty object above, which
    // gives a record with defaults.
    EXPECT_FALSE(MCSItemMail::create(QJsonValue()));
    EXPECT_FALSE(MCSItemMail::create(QJsonValue(QStringLiteral("text"))));
    EXPECT_FALSE(MCSItemMailDestination::create(QJsonValue::Null));
    EXPECT_FALSE(MCSPostedItem::create(QJsonValue(QJsonArray())));
}

TEST(MCSItemMail, CopiesAreIndependentAndDescriptionsListNestedRecords)
{
    const auto mail = MCSItemMail::create(parseMail(ShareLinkAnswer));
    ASSERT_TRUE(mail);
    MCSItemMail copy = *mail;
    copy.setIsDirect(true);
    EXPECT_FALSE(mail->isDirect());
    EXPECT_EQ(copy.destinations(), mail->destinations());
    // The lists are equal by value but their elements live at different addresses, so the copy
    // does not share storage with the source.
    EXPECT_NE(&copy.destinations()[0], &mail->destinations()[0]);

    const QString description = mail->description();
    // The description continues with an address that changes from run to run, so only the text
    // before it is compared.
    EXPECT_TRUE(description.startsWith(QStringLiteral("<MCSItemMail 0x")));
    EXPECT_TRUE(description.contains(QStringLiteral("hasPassword=YES; notify=NO; shareLink=YES; isDirect=NO; ")));
    EXPECT_TRUE(description.contains(QStringLiteral("\n\npostedItems={\t<MCSPostedItem ")));
    EXPECT_TRUE(description.contains(QStringLiteral("\ndestinations={\n  <MCSItemMailDestination ")));
    EXPECT_TRUE(description.endsWith(QStringLiteral("} }>")));
    // With no posted items the whole section is left out, not printed as an empty pair of braces.
    EXPECT_FALSE(MCSItemMail().description().contains(QStringLiteral("postedItems")));
}

TEST(MCSItemMail, DownloadLimitLabels)
{
    // A key of none means that no label may come back. Only no limit, 1 and 0 have labels; 5 and
    // -1 give none, so a caller must be ready for a missing label.
    const struct
    {
        std::optional<MCSNumber> limit;
        std::optional<QString> key;
    } cases[] = {
        {std::nullopt, QStringLiteral("item_mail.download-limit.unlmited")},
        {MCSNumber(qint64(1)), QStringLiteral("item_mail.download-limit.only-once")},
        {MCSNumber(qint64(0)), QStringLiteral("item_mail.download-limit.lmited")},
        {MCSNumber(qint64(5)), std::nullopt},
        {MCSNumber(qint64(-1)), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto label = MCSLocalizedDownloadLimitString(c.limit);
        ASSERT_EQ(label.has_value(), c.key.has_value());
        if (c.key) {
            // Both sides go through the same look-up, so the check holds whatever text the key
            // currently has.
            EXPECT_EQ(*label, MCSLocalizedString::localizedStringWithKey(*c.key));
        }
    }
    // The three labels differ from each other.
    EXPECT_NE(MCSLocalizedDownloadLimitString(std::nullopt), MCSLocalizedDownloadLimitString(MCSNumber(qint64(1))));
    EXPECT_NE(MCSLocalizedDownloadLimitString(MCSNumber(qint64(0))), MCSLocalizedDownloadLimitString(MCSNumber(qint64(1))));
}

TEST(MCSDirectItemMail, DisplayNameJoinsTheFileNames)
{
    const QJsonObject parameters{{QStringLiteral("title"), QStringLiteral("Files")}};
    EXPECT_EQ(MCSDirectItemMail({}, parameters).displayName(), QString());
    EXPECT_EQ(MCSDirectItemMail({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))}, parameters).displayName(),
              QStringLiteral("a.txt"));
    const QUrl same = QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"));
    // The folder address ends in a slash and must still yield "folder", not an empty name. The
    // repeated file stays in the list twice, in its place.
    const MCSDirectItemMail mail({same, QUrl::fromLocalFile(QStringLiteral("/home/u/folder/")), same}, parameters);
    EXPECT_EQ(mail.displayName(), QStringLiteral("a.txt, folder, a.txt"));
    EXPECT_EQ(mail.parametersForAPI(), parameters);
    EXPECT_EQ(mail.urls().size(), 3);
}

TEST(MCSLocalizedString, MissingTextShowsItsKey)
{
    EXPECT_EQ(MCSLocalizedString::localizedStringWithKey(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    // From here on a single key has a text, so the checks below show that a table's miss falls
    // back to the key just as having no table does.
    MCSLocalizedString::setTable([](const QString &key) -> std::optional<QString> {
        if (key == QStringLiteral("item_mail.download-limit.only-once"))
            return QStringLiteral("1回のみ");
        return std::nullopt;
    });
    EXPECT_EQ(MCSLocalizedDownloadLimitString(MCSNumber(qint64(1))), QStringLiteral("1回のみ"));
    EXPECT_EQ(MCSLocalizedDownloadLimitString(MCSNumber(qint64(0))), QStringLiteral("item_mail.download-limit.lmited"));
    // Takes the table out again; left in place, it would feed its text to tests that run later in
    // the same process.
    MCSLocalizedString::setTable({});
}
