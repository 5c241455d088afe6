#include "browsing/search/SearchResultActions.h"
#include "browsing/search/SearchResultSortCondition.h"

#include "core/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ferrow::UserDefaults;

namespace {

QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

MCSItem file(const QString &id, const QJsonObject &fields)
{
    QJsonObject dictionary = fields;
    dictionary.insert(QStringLiteral("id"), id);
    dictionary.insert(QStringLiteral("type"), QStringLiteral("file"));
    return MCSItem(dictionary);
}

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
    return {
        file("a", object(R"({"name": "beta.txt", "size": 300, "modified_at": "2024-03-01T10:00:00Z",
                            "comments": {"entries": [{"id": 1}, {"id": 2}]}})")),
        file("b", object(R"({"name": "Alpha.txt", "size": 20, "modified_at": "2024-01-01T10:00:00Z"})")),
        file("c", object(R"({"name": "alpha.TXT", "size": 300, "comments": {"entries": [{"id": 3}]}})")),
        file("d", object(R"({"size": 1, "modified_at": "2024-02-01T10:00:00Z"})")),
        file("e", object(R"({"name": "Gamma", "modified_at": "2024-03-01T10:00:00Z"})")),
    };
}

TEST(SearchResultSortTest, EachKeyInBothDirections)
{
    struct Case
    {
        SearchResultSortType type;
        bool ascending;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {SearchResultSortType::name, true, {"d", "b", "c", "a", "e"}},
        {SearchResultSortType::name, false, {"d", "e", "a", "b", "c"}},
        {SearchResultSortType::size, true, {"e", "d", "b", "a", "c"}},
        {SearchResultSortType::size, false, {"e", "a", "c", "b", "d"}},
        {SearchResultSortType::lastUpdate, true, {"c", "b", "d", "a", "e"}},
        {SearchResultSortType::lastUpdate, false, {"c", "a", "e", "d", "b"}},
        {SearchResultSortType::comment, true, {"b", "d", "e", "c", "a"}},
        {SearchResultSortType::comment, false, {"a", "c", "b", "d", "e"}},
    };
    const std::vector<MCSItem> items = sortSample();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << (c.ascending ? " ascending" : " descending"));
        EXPECT_EQ(identifiers(items, SearchResultSortCondition{c.type, c.ascending}.order(items)), c.expected);
    }
}

TEST(SearchResultSortTest, StoredConditionReadsBackAndMalformedValuesReadAsNameDescending)
{
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.ini")));
    const QString key = SearchResultSortCondition::DefaultsKey;
    EXPECT_EQ(key, QStringLiteral("MCSSearchResultsSortConditionKey"));

    const SearchResultSortCondition nameDescending{SearchResultSortType::name, false};
    EXPECT_EQ(SearchResultSortCondition::load(defaults), nameDescending);
    for (const SearchResultSortCondition stored :
         {SearchResultSortCondition{SearchResultSortType::comment, true},
          SearchResultSortCondition{SearchResultSortType::lastUpdate, false}}) {
        stored.store(defaults);
        EXPECT_EQ(SearchResultSortCondition::load(UserDefaults(defaults.filePath())), stored);
    }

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

MCSItem projectItem(const QString &id, const char *permissions)
{
    QJsonObject fields = object(R"({"name": "x.txt",
        "path_collection": {"entries": [{"id": "0", "name": "All"}, {"id": "v", "name": "P", "isVolume": true}]}})");
    fields.insert(QStringLiteral("volumes"),
                  QJsonArray{QJsonObject{{QStringLiteral("my_permissions"), object(permissions)}}});
    return file(id, fields);
}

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
    EXPECT_FALSE(S::forItems({projectItem("1", all)}, me, MCSEnterprise()).shareLink)
        << "share links need the enterprise's setting";
}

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
    EXPECT_TRUE(searchActionTakesSeveralItems(SearchResultAction::itemMail));
    EXPECT_TRUE(searchActionTakesSeveralItems(SearchResultAction::shareLink));
    EXPECT_FALSE(searchActionTakesSeveralItems(SearchResultAction::openItem));
}

} // namespace
