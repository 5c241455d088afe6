/*
 * Feeds JSON payloads straight to the decoders of the three push events, with no socket or clock
 * involved, and compares the decoded fields, the notices and notification contents made from them,
 * and the refusals. Payloads are written as JSON text: json() turns a text into a value, and
 * itemMail() first surrounds a case's own fields with the ones an item mail needs. Most tests are
 * tables whose entries differ in one respect, with the case name in the trace of a failure.
 */
#include "pusher/PusherItemMailEvent.h"
#include "pusher/PusherVortaEnableDownloadEvent.h"
#include "pusher/PusherVortaFinishUploadingEvent.h"

#include "support/localization/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

// The text is wrapped in an array because a QJsonDocument holds an array or an object, not a bare
// value: "5" becomes [5], and element 0 is the number 5. A text that does not parse leaves an
// empty array, whose element 0 is an undefined value, so a slip in a test payload shows up as a
// refusal and not as a parse error.
QJsonValue json(const QByteArray &text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// 2024-03-05 00:07:30.123 UTC, written as the service writes it.
const QByteArray SentAt = "\"2024-03-05T09:07:30.123+0900\"";

// Notices show local time, so the expected text is worked out in the zone of the machine: 2024/3/5
// 00:07 where that is UTC, 2024/3/5 09:07 nine hours east of it. Seconds and milliseconds are not
// shown.
QString sentAtShown()
{
    return QDateTime(QDate(2024, 3, 5), QTime(0, 7, 30, 123), Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy/M/d HH:mm"));
}

// The case's fields come last, so that a repeated key replaces the default. They must not be
// empty: the comma before them would leave invalid JSON.
QJsonValue itemMail(const QByteArray &fields)
{
    return json("{\"destinations_count\": 3, \"id\": 17, \"sent_at\": " + SentAt + ", " + fields + "}");
}

struct NoticeCase
{
    const char *name;
    // Members for itemMail(), without the surrounding braces.
    QByteArray fields;
    QString title;
    QString text;
};

// The English sentences read right in every case: the count's plural form, no blank missing
// before the next word and none left over without a subject or a link name.
TEST(PusherItemMailEventTest, NoticeSentencesReadRightInEnglish)
{
    const QString date = sentAtShown();
    // The sentences are spelt out and not taken from L10n, so this test checks the wording itself.
    // The count includes the recipient named in the link: 3 gives "and 2 other recipients", 2
    // gives "and 1 other recipient", and 1 leaves the addition out.
    const struct
    {
        const char *name;
        QByteArray fields;
        QString text;
    } cases[] = {
        {"share link to three", R"("share_link": true, "first_link_name": "Design team")",
         QStringLiteral("The share link for Design team and 2 other recipients was created on %1.").arg(date)},
        {"share link to two", R"("share_link": true, "first_link_name": "Design team", "destinations_count": 2)",
         QStringLiteral("The share link for Design team and 1 other recipient was created on %1.").arg(date)},
        {"share link to one", R"("share_link": true, "first_link_name": "Design team", "destinations_count": 1)",
         QStringLiteral("The share link for Design team was created on %1.").arg(date)},
        {"share link without link name", R"("share_link": true)", QStringLiteral("The share link was created on %1.").arg(date)},
        {"item mail", R"("share_link": false, "title": "Plans")", QStringLiteral("“Plans” was sent on %1.").arg(date)},
        {"item mail without subject", R"("share_link": false)", QStringLiteral("The item mail was sent on %1.").arg(date)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = PusherItemMailEvent::decode(itemMail(c.fields));
        ASSERT_TRUE(event) << event.error().description().toStdString();
        EXPECT_EQ(event->userNotification().informativeText, c.text);
    }
}

// The expected texts come from L10n, so this test checks which sentence is chosen and what is put
// into it, whatever the language.
TEST(PusherItemMailEventTest, NoticeTitleAndTextFollowTheOutcome)
{
    // With an error code the title turns to failure and the text is looked up by the code.
    // unknown_error has a sentence of its own, a full key such as item_mail.notif.send_failed
    // yields the text of that key, and a code found nowhere is shown as it is.
    const NoticeCase cases[] = {
        {"item mail sent", R"("share_link": false, "title": "Quarterly report")", L10n::itemMailNotifSuccessfullyCompleted(),
         L10n::itemMailNotifCompletedDetail(QStringLiteral("Quarterly report"), sentAtShown())},
        {"item mail without subject", R"("share_link": false)", L10n::itemMailNotifSuccessfullyCompleted(),
         L10n::itemMailNotifCompletedWithoutTitle(sentAtShown())},
        {"share link to three", R"("share_link": true, "first_link_name": "Alice")", L10n::shareLinkNotifSuccessfullyCompleted(),
         L10n::shareLinkNotifCompletedDetail(QStringLiteral("Alice ") + L10n::itemMailNotifToOthersCount(2), sentAtShown())},
        {"share link to one", R"("share_link": true, "first_link_name": "Alice", "destinations_count": 1)",
         L10n::shareLinkNotifSuccessfullyCompleted(), L10n::shareLinkNotifCompletedDetail(QStringLiteral("Alice"), sentAtShown())},
        {"share link without link name", R"("share_link": true)", L10n::shareLinkNotifSuccessfullyCompleted(),
         L10n::shareLinkNotifCompletedWithoutDetail(sentAtShown())},
        {"unknown error", R"("share_link": false, "error_code": "unknown_error")", L10n::itemMailNotifFailed(),
         L10n::itemMailNotifErrorsUnknownError()},
        {"code missing from the table", R"("share_link": true, "error_code": "no_such_code")", L10n::shareLinkNotifFailed(),
         QStringLiteral("no_such_code")},
        {"code that is a key", R"("share_link": false, "error_code": "item_mail.notif.send_failed")", L10n::itemMailNotifFailed(),
         L10n::itemMailNotifSendFailed()},
    };
    for (const NoticeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A later key wins in Qt's parser, so a case may override the destination count.
        const auto event = PusherItemMailEvent::decode(itemMail(c.fields));
        ASSERT_TRUE(event) << event.error().description().toStdString();
        const UserNotification notice = event->userNotification();
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.informativeText, c.text);
        EXPECT_FALSE(notice.identifier);
        EXPECT_FALSE(notice.playsDefaultSound);
        // It takes the place of the program's own notice of the same mail.
        EXPECT_EQ(notice.tag, QStringLiteral("item_mail.") + QString::number(event->identifier()));
    }
}

TEST(PusherItemMailEventTest, DecodesEveryField)
{
    // Shows how lenient the decoder is: the number 1 counts as true for share_link, a null
    // error_code counts as absent, and an unknown key is passed over.
    const auto event = PusherItemMailEvent::decode(
        itemMail(R"("share_link": 1, "title": "T", "first_link_name": 5, "error_code": null, "extra": [1])"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->destinationsCount(), 3);
    EXPECT_EQ(event->identifier(), 17);
    // QDateTime compares points in time, so a value given with an offset of nine hours equals the
    // same moment in UTC.
    EXPECT_EQ(event->sentAt(), QDateTime(QDate(2024, 3, 5), QTime(0, 7, 30, 123), Qt::UTC));
    EXPECT_TRUE(event->shareLink());
    EXPECT_EQ(event->title(), QStringLiteral("T"));
    EXPECT_EQ(event->firstLinkName(), std::nullopt); // another kind counts as absent
    EXPECT_EQ(event->errorCode(), std::nullopt);
    EXPECT_TRUE(event->description().startsWith(QStringLiteral("<PusherItemMailEvent :{ ")));
}

// The payload is a finished value and not a list of fields, because some cases are no object at
// all.
struct RefusalCase
{
    const char *name;
    QJsonValue payload;
    JSONDecodeError expected;
};

TEST(PusherItemMailEventTest, RefusesPayloadsOfAnotherShape)
{
    const QJsonValue array = json("[1, 2]");
    // The error tells the cases apart. A payload that is no object is an invalid format and
    // carries the whole value. An absent key is a missing value with nothing found, while a key of
    // the wrong kind is a missing value with what was found, such as 2.5 for the count. A sent_at
    // text that cannot be read as a date is an invalid format that names key and text.
    const RefusalCase cases[] = {
        {"array", array, JSONDecodeError::invalidFormat(array)},
        {"text", json("\"item_mail\""), JSONDecodeError::invalidFormat(json("\"item_mail\""))},
        {"no sent_at", json(R"({"destinations_count": 1, "id": 2, "share_link": false})"),
         JSONDecodeError::missingValue(QStringLiteral("sent_at"), std::nullopt)},
        {"sent_at without milliseconds",
         json(R"({"destinations_count": 1, "id": 2, "share_link": false, "sent_at": "2024-03-05T09:07:30+0900"})"),
         JSONDecodeError::invalidFormat(QStringLiteral("sent_at : 2024-03-05T09:07:30+0900"))},
        {"sent_at a number", json(R"({"destinations_count": 1, "id": 2, "share_link": false, "sent_at": 5})"),
         JSONDecodeError::missingValue(QStringLiteral("sent_at"), QJsonValue(5))},
        {"id as text", itemMail(R"("share_link": false, "id": "17")"),
         JSONDecodeError::missingValue(QStringLiteral("id"), QJsonValue(QStringLiteral("17")))},
        {"count with fraction", itemMail(R"("share_link": false, "destinations_count": 2.5)"),
         JSONDecodeError::missingValue(QStringLiteral("destinations_count"), QJsonValue(2.5))},
        {"no share_link", itemMail(R"("title": "T")"), JSONDecodeError::missingValue(QStringLiteral("share_link"), std::nullopt)},
        {"share_link as text", itemMail(R"("share_link": "true")"),
         JSONDecodeError::missingValue(QStringLiteral("share_link"), QJsonValue(QStringLiteral("true")))},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = PusherItemMailEvent::decode(c.payload);
        // Has to stop the case here, as error() may only be read when there is no decoded event.
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error(), c.expected) << event.error().description().toStdString();
    }
}

// The error text is empty but the key is there: the decoder insists on the key, not on any
// content.
const QByteArray EnableDownload = R"({"action": "enable_download", "account_id": 1, "jid": "4711", "error": ""})";

TEST(PusherVortaEventTest, EnableDownloadDecodesIntoItsNotification)
{
    const auto event = PusherVortaEnableDownloadEvent::decode(json(EnableDownload));
    ASSERT_TRUE(event) << event.error().description().toStdString();
    // The members are given in the order action, account, item, error; the jid key fills the item.
    EXPECT_EQ(*event, (PusherVortaEnableDownloadEvent{QStringLiteral("enable_download"), 1, QStringLiteral("4711"), QString()}));
    const Notification notification = event->notification();
    EXPECT_EQ(notification.name, QStringLiteral("com.brindlecove.Ferrow.VortaEnableDownload"));
    EXPECT_EQ(notification.object, nullptr);
    // The error is left out of the user info, and jid appears there as itemID. The account number
    // is written as qint64 because a plain 1 would put an int into the QVariant.
    EXPECT_EQ(notification.userInfo, (QVariantMap{{QStringLiteral("action"), QStringLiteral("enable_download")},
                                                  {QStringLiteral("accountID"), qint64(1)},
                                                  {QStringLiteral("itemID"), QStringLiteral("4711")}}));
}

TEST(PusherVortaEventTest, FinishUploadingDecodesIntoItsUserInfo)
{
    // The unknown key extra does no harm. In the user info file_name becomes filename, sid becomes
    // vortaFileID, and the error is left out again.
    const auto event = PusherVortaFinishUploadingEvent::decode(
        json(R"({"action": "finish", "account_id": 9, "file_name": "a.mov", "sid": "s-1", "error": "", "extra": true})"));
    ASSERT_TRUE(event) << event.error().description().toStdString();
    EXPECT_EQ(event->userInfo(), (QVariantMap{{QStringLiteral("action"), QStringLiteral("finish")},
                                              {QStringLiteral("accountID"), qint64(9)},
                                              {QStringLiteral("filename"), QStringLiteral("a.mov")},
                                              {QStringLiteral("vortaFileID"), QStringLiteral("s-1")}}));
}

// The texts the service sent appear as they are, "%" signs and all.
TEST(PusherVortaEventTest, DescriptionsShowTheTextsAsSent)
{
    // The texts contain what QString::arg() takes for place markers. If the values were put in by
    // one arg() call after another, the account number 7 would also replace the %2 inside "a%2b"
    // and give "a7b".
    const PusherVortaEnableDownloadEvent enable{QStringLiteral("a%2b"), 7, QStringLiteral("j%1"), QStringLiteral("%4")};
    EXPECT_EQ(enable.description(),
              QStringLiteral("PusherVortaEnableDownloadEvent(action: \"a%2b\", accountID: 7, ferrowItemID: \"j%1\", error: \"%4\")"));
    const PusherVortaFinishUploadingEvent finish{QStringLiteral("a%2b"), 9, QStringLiteral("f%3.mov"), QStringLiteral("s%1"),
                                                 QStringLiteral("e%5")};
    EXPECT_EQ(finish.description(), QStringLiteral("PusherVortaFinishUploadingEvent(action: \"a%2b\", accountID: 9, "
                                                   "filename: \"f%3.mov\", vortaFileID: \"s%1\", error: \"e%5\")"));
}

// Every key is required, with its exact kind.
TEST(PusherVortaEventTest, RefusesMissingAndMistypedKeys)
{
    struct Case
    {
        const char *name;
        QByteArray json;
        // Picks the decoder: true for the finish-uploading event, false for enable-download.
        bool finishUploading;
    };
    // Each payload is wrong in one respect only, so no other key can be the reason for the
    // refusal. 1e20 is a whole number but beyond the range of qint64, which ends near 9.2e18. A
    // null error is refused here, whereas the item mail event takes a null error_code as absent.
    const Case cases[] = {
        {"account_id as text", R"({"action": "a", "account_id": "1", "jid": "j", "error": ""})", false},
        {"account_id with fraction", R"({"action": "a", "account_id": 1.5, "jid": "j", "error": ""})", false},
        {"account_id out of range", R"({"action": "a", "account_id": 1e20, "jid": "j", "error": ""})", false},
        {"no error", R"({"action": "a", "account_id": 1, "jid": "j"})", false},
        {"null error", R"({"action": "a", "account_id": 1, "jid": "j", "error": null})", false},
        {"jid as number", R"({"action": "a", "account_id": 1, "jid": 4711, "error": ""})", false},
        {"not an object", R"(["a", 1, "j", ""])", false},
        {"no sid", R"({"action": "a", "account_id": 1, "file_name": "f", "error": ""})", true},
        {"file_name as null", R"({"action": "a", "account_id": 1, "file_name": null, "sid": "s", "error": ""})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two decoders return different types, so each result is turned into a bool before the
        // conditional operator can join them. Only the refusal is checked, not which error it
        // gives.
        const bool decoded = c.finishUploading ? bool(PusherVortaFinishUploadingEvent::decode(json(c.json)))
                                               : bool(PusherVortaEnableDownloadEvent::decode(json(c.json)));
        EXPECT_FALSE(decoded);
    }
}

} // namespace
} // namespace ferrow::test
