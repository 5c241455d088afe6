/*
 * Builds items and nodes from JSON and checks what they report: plain fields, nested records,
 * local and display paths, equality, byte counts and a limit on nesting. The path tests share a
 * demo user and two volume texts, which a helper combines with a list of path steps into an item.
 * Where a wrong kind of value matters, a log capture is set up before the record is built, because
 * the warnings arise during construction.
 */
#include "ModelTestSupport.h"

#include "model/MCSItem.h"
#include "model/MCSItemCollection.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSNode.h"
#include "model/MCSUser.h"

#include "core/Log.h"

#include <gtest/gtest.h>

using ferrow::log::ScopedLogCapture;
using ferrow::log::Warning;
using modeltest::json;

namespace {

// Built on first use and kept for the whole run, so the reference stays valid. Its id 1 matches a
// member of both volumes below, and its cloud_home is the name the home folder paths are built on.
const MCSUser &demoUser()
{
    static const MCSUser user(json(R"({"id": 1, "login": "demo", "cloud_home": "demo-home"})"));
    return user;
}

// The demo user, id 1, has role 0 here, which the path tests treat as the user's own volume. In
// the other volume that role belongs to user 2, and the demo user has role 2.
const char *OwnVolume = R"({"id": 101, "name": "demo-Design", "name_without_prefix": "Design", "volume_type": 1,
                           "volume_users": [{"user_id": 1, "role": 0}]})";
const char *OtherVolume = R"({"id": 102, "name": "hanako-がいど", "name_without_prefix": "がいど", "volume_type": 1,
                             "relationship": 1, "volume_users": [{"user_id": 2, "role": 0}, {"user_id": 1, "role": 2}]})";

// An item in the given volume (none: the home folder) with a path of (name, type) steps.
MCSItem itemIn(const char *volume, const std::vector<std::pair<QString, QString>> &path)
{
    // The steps keep the order given, root first, and the last one stands for the item itself.
    // They carry no ids, so the path methods must manage with names and types.
    QJsonArray entries;
    for (const auto &[name, type] : path)
        entries.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}});
    QJsonObject item{{QStringLiteral("id"), QStringLiteral("9")},
                     {QStringLiteral("path_collection"), QJsonObject{{QStringLiteral("entries"), entries}}}};
    // The key is written in both branches: the home folder is expressed by an empty list, not by a
    // missing one.
    if (volume)
        item.insert(QStringLiteral("volumes"), QJsonArray{json(volume)});
    else
        item.insert(QStringLiteral("volumes"), QJsonArray());
    return MCSItem(item);
}

const QString Folder = QStringLiteral("folder");
const QString File = QStringLiteral("file");

} // namespace

TEST(MCSItem, ReadsEveryKeyOfAFullAnswer)
{
    // Must exist before the item does, or warnings logged while parsing would escape the count.
    ScopedLogCapture capture;
    const MCSItem item(json(R"({
        "id": "3001", "type": "file", "home": false, "name": ".secret.mov", "size": 1500000,
        "in_shares": true, "shared": 1, "streamable": true, "streamable_audio": false, "pdf_viewable": true,
        "modified_at": "2024-03-05T09:07:00Z",
        "parent": {"id": "3000", "name": "docs", "type": "folder"},
        "path_collection": {"entries": [{"id": "0", "name": "/", "type": "folder", "isVolume": false},
                                        {"id": "3000", "name": "docs", "type": "folder", "isVolume": true, "avatar_url": "u"}]},
        "volumes": [{"id": 101, "name": "demo-Design", "relationship": 1}],
        "comments": {"entries": [{"id": 1, "message": "hi", "user": {"login": "hanako"}, "parent_message": {"id": 0}}]},
        "tags": [{"id": 1, "word": "red"}, {"id": 2, "word": "blue"}],
        "properties": [{"id": 5, "volume_id": 101, "type": "string", "name": "Client"}],
        "property_values": [{"id": 50, "property_id": 5, "string_value": "ACME"}],
        "uploader": {"id": 1, "account_id": 1, "login": "demo", "user_name": "Demo User"},
        "extra": {"duration": 3725.5, "width": 1920, "height": 1080, "video_codec": "h264", "subtitles": []}
    })"));
    // No warning may appear although the answer mixes booleans with a number for "shared": 1 is an
    // accepted truth value, not a wrong kind.
    EXPECT_EQ(capture.logger().count(Warning), 0);
    EXPECT_EQ(item.identifier(), QStringLiteral("3001"));
    // The leading dot of ".secret.mov" is dropped for display, while the dot before the extension
    // stays.
    EXPECT_EQ(item.displayName(), QStringLiteral("secret.mov"));
    EXPECT_EQ(item.size()->toLongLong(), 1500000);
    EXPECT_TRUE(item.inShares() && item.shared() && item.streamable() && item.pdfViewable());
    // The first two are false in the answer; the last is not mentioned there and falls back to
    // false.
    EXPECT_FALSE(item.home() || item.streamableAudio() || item.pdfConvertible());
    EXPECT_EQ(item.parent()->name(), QStringLiteral("docs"));
    ASSERT_EQ(item.pathCollection().size(), 2u);
    EXPECT_TRUE(item.pathCollection()[1].isVolume());
    // Holds even though the item itself is a file.
    EXPECT_TRUE(item.isSharedFolder());
    ASSERT_EQ(item.comments().size(), 1u);
    // A comment counts as a child because it has a parent message, even one whose id is 0.
    EXPECT_TRUE(item.comments()[0].isChild());
    EXPECT_EQ(item.comments()[0].user()->login(), QStringLiteral("hanako"));
    EXPECT_EQ(item.tags().size(), 2u);
    // The look-up goes by the property's id, 5, not by the value's own id, 50. An id without a
    // value gives none, as the next line shows.
    EXPECT_EQ(item.propertyValueWithPropertyID(MCSNumber(qint64(5)))->stringValue(), QStringLiteral("ACME"));
    EXPECT_FALSE(item.propertyValueWithPropertyID(MCSNumber(qint64(6))));
    EXPECT_EQ(item.uploader()->name(), QStringLiteral("Demo User"));
    EXPECT_EQ(item.extra()->duration()->toDouble(), 3725.5);
    // An empty list of subtitles is present but empty, which differs from having no list.
    ASSERT_TRUE(item.extra()->subtitles());
    EXPECT_TRUE(item.extra()->subtitles()->isEmpty());
    // Units are decimal: 1500000 / 1000000 = 1.5.
    EXPECT_EQ(item.byteCountString(), QStringLiteral("1.5 MB"));
    // The item is const, so the flag is set on the returned item and this one keeps its own.
    EXPECT_TRUE(item.withPdfConvertible(true).pdfConvertible());
    EXPECT_FALSE(item.description().isEmpty());
}

// Identifiers are texts. The number 42 is not converted to "42" but refused, and the item is still
// built, just without an identifier.
TEST(MCSItem, NumericIdentifierIsRefusedWithOneWarning)
{
    ScopedLogCapture capture;
    const MCSItem item(json(R"({"id": 42, "name": "n"})"));
    EXPECT_FALSE(item.identifier());
    EXPECT_EQ(capture.logger().count(Warning), 1);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("unexpected class: number (expected class: string)")));
}

TEST(MCSItem, EmptyListsAndCollections)
{
    // Comments given as an object without entries read as an empty list, the same as an object
    // with an empty one. The total count of 12 is taken as sent, even though the page holds no
    // entries.
    const MCSItem item(json(R"({"comments": {}, "tags": [], "volumes": [], "item_collection": {"entries": [], "total_count": 12}})"));
    EXPECT_TRUE(item.comments().empty());
    EXPECT_TRUE(item.tags().empty());
    EXPECT_EQ(item.volumeType(), 0);
    ASSERT_TRUE(item.itemCollection());
    // The entries are themselves optional, so their presence is asserted before the list is
    // dereferenced.
    ASSERT_TRUE(item.itemCollection()->entries());
    EXPECT_TRUE(item.itemCollection()->entries()->empty());
    EXPECT_EQ(item.itemCollection()->totalCount()->toLongLong(), 12);

    EXPECT_TRUE(MCSItem(json(R"({"comments": {"entries": []}})")).comments().empty());
    EXPECT_FALSE(MCSItem(json(R"({"item_collection": null})")).itemCollection());
    EXPECT_FALSE(MCSItemCollection::create(QJsonValue()));

    // The number and the null among the entries are dropped, and the two objects keep their order,
    // so "2" moves from position 3 to position 1.
    const MCSItem folder(json(R"({"type": "folder", "item_collection": {"entries": [{"id": "1", "type": "file"}, 7, null, {"id": "2"}]}})"));
    ASSERT_EQ(folder.itemCollection()->entries()->size(), 2u);
    const MCSItem copy = folder;
    EXPECT_EQ(copy.itemCollection()->entries()->at(1).identifier(), QStringLiteral("2"));
}

TEST(MCSItem, LocalPaths)
{
    const std::optional<MCSUser> me = demoUser();
    // The expected path spells が and ど as a base letter followed by the combining mark U+3099,
    // while the volume's JSON has them as single characters. The path must therefore be
    // decomposed; comparing with the name as sent would fail.
    const QString otherNFD = QStringLiteral("hanako-か\u3099いと\u3099");
    struct Case
    {
        const char *name;
        MCSItem item;
        std::optional<MCSUser> me;
        // None means that the method must return no path, which is not the same as an empty one.
        std::optional<QString> volumePath;
        std::optional<QString> fullPath;
    };
    // The user's own volume uses its name without prefix, and the root and "Design" steps are not
    // repeated after it. Another user's volume uses its full name and keeps "docs", and the home
    // folder uses the user's cloud_home. Hidden steps vanish, so when ".DS_Store" comes last the
    // result ends in "docs/" with a trailing slash. The home folder needs a user, and an item with
    // no steps has no path even inside a volume.
    const Case cases[] = {
        {"own volume", itemIn(OwnVolume, {{"/", Folder}, {"Design", Folder}, {"docs", Folder}, {"a.txt", File}}), me,
         QStringLiteral("/Volumes/Design"), QStringLiteral("/Volumes/Design/docs/a.txt")},
        {"someone else's volume", itemIn(OtherVolume, {{"/", Folder}, {"docs", Folder}, {"b.txt", File}}), me,
         QStringLiteral("/Volumes/") + otherNFD, QStringLiteral("/Volumes/") + otherNFD + QStringLiteral("/docs/b.txt")},
        {"home folder", itemIn(nullptr, {{"/", Folder}, {"docs", Folder}, {"c.txt", File}}), me,
         QStringLiteral("/Volumes/demo-home"), QStringLiteral("/Volumes/demo-home/docs/c.txt")},
        {"hidden steps, last one skipped", itemIn(nullptr, {{"/", Folder}, {".trash", Folder}, {"docs", Folder}, {".DS_Store", File}}), me,
         QStringLiteral("/Volumes/demo-home"), QStringLiteral("/Volumes/demo-home/docs/")},
        {"home folder, nobody signed in", itemIn(nullptr, {{"docs", Folder}}), std::nullopt, std::nullopt, std::nullopt},
        {"no path", itemIn(OwnVolume, {}), me, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.item.localVolumePath(c.me), c.volumePath);
        EXPECT_EQ(c.item.localFullPath(c.me), c.fullPath);
    }
}

TEST(MCSItem, DisplayPathOfTheFolder)
{
    const std::optional<MCSUser> me = demoUser();
    // The expected paths take the label from the same look-up, so they hold with or without a text
    // for this key.
    const QString home = MCSLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder"));
    struct Case
    {
        const char *name;
        MCSItem item;
        std::optional<QString> path;
    };
    // Unlike the local path, this one shows another user's volume without its prefix. Folders are
    // collected up to the first file: in docs, f.txt, later, the result ends at "docs" and "later"
    // is ignored. A last step that is a folder is included, as the hidden folder case shows.
    const Case cases[] = {
        {"own volume skips its second step", itemIn(OwnVolume, {{"/", Folder}, {"Design", Folder}, {"docs", Folder}, {"a.txt", File}}),
         QStringLiteral("/Design/docs")},
        {"someone else's volume", itemIn(OtherVolume, {{"/", Folder}, {"docs", Folder}, {"sub", Folder}, {"b.txt", File}}),
         QStringLiteral("/がいど/docs/sub")},
        {"home folder", itemIn(nullptr, {{"/", Folder}, {"docs", Folder}, {"c.txt", File}}), QStringLiteral("/") + home + QStringLiteral("/docs")},
        {"stops at the first file", itemIn(nullptr, {{"docs", Folder}, {"f.txt", File}, {"later", Folder}}),
         QStringLiteral("/") + home + QStringLiteral("/docs")},
        {"hidden folders are left out", itemIn(nullptr, {{".hidden", Folder}, {"docs", Folder}}), QStringLiteral("/") + home + QStringLiteral("/docs")},
        {"no path", itemIn(nullptr, {}), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.item.parentFolderPath(me), c.path);
    }
}

TEST(MCSItem, VolumeForSearchResult)
{
    const MCSVolume home = itemIn(nullptr, {{"docs", Folder}}).volumeForSearchResult(demoUser());
    EXPECT_TRUE(home.homeVolume());
    EXPECT_EQ(home.name(), QStringLiteral("demo-home"));
    EXPECT_EQ(home.nameWithoutPrefix(), QStringLiteral("demo"));
    EXPECT_FALSE(home.identifier());
    EXPECT_EQ(itemIn(OwnVolume, {{"docs", Folder}}).volumeForSearchResult(demoUser()).identifier()->toLongLong(), 101);
}

TEST(MCSItem, Equality)
{
    // Holds members without braces; the lambda below adds them and appends what differs between
    // the two sides.
    const char *base = R"("id": "1", "name": "n", "modified_at": "2024-03-05T09:07:00Z")";
    const auto item = [base](const char *rest) { return MCSItem(json(QByteArray("{") + base + ", " + rest + "}")); };
    // Size matters for files and is ignored for folders. It is compared as a number, so 1 equals
    // 1.0, but two files that both lack a size are unequal.
    EXPECT_TRUE(item(R"("type": "folder", "size": 1)") == item(R"("type": "folder", "size": 2)"));
    EXPECT_FALSE(item(R"("type": "file", "size": 1)") == item(R"("type": "file", "size": 2)"));
    EXPECT_TRUE(item(R"("type": "file", "size": 1)") == item(R"("type": "file", "size": 1.0)"));
    EXPECT_FALSE(item(R"("type": "file")") == item(R"("type": "file")"));
    EXPECT_FALSE(item(R"("type": "folder")") == item(R"("type": "folder", "volumes": [{}])"));
    const MCSItem undated(json(R"({"id": "1", "name": "n", "type": "folder"})"));
    // Without a modification date an item does not even equal itself, so a search by equality
    // cannot find such an item in a list.
    EXPECT_FALSE(undated == undated);
}

TEST(MCSItem, NamesAndByteCounts)
{
    // Just one leading dot is removed, so "..x" keeps its second.
    EXPECT_EQ(MCSItem(json(R"({"name": "..x"})")).displayName(), QStringLiteral(".x"));
    EXPECT_EQ(MCSItem(json(R"({"name": "x"})")).displayName(), QStringLiteral("x"));
    EXPECT_FALSE(MCSItem(json(R"({"type": "folder", "size": 5})")).byteCountString());
    EXPECT_FALSE(MCSItem(json(R"({"type": "file"})")).byteCountString());
    // Covers the wording for zero, the singular "byte" and the step to KB at 1000, not 1024. 12345
    // bytes are 12.345 KB and show as "12 KB", while 2250000000 keep two decimals as "2.25 GB".
    const std::pair<qint64, const char *> counts[] = {
        {0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {12345, "12 KB"},
        {1000000, "1 MB"}, {2250000000, "2.25 GB"},
    };
    for (const auto &[bytes, text] : counts)
        EXPECT_EQ(byteCountFileStyle(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(MCSItem, DeeplyNestedFolderPagesAreCutOff)
{
    // Built from the inside out: each pass wraps the item so far in a new parent, which leaves the
    // item with id "299" outermost and the leaf 300 levels below it.
    QJsonObject item{{QStringLiteral("id"), QStringLiteral("leaf")}};
    for (int i = 0; i < 300; ++i) {
        item = QJsonObject{{QStringLiteral("id"), QString::number(i)},
                           {QStringLiteral("item_collection"), QJsonObject{{QStringLiteral("entries"), QJsonArray{item}}}}};
    }
    ScopedLogCapture capture;
    const MCSItem top(item);
    int depth = 0;
    // Follows the first entry down and counts levels until a collection is absent or empty, since
    // the cut-off may show as either.
    for (const MCSItem *level = &top; level->itemCollection() && !level->itemCollection()->entries()->empty();
         level = &level->itemCollection()->entries()->front())
        ++depth;
    // The 300 levels go past the limit, so the depth reached must be the limit itself and not the
    // depth of the input.
    EXPECT_EQ(depth, MCSItem::MaximumCollectionDepth);
    EXPECT_GE(capture.logger().count(Warning), 1);
}

TEST(MCSNode, TypesAndRefusals)
{
    const auto folder = MCSNode::create(json(R"({"id": "01", "name": ".Project", "type": "folder", "volume": true,
                                                 "my_permissions": {"can_upload": true}})"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type(), MCSNodeType::folder);
    // Pins the numbers behind the enum, folder 1 here and file 0 below, so reordering its members
    // fails the test.
    EXPECT_EQ(static_cast<int>(folder->type()), 1);
    EXPECT_TRUE(folder->volume());
    EXPECT_TRUE(folder->myPermissions()->canUpload());
    EXPECT_EQ(folder->displayName(), QStringLiteral("Project"));

    const auto file = MCSNode::create(json(R"({"id": "2", "type": "file"})"));
    ASSERT_TRUE(file);
    EXPECT_EQ(static_cast<int>(file->type()), 0);
    // Permissions that were not sent are none, so callers must test for them before asking for a
    // single right.
    EXPECT_FALSE(file->myPermissions());

    ScopedLogCapture capture;
    // An unknown type makes creation fail and leaves a message naming it. A missing type is
    // refused as well.
    EXPECT_FALSE(MCSNode::create(json(R"({"type": "symlink"})")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Unsupported type: symlink")));
    EXPECT_FALSE(MCSNode::create(json(R"({"id": "3"})")));

    EXPECT_TRUE(MCSNode::nodesWithEntries(std::nullopt).empty());
    // Entries that cannot become nodes, here the type "link" and the bare text "c", are skipped
    // without spoiling the rest, and the order is kept. No list at all gives an empty result.
    const auto nodes = MCSNode::nodesWithEntries(
        json(R"([{"id": "a", "type": "file"}, {"id": "b", "type": "link"}, "c", {"id": "d", "type": "folder"}])").toArray());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].identifier(), QStringLiteral("a"));
    EXPECT_EQ(nodes[1].identifier(), QStringLiteral("d"));
}
