// The rules of the metadata editors without the service: tags as typed, property rows (checks
// and the requests they make), the item facts of the popover and the failure alerts' texts.

#include "item-actions/metadata/ItemInfoRows.h"
#include "item-actions/metadata/MetadataPropertyRow.h"
#include "item-actions/metadata/MetadataTags.h"
#include "item-actions/metadata/MetadataWindowModel.h"
#include "support/localization/L10n.h"

#include "model/MCSLocalizedString.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace ferrow;

namespace {

// Checks the rules behind the metadata editors on values built in memory, mostly as tables of an
// input and its expected outcome. Tags are split, turned into a request body and validated as
// plain text. Property rows are built from an item, edited as a user would, and turned into
// requests, which are then compared with the item to tell a change from an unchanged value. Items
// come from JSON text through this helper, which gives an empty object when the text does not
// parse, so a typing error there looks like an item without data.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// One character that a QString holds as two UTF-16 units. The checks have to report the pair, not
// half of it.
const QString Emoji = QStringLiteral("\U0001F600");

TEST(MetadataTags, TextBecomesTheTagsSent)
{
    struct Case
    {
        QString text;
        QStringList tags;
    };
    // An empty text stands for no tags at all, not for one empty tag.
    const Case cases[] = {
        {QStringLiteral("a, b"), {QStringLiteral("a"), QStringLiteral("b")}},
        // A stray comma removes nothing: only the typed tag is sent.
        {QStringLiteral(",b"), {QStringLiteral("b")}},
        {QStringLiteral("a,,b,"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        // Repeats are the user's to make.
        {QStringLiteral("a, a"), {QStringLiteral("a"), QStringLiteral("a")}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MetadataTags::tokens(c.text), c.tags) << c.text.toStdString();
        // The key stays even without tags: an empty text gives {"tags": []}, an explicit empty
        // list rather than an empty object.
        EXPECT_EQ(MetadataTags::parameter(c.text), (QJsonObject{{QStringLiteral("tags"), QJsonArray::fromStringList(c.tags)}}));
    }
    EXPECT_EQ(MetadataTags::toolTipString(QStringLiteral("a, b")), QStringLiteral("- a\n- b"));
    // Spaces and separators alone leave no tag, and then there is no tool tip instead of an empty
    // one.
    EXPECT_EQ(MetadataTags::toolTipString(QStringLiteral(" , ")), std::nullopt);
}

TEST(MetadataTags, ChecksCharactersThenLength)
{
    struct Case
    {
        QString text;
        // None means that the text is valid.
        std::optional<QString> reason;
    };
    // 190 characters is the longest tag allowed, so 190 passes and 191 does not, even next to a
    // good tag such as "ok". The last case breaks both rules and expects only the character to be
    // reported.
    const Case cases[] = {
        {QString(190, QLatin1Char('x')), std::nullopt},
        {QStringLiteral("ok, ") + QString(191, QLatin1Char('x')), L10n::metadataAlertTagInvalidLength(190)},
        // A character outside the Basic Multilingual Plane is named; the length then does not count.
        {QStringLiteral("fine, smile") + Emoji + QStringLiteral(", ") + QString(300, QLatin1Char('x')),
         L10n::metadataAlertTagInvalidChar(Emoji)},
    };
    for (const Case &c : cases) {
        const MCSTagValidationResult result = MetadataTags::validateTags(c.text);
        // The two answers have to agree: a result is valid exactly when it has no reason.
        EXPECT_EQ(result.isValid(), !c.reason.has_value());
        EXPECT_EQ(result.localizedFailureReason(), c.reason);
    }
}

// The type is passed as text, so a kind the program does not know, such as "choice", can be made
// as well.
MCSItemPropertyType propertyType(qint64 id, const QString &type, const QString &name)
{
    return MCSItemPropertyType(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("type"), type}, {QStringLiteral("name"), name}});
}

TEST(MetadataPropertyRow, ChecksWhatEachTypeHolds)
{
    struct Case
    {
        const char *type;
        QString text;
        std::optional<QString> reason;
    };
    // The string and integer limits are tried on both sides: 50 and 51 characters, nine and ten
    // digits. The minus sign is not counted as a digit, so -999999999 passes. An empty integer is
    // valid too, since clearing a field is how a value is removed.
    const Case cases[] = {
        {"string", QString(50, QLatin1Char('s')), std::nullopt},
        {"string", QString(51, QLatin1Char('s')), MCSLocalizedString::localizedFormat(QStringLiteral("metadata.alert.property.invalid-length"), {QStringLiteral("P"), QStringLiteral("50")})},
        {"text", QString(500, QLatin1Char('t')), std::nullopt},
        {"text", QStringLiteral("note ") + Emoji, MCSLocalizedString::localizedFormat(QStringLiteral("metadata.alert.property.invalid-char"), {QStringLiteral("P"), Emoji})},
        {"integer", QStringLiteral("-999999999"), std::nullopt},
        {"integer", QStringLiteral("1000000000"), MCSLocalizedString::localizedFormat(QStringLiteral("metadata.alert.property.invalid-length-digit"), {QStringLiteral("P"), QStringLiteral("9")})},
        {"integer", QString(), std::nullopt},
        // Dates come from the calendar, and a type the program does not know is never sent.
        {"date", QString(), std::nullopt},
        {"choice", QString(600, QLatin1Char('c')), std::nullopt},
    };
    for (const Case &c : cases) {
        // The row starts without a stored value and gets its text afterwards, as if typed. The
        // name "P" returns as the first argument of the reasons.
        MetadataPropertyRow row = MetadataPropertyRow::make(propertyType(1, QLatin1String(c.type), QStringLiteral("P")), std::nullopt);
        row.text = c.text;
        const MCSPropertyValidationResult result = row.validate();
        EXPECT_EQ(result.isValid(), !c.reason.has_value()) << c.type << " " << c.text.size();
        EXPECT_EQ(result.localizedFailureReason(), c.reason) << c.type;
    }
}

TEST(MetadataPropertyRow, RequestsFollowWhatTheUserChanged)
{
    using Type = MCSPropertyValueRequestParameter::Type;
    // Value ids (11 to 13) and property ids (1 to 5) do not overlap, so mixing them up shows at
    // once. Summary and Stage have a type but no value.
    const MCSItem item(json(R"({"properties": [
            {"id": 1, "type": "string", "name": "Client"}, {"id": 2, "type": "integer", "name": "Revision"},
            {"id": 3, "type": "date", "name": "Due"}, {"id": 4, "type": "text", "name": "Summary"},
            {"id": 5, "type": "choice", "name": "Stage"}],
        "property_values": [{"id": 11, "property_id": 1, "string_value": "Acme"}, {"id": 12, "property_id": 2, "integer_value": 3},
            {"id": 13, "property_id": 3, "date_value": "2024-04-19"}]})"));
    std::vector<MetadataPropertyRow> rows = propertyRowsOfItem(item);
    // A property without a value gets a row as well. The check is an ASSERT because the lines
    // after it index into the rows.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2].dateText(), QStringLiteral("2024/04/19"));
    EXPECT_FALSE(rows[4].isSupported());

    // As loaded: PUTs that equal the item (the date too, written the other way round).
    std::vector<MCSPropertyValueRequestParameter> requests = requestParameters(rows);
    // Three and not five: Summary is empty and has no stored value, and Stage is of an unsupported
    // type, so neither makes a request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(item.isEqualToProperties(requests));

    // The kind of request follows from the stored value and the field. With a stored value, an
    // empty field gives DELETE and a filled one PUT, changed or not; without one, a filled field
    // gives POST.
    rows[0].text.clear();                      // cleared: DELETE
    rows[1].text = QStringLiteral("4");        // changed: PUT
    rows[2].pickDate(QDate(2024, 5, 1));       // another day: PUT
    rows[3].text = QStringLiteral("Agenda");   // new: POST
    requests = requestParameters(rows);
    // Requests keep the order of the rows, and the unsupported Stage comes last, so request and
    // row indexes match here.
    ASSERT_EQ(requests.size(), 4u);
    // A DELETE names the stored value by its own id, 11, and carries the property's name but no
    // value.
    EXPECT_EQ(requests[0], MCSPropertyValueRequestParameter::typeDeleteWithParameters({{"id", 11}, {"name", "Client"}}));
    EXPECT_EQ(requests[1].type(), Type::Put);
    EXPECT_EQ(requests[2], MCSPropertyValueRequestParameter::typePutWithParameters({{"date_value", "2024/05/01"}, {"id", 13}, {"name", "Due"}}));
    // A new value has no id yet, so the POST refers to the property through property_id.
    EXPECT_EQ(requests[3], MCSPropertyValueRequestParameter::typePostWithParameters({{"text_value", "Agenda"}, {"property_id", 4}, {"name", "Summary"}}));
    for (const auto &request : requests)
        EXPECT_FALSE(item.isEqualToPropertyValueRequestParameter(request));

    // Clear keeps the day but empties the field: the value goes.
    rows[2].clearDate();
    EXPECT_EQ(rows[2].currentValue(), std::nullopt);
    // Value 13 is still stored, so the emptied date turns into a DELETE, as the cleared text did.
    EXPECT_EQ(rows[2].request()->type(), Type::Delete);
}

TEST(ItemInfoRows, ShowsWhatTheItemHas)
{
    // The age of an item depends on the current time, so the time is passed in and the result does
    // not change from day to day.
    const QDateTime now(QDate(2024, 4, 8), QTime(12, 0), Qt::LocalTime);
    EXPECT_TRUE(itemInfoRows(MCSItem(json("{}")), now).empty());

    const MCSItem video(json(R"({"type": "file", "size": 1500000, "uploader": {"user_name": "Hanako"},
        "extra": {"width": 1280, "duration": 90000, "page_count": 4, "pdf_version": 1.7}})"));
    // 90000 seconds are 25 times 3600, hence 25:00:00. 1500000 bytes shown as 1.5 MB means steps
    // of 1000, not 1024. Comparing whole vectors checks the order of the rows too.
    const std::vector<ItemInfoRow> rows = itemInfoRows(video, now);
    // A width without a height gives no resolution; hours do not wrap at a day.
    EXPECT_EQ(rows, (std::vector<ItemInfoRow>{{L10n::itemInfoCellTitleUploader(), QStringLiteral("Hanako")},
                                              {L10n::itemInfoCellTitleSize(), QStringLiteral("1.5 MB")},
                                              {L10n::itemInfoCellTitleDuration(), QStringLiteral("25:00:00")},
                                              {L10n::itemInfoCellTitlePageCount(), QStringLiteral("4")},
                                              {L10n::itemInfoCellTitlePdfVersion(), QStringLiteral("1.7")}}));
    EXPECT_EQ(uploaderLine(video), L10n::itemInfoCellTitleUploader() + QStringLiteral(" Hanako"));
    EXPECT_TRUE(showsItemDetails(video));
    // An uploader alone does not count as details.
    EXPECT_FALSE(showsItemDetails(MCSItem(json(R"({"uploader": {"user_name": "x"}})"))));
    EXPECT_EQ(uploaderLine(MCSItem(json("{}"))), QString());

    struct Duration
    {
        double seconds;
        std::optional<QString> text;
    };
    // 3725.9 seconds are 1 hour, 2 minutes and 5.9 seconds; the fraction is cut off, as rounding
    // would give 06. Zero is a duration like any other, while a negative one has no text.
    for (const Duration &d : {Duration{3725.9, QStringLiteral("01:02:05")}, Duration{0, QStringLiteral("00:00:00")},
                              Duration{-1, std::nullopt}}) {
        EXPECT_EQ(durationText(d.seconds), d.text) << d.seconds;
    }
    // With no text for the negative duration, its row is left out altogether.
    const MCSItem negative(json(R"({"extra": {"duration": -5}})"));
    EXPECT_TRUE(itemInfoRows(negative, now).empty());

    const MCSItem dated(json(R"({"modified_at": "2024-04-05T12:00:00+00:00"})"));
    // The current time is derived from the item's own, so the age is three days whatever the
    // machine's time zone.
    const QDateTime modified = *dated.modifiedAt();
    // The date is shown in local time: noon UTC on 5 April is already 6 April at UTC+13, so a
    // fixed text would fail on some machines.
    EXPECT_EQ(itemInfoRows(dated, modified.addDays(3)).front().value,
              L10n::searchTimeAgoDays(3) + QStringLiteral(" (") + modified.toLocalTime().toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(')'));
}

TEST(MetadataWindowModel, FailureAlertsNameTheOperation)
{
    struct Case
    {
        const char *operation;
        QString first;
    };
    // Both property operations take the name from the parameters, and the tag text needs none. An
    // unknown operation leaves the first line empty but keeps the line break and the error.
    const Case cases[] = {
        {"patch_tag", L10n::metadataAlertTagOperation()},
        {"put_property_value", L10n::metadataAlertPropertyOperation(QStringLiteral("Client %@"))},
        {"delete_property_value", L10n::metadataAlertPropertyOperation(QStringLiteral("Client %@"))},
        {"other", QString()},
    };
    for (const Case &c : cases) {
        // Name and error both contain "%@", so a message that went through formatting a second
        // time would no longer match.
        const QVariantMap userInfo{{QStringLiteral("operation"), QLatin1String(c.operation)},
                                   {QStringLiteral("error"), QStringLiteral("Server error %@")},
                                   {QStringLiteral("parameters"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Client %@")}}}};
        // The service's texts are arguments, never formats.
        EXPECT_EQ(MetadataWindowModel::operationFailureMessage(userInfo), c.first + QStringLiteral("\nServer error %@")) << c.operation;
    }
}

} // namespace
