/*
 * Checks the logic behind a list of search results without any window or service: sorting and its
 * stored setting, the entries of the action menu, the rows an action applies to, and the contents
 * of a row. Items are built from JSON literals and passed to functions whose results are compared
 * with tables. The sort setting is the exception that touches the disk, through a defaults file in
 * a temporary directory.
 */
#include "browsing/search/SearchResultActions.h"
#include "browsing/search/SearchResultRowContent.h"
#include "browsing/search/SearchResultSortCondition.h"

#include "core/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

// Turns a JSON literal into an object. Malformed text gives an empty object and no error, so a
// typing mistake in a literal shows up as missing fields in the test that uses it.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds a file item; id and type are set last and replace any given in the fields.
MCSItem file(const QString &id, const QJsonObject &fields)
{
    QJsonObject dictionary = fields;
    dictionary.insert(QStringLiteral("id"), id);
    dictionary.insert(QStringLiteral("type"), QStringLiteral("file"));
    return MCSItem(dictionary);
}

// Sorting returns positions in the unsorted list, not items. This maps them back to identifiers,
// so that a failure prints readable letters.
std::vector<QString> identifiers(const std::vector<MCSItem> &items, const std::vector<int> &order)
{
    std::vector<QString> ids;
    for (int index : order)
        ids.push_back(items[size_t(index)].identifier().value_or(QString()));
    return ids;
}

// Five items whose keys tie, differ only in case and miss values, so that stability, case
// and the place of absent values all show in the order.
std::vector<MCSItem> sortSample()
{
    // Ties by key: "b" and "c" have the same name apart from case, "a" and "c" the same size, "a"
    // and "e" the same date. "d" lacks a name, "c" a date and "e" a size.
    return {
        file("a", object(R"({"name": "beta.txt", "size": 300, "modified_at": "2024-03-01T10:00:00Z",
                            "comments": {"entries": [{"id": 1}, {"id": 2}]}})")),
        file("b", object(R"({"name": "Alpha.txt", "size": 20, "modified_at": "2024-01-01T10:00:00Z"})")),
        file("c", object(R"({"name": "alpha.TXT", "size": 300, "comments": {"entries": [{"id": 3}]}})")),
        file("d", object(R"({"size": 1, "modified_at": "2024-02-01T10:00:00Z"})")),
        file("e", object(R"({"name": "Gamma", "modified_at": "2024-03-01T10:00:00Z"})")),
    };
}

// Descending is not ascending read backwards. Tied items keep their original order in both
// directions: by size "a" stays before "c" either way. Comments differ from the other keys, as an
// item without any counts as zero and is not put last: ascending gives "b", "d", "e", then "c"
// with one and "a" with two.
TEST(SearchResultSortTest, EachKeyInBothDirections)
{
    struct Case
    {
        SearchResultSortType type;
        bool ascending;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        // Items without the value go last either way: "e" has no size, as a folder has none.
        {SearchResultSortType::name, true, {"b", "c", "a", "e", "d"}},
        {SearchResultSortType::name, false, {"e", "a", "b", "c", "d"}},
        {SearchResultSortType::size, true, {"d", "b", "a", "c", "e"}},
        {SearchResultSortType::size, false, {"a", "c", "b", "d", "e"}},
        {SearchResultSortType::lastUpdate, true, {"b", "d", "a", "e", "c"}},
        {SearchResultSortType::lastUpdate, false, {"a", "e", "d", "b", "c"}},
        {SearchResultSortType::comment, true, {"b", "d", "e", "c", "a"}},
        {SearchResultSortType::comment, false, {"a", "c", "b", "d", "e"}},
    };
    const std::vector<MCSItem> items = sortSample();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << (c.ascending ? " ascending" : " descending"));
        EXPECT_EQ(identifiers(items, SearchResultSortCondition{c.type, c.ascending}.order(items)), c.expected);
    }
}

// The sort setting must survive a restart, and a damaged one must not stop the list from sorting.
TEST(SearchResultSortTest, StoredConditionReadsBackAndMalformedValuesReadAsNameDescending)
{
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.ini")));
    const QString key = SearchResultSortCondition::DefaultsKey;
    EXPECT_EQ(key, QStringLiteral("MCSSearchResultsSortConditionKey"));

    const SearchResultSortCondition nameDescending{SearchResultSortType::name, false};
    // Nothing has been stored yet, so this is the default that malformed values fall back to as
    // well.
    EXPECT_EQ(SearchResultSortCondition::load(defaults), nameDescending);
    for (const SearchResultSortCondition stored :
         {SearchResultSortCondition{SearchResultSortType::comment, true},
          SearchResultSortCondition{SearchResultSortType::lastUpdate, false}}) {
        stored.store(defaults);
        // A second UserDefaults on the same file reads what was written, not what the first object
        // still holds in memory.
        EXPECT_EQ(SearchResultSortCondition::load(UserDefaults(defaults.filePath())), stored);
    }

    // A valid setting is a map with a whole number within the range of sort types and a real
    // boolean. The values miss this one by one: no map at all, a number out of range, text or a
    // fraction as the type, and a number or nothing as the direction.
    const QVariant malformed[] = {
        QVariant(7),
        QVariant(QStringLiteral("size")),
        QVariantMap{{"sortType", 7}, {"ascending", true}},
        QVariantMap{{"sortType", -1}, {"ascending", true}},
        QVariantMap{{"sortType", QStringLiteral("1")}, {"ascending", true}},
        QVariantMap{{"sortType", 1.5}, {"ascending", true}},
        QVariantMap{{"sortType", 1}, {"ascending", 1}},
        QVariantMap{{"sortType", 1}},
    };
    for (const QVariant &value : malformed) {
        SCOPED_TRACE(value.toString().toStdString());
        defaults.setValue(key, value);
        EXPECT_EQ(SearchResultSortCondition::load(UserDefaults(defaults.filePath())), nameDescending);
    }
}

// Builds a file inside a project. The permissions stand in the item's volumes entry, and the path
// marks "v" as the project, so the menu has a project to apply them to.
MCSItem projectItem(const QString &id, const char *permissions)
{
    QJsonObject fields = object(R"({"name": "x.txt",
        "path_collection": {"entries": [{"id": "0", "name": "All"}, {"id": "v", "name": "P", "isVolume": true}]}})");
    fields.insert(QStringLiteral("volumes"),
                  QJsonArray{QJsonObject{{QStringLiteral("my_permissions"), object(permissions)}}});
    return file(id, fields);
}

// Derives the menu from permissions and the number of targets. A single item without permissions
// keeps metadata and the web view. Several items are left with mail and share link, and a single
// one that cannot be shared replaces both with the notice of missing permission.
TEST(SearchResultActionMenuTest, EntriesFollowThePermissions)
{
    const MCSEnterprise shareLinks(object(R"({"settings": {"share_link": {"create_share_link": true, "enabled": true}}})"));
    const std::optional<MCSUser> me = MCSUser(object(R"({"id": 5, "name": "me"})"));
    const char *all = R"({"can_download": true, "can_share": true, "can_comment": true})";
    const char *readOnly = R"({"can_download": true})";
    const char *nothing = R"({})";

    using S = SearchResultActionMenuState;
    struct Case
    {
        const char *name;
        std::vector<const char *> permissions;
        S expected;
    };
    // finderHeading, openItem, openParentFolder, itemMail, metadata, comment, viewOnWeb,
    // videoStreaming, shareLink, permissionDenied
    const Case cases[] = {
        {"none", {}, S{}},
        {"one, everything", {all}, S{true, true, true, true, true, true, true, false, true, false}},
        {"one, download only", {readOnly}, S{true, true, true, false, true, false, true, false, false, false}},
        {"one, nothing", {nothing}, S{false, false, false, false, true, false, true, false, false, false}},
        {"several shareable", {all, all}, S{false, false, false, true, false, false, false, false, true, false}},
        {"several, one not shareable", {all, readOnly}, S{false, false, false, false, false, false, false, false, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MCSItem> targets;
        for (const char *permissions : c.permissions)
            targets.push_back(projectItem(QString::number(targets.size()), permissions));
        EXPECT_EQ(S::forItems(targets, me, shareLinks), c.expected);
    }
    // The item may be shared, yet an enterprise without settings offers no link: both conditions
    // are needed.
    EXPECT_FALSE(S::forItems({projectItem("1", all)}, me, MCSEnterprise()).shareLink)
        << "share links need the enterprise's setting";
}

// The clicked row joins the selection, which comes back sorted and without duplicates. A click of
// -1 means no row, and rows outside the list of 5 are dropped: selection 9 and 0 with a click on
// 12 leaves row 0.
TEST(SearchResultActionMenuTest, TargetsAreTheSelectionPlusTheClickedRowInOrder)
{
    struct Case
    {
        QList<int> selected;
        int clicked;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{}, -1, {}},
        {{}, 2, {2}},
        {{4, 1}, -1, {1, 4}},
        {{4, 1}, 1, {1, 4}},
        {{4, 1}, 3, {1, 3, 4}},
        {{9, 0}, 12, {0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(searchTargetRows(c.selected, c.clicked, 5), c.expected);
    // Mail and share link match the entries the menu offers for several items.
    EXPECT_TRUE(searchActionTakesSeveralItems(SearchResultAction::itemMail));
    EXPECT_TRUE(searchActionTakesSeveralItems(SearchResultAction::shareLink));
    EXPECT_FALSE(searchActionTakesSeveralItems(SearchResultAction::openItem));
}

} // namespace

namespace {

// Ranges are start and length, grouped by word in the order typed, not by position: "PLAN draft"
// lists 6 before 0. Matches of one word do not overlap, so "aa" is found twice in "aaaa", but
// those of different words may, as "pl" and "lan" do in "plan". Positions count UTF-16 units,
// which is why the emoji has length 2.
TEST(SearchResultRowTest, EveryWordIsHighlightedIgnoringCase)
{
    struct Case
    {
        const char *text;
        const char *term;
        std::vector<TextHighlight> expected;
    };
    const Case cases[] = {
        {"Draft plan draft", "draft", {{0, 5}, {11, 5}}},
        {"Draft plan draft", "PLAN draft", {{6, 4}, {0, 5}, {11, 5}}},
        {"aaaa", "aa", {{0, 2}, {2, 2}}},
        {"plan", "pl lan", {{0, 2}, {1, 3}}},
        {"plan", "", {}},
        {"plan", "  ", {}},
        {"", "plan", {}},
        {"<b>draft</b>", "b", {{1, 1}, {10, 1}}},
        {"Ünïcode 😀 report", "ü 😀", {{0, 1}, {8, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(highlightRanges(QString::fromUtf8(c.text), searchTermWords(QString::fromUtf8(c.term))), c.expected);
    }
    EXPECT_EQ(searchTermWords(QStringLiteral("a  b ")), (QStringList{"a", "b"}));
}

// Each unit is rounded down, with a month of 30 days and a year of 365. Thus 364 days give 364 /
// 30 = 12 months, and one day more gives a year. Less than a minute, or a time in the future,
// reads as just now.
TEST(SearchResultRowTest, RelativeTimeUsesTheLargestWholeUnit)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00Z"), Qt::ISODate);
    struct Case
    {
        qint64 secondsAgo;
        QString expected;
    };
    const Case cases[] = {
        {-3600, "just now"}, {59, "just now"},          {60, "1 min ago"},        {3599, "59 min ago"},
        {3600, "1 hr ago"},  {86399, "23 hr ago"},      {86400, "1 d ago"},       {29 * 86400, "29 d ago"},
        {30 * 86400, "1 mo ago"}, {364 * 86400, "12 mo ago"}, {365 * 86400, "1 yr ago"}, {3 * 365 * 86400, "3 yr ago"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relativeTimeText(now.addSecs(-c.secondsAgo), now), c.expected) << c.secondsAgo;
}

TEST(SearchResultRowTest, RowsShowNameBadgePathAndSizeWithAge)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00Z"), Qt::ISODate);
    const QStringList words = searchTermWords(QStringLiteral("report"));

    const SearchResultRowContent fileRow = SearchResultRowContent::forItem(
        file("42", object(R"({"name": "Report.final.pdf", "size": 1500000, "modified_at": "2024-05-29T12:00:00Z"})")), words, now);
    EXPECT_EQ(fileRow.baseName, QStringLiteral("Report.final"));
    EXPECT_EQ(fileRow.extension, QStringLiteral("PDF"));
    // Only the age is compared here: May 29 to June 1 is three days. The size before it is checked
    // with small values in the table below.
    EXPECT_TRUE(fileRow.sizeAndAge.endsWith(QStringLiteral(" - 3 d ago"))) << fileRow.sizeAndAge.toStdString();
    EXPECT_EQ(fileRow.nameHighlights, (std::vector<TextHighlight>{{0, 6}}));
    EXPECT_EQ(fileRow.thumbnailCacheKey, QStringLiteral("thumb_a1d0c6e83f027327d8461063f4ac58a6"));
    EXPECT_FALSE(fileRow.isFolder);

    // A name is split at its last dot, unless that dot is the first or last character. Folder
    // names are split too, but folders show neither size nor age. Without a date the size stands
    // alone, with no separator.
    struct Case
    {
        const char *name;
        const char *json;
        QString baseName, extension, sizeAndAge;
        bool isFolder;
    };
    const Case cases[] = {
        {"no extension", R"({"type": "file", "name": "README", "size": 10})", "README", "", "10 bytes", false},
        {"hidden file", R"({"type": "file", "name": ".profile"})", ".profile", "", "", false},
        {"trailing dot", R"({"type": "file", "name": "notes."})", "notes.", "", "", false},
        {"folder", R"({"type": "folder", "name": "Plans.2024", "size": 99, "modified_at": "2024-05-01T00:00:00Z"})",
         "Plans", "2024", "", true},
        {"no name", R"({"type": "file"})", "", "", "", false},
        {"file of a shared project", R"({"type": "file", "name": "a.txt", "size": 5, "volumes": [{"id": 1, "relationship": 1}]})",
         "a", "TXT", "5 bytes", false},
        {"shared folder", R"({"type": "shared_folder", "name": "Team", "volumes": [{"id": 1, "relationship": 1}]})",
         "Team", "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The type comes from each literal, so the item is built directly; the file helper would
        // turn folders into files.
        QJsonObject fields = object(c.json);
        fields.insert(QStringLiteral("id"), QStringLiteral("1"));
        const SearchResultRowContent row = SearchResultRowContent::forItem(MCSItem(fields), words, now);
        EXPECT_EQ(row.baseName, c.baseName);
        EXPECT_EQ(row.extension, c.extension);
        EXPECT_EQ(row.sizeAndAge, c.sizeAndAge);
        EXPECT_EQ(row.isFolder, c.isFolder);
    }
}

} // namespace
