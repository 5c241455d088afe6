// The service client: environments, records and the REST connection against the local service.

#include "ProviderFixture.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "common/FerrowBackend.h"
#include "common/OAuthManager.h"
#include "common/Records.h"
#include "common/WebConnection.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "KVTHTTPError.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>

#include <future>

using namespace ferrow;
using namespace ferrow::common;
using fileprovider::ItemCapability;
using fileprovider::ItemIdentifier;
using fileprovider::Task;

namespace {

// Runs a blocking call in a task and waits for it, the main thread's event loop running meanwhile.
template <class Call>
auto inTask(Call call) -> decltype(call())
{
    // The optional lets the result type go without a default constructor, but it rules out void: a
    // call that gives nothing back has to return some value, as the lambda that starts the held
    // requests does with 0.
    std::optional<decltype(call())> outcome;
    const auto task = Task::run([&] { outcome.emplace(call()); });
    // EXPECT_TRUE rather than ASSERT_TRUE, because the ASSERT macros return without a value and
    // this function must return one.
    EXPECT_TRUE(test::waitUntil([&] { return task->isFinished(); }));
    return *outcome;
}

} // namespace

// The configuration is a JSON file named by an environment variable. The first half uses the one
// the fixture helper writes, the second points the variable at a file of its own with hosts and a
// scheme that must be turned down.
TEST(FerrowBackendTest, ReadsTheFourEnvironmentsFromTheConfiguration)
{
    test::writeBackends(QStringLiteral("localhost:18080"));
    // The order is fixed: local, staging, production, test. The second list below depends on it
    // too, since a host is told from the others by its place alone.
    EXPECT_EQ(FerrowBackend::environmentHosts(),
              (QStringList{QStringLiteral("localhost:18080"), QStringLiteral("staging.ferrow.jp"), QStringLiteral("ferrow.jp"),
                           QStringLiteral("test.ferrow.jp")}));
    // The API address puts "api." before the configured host and keeps the port, so
    // localhost:18080 becomes api.localhost:18080. The web address below is the bare host.
    EXPECT_EQ(FerrowBackend(FerrowBackend::Domain::local).baseURL(), QUrl(QStringLiteral("http://api.localhost:18080")));
    EXPECT_EQ(FerrowBackend(FerrowBackend::Domain::production).baseURL(), QUrl(QStringLiteral("https://api.ferrow.jp")));
    EXPECT_EQ(FerrowBackend(FerrowBackend::Domain::production).webURL(), QUrl(QStringLiteral("https://ferrow.jp")));

    // Hosts that are not plain host names (with a port) are not taken; an environment whose
    // scheme is neither http nor https is named but has no address.
    const QString path = test::scratchDir(QStringLiteral("bad")) + QStringLiteral("/backends.json");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"({"local": {"host": "evil.example/x?"}, "staging": {"host": "a@b"}, "test": {"host": "t.example", "scheme": "ftp"}})");
    // Closing flushes the text to disk; without it the calls below could read an empty or partial
    // file.
    file.close();
    // From here on the new file counts, although the first one has already been read in this
    // process. Keeping the configuration from the first read would break the checks that follow.
    qputenv(FerrowBackend::ConfigurationVariable, QFile::encodeName(path));
    // Three places are empty for three reasons: the local host carries a path and a query, the
    // staging host a user part, and production is not in the file at all. The test host is well
    // formed and stays, in spite of its scheme.
    EXPECT_EQ(FerrowBackend::environmentHosts(), (QStringList{QString(), QString(), QString(), QStringLiteral("t.example")}));
    // The local environment has no address because its host was dropped, the test one because of
    // ftp. Both come back as an empty optional, not as an invalid URL.
    EXPECT_FALSE(FerrowBackend(FerrowBackend::Domain::local).baseURL());
    EXPECT_FALSE(FerrowBackend(FerrowBackend::Domain::test).baseURL());
}

TEST(RecordsTest, ItemsBecomeEntries)
{
    // Text that does not parse gives a null document, whose object is empty, so a slip in one of
    // these literals shows up as a failed decode and not as a crash.
    const auto decode = [](const char *json) { return KVTItem::decode(QJsonDocument::fromJson(json).object()); };
    // The personal folder names neither a parent nor a role. my_folder puts it under the root
    // container with the owner role, and 09:00 at +09:00 comes out as 00:00 UTC on the same day.
    const auto myFolder = decode(R"({"id": "01", "type": "folder", "name": "demo", "my_folder": 1,
                                    "modified_at": "2024-04-01T09:00:00+09:00", "my_permissions": {"can_upload": true}})");
    ASSERT_TRUE(myFolder.ok());
    const Entry home = myFolder->entry();
    EXPECT_EQ(home.identifier, ItemIdentifier(QStringLiteral("01")));
    EXPECT_EQ(home.parentIdentifier, ItemIdentifier::rootContainer());
    EXPECT_EQ(home.volumeRole, VolumeRole::owner);
    EXPECT_EQ(home.modifiedDate, QDateTime(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC));
    // Only this one bit is looked at, so other capabilities may be set as well. The file below is
    // compared for the exact set instead.
    EXPECT_TRUE(home.capabilities & ItemCapability::AddingSubItems);

    // The id is a JSON number here and a text elsewhere; both end up as text, 202 as "202". Role 3
    // is the viewer, and can_download alone gives Reading and nothing more.
    const auto file = decode(R"({"id": 202, "type": "file", "name": "a.md", "size": 5, "parent": {"id": "201"},
                                "volume_role": 3, "my_permissions": {"can_download": true}})");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->entry().identifier, ItemIdentifier(QStringLiteral("202")));
    EXPECT_EQ(file->entry().volumeRole, VolumeRole::viewer);
    EXPECT_EQ(file->entry().size, 5);
    EXPECT_EQ(file->entry().capabilities, fileprovider::ItemCapabilities(ItemCapability::Reading));

    // Parent id "0" stands for the root container. There is no my_permissions object, so the
    // capabilities are derived from role 0, the owner, by inheritedFolderCapabilities().
    const auto project = decode(R"({"id": "200", "type": "folder", "name": "P", "parent": {"id": "0"}, "volume_role": 0})");
    EXPECT_EQ(project->entry().parentIdentifier, ItemIdentifier::rootContainer());
    EXPECT_EQ(project->entry().capabilities, inheritedFolderCapabilities(VolumeRole::owner));

    // One requirement is broken at a time: no id, a type that is neither file nor folder, no name.
    // Any one of them makes the whole item fail to decode.
    for (const char *bad : {R"({"type": "file", "name": "x"})", R"({"id": "1", "type": "link", "name": "x"})", R"({"id": "1", "type": "file"})"})
        EXPECT_FALSE(decode(bad).ok()) << bad;
}

TEST(RecordsTest, ProjectsAndPagesAndEvents)
{
    // The list sits two levels down, in volumes.entries, unlike pages and events, which have
    // entries at the top.
    const auto volumes = KVTVolume::decodeList(QJsonDocument::fromJson(R"({"volumes": {"entries": [
        {"id": 1, "item_id": "200", "name": "demo_Design", "name_without_prefix": "Design", "relationship": 0, "my_role": 0},
        {"id": 2, "item_id": "300", "name": "hanako_Mkt", "name_without_prefix": "Mkt", "relationship": 1, "my_role": 2,
         "modified_at": "2024-04-02T10:20:30.000Z"}]}})").object());
    ASSERT_TRUE(volumes.ok());
    ASSERT_EQ(volumes->size(), 2u);
    // A project shows the date the service gives, and none of its own when it gives none.
    EXPECT_EQ(volumes->at(1).entry().modifiedDate, QDateTime(QDate(2024, 4, 2), QTime(10, 20, 30), Qt::UTC));
    EXPECT_FALSE(volumes->at(0).entry().modifiedDate);
    // A project with relationship 0 is shown without its prefix, so demo_Design becomes Design.
    // With relationship 1 the full name stays, hanako_Mkt, although a name without prefix was sent
    // as well. Its my_role 2 makes the editor.
    EXPECT_EQ(volumes->at(0).entry().filename, QStringLiteral("Design"));
    EXPECT_EQ(volumes->at(1).entry().filename, QStringLiteral("hanako_Mkt"));
    EXPECT_EQ(volumes->at(1).entry().volumeRole, VolumeRole::editor);
    EXPECT_EQ(volumes->at(1).entry().type, Entry::Type::ProjectFolder);

    // A total count is required: a list of entries without one is no page, even when the list is
    // empty.
    EXPECT_FALSE(LSPage::decode(QJsonDocument::fromJson(R"({"entries": []})").object()).ok());
    const auto page = LSPage::decode(QJsonDocument::fromJson(R"({"total_count": 3, "entries": [{"id": "9", "type": "file", "name": "n", "size": 1}]})").object());
    ASSERT_TRUE(page.ok());
    // An item in a listing says nothing of its folder or of the user's role, so the caller passes
    // both. With no permissions sent, the capabilities follow from the uploader role handed in.
    const Entry child = page->entries.at(0).entry(QStringLiteral("01"), VolumeRole::uploader);
    EXPECT_EQ(child.parentIdentifier, ItemIdentifier(QStringLiteral("01")));
    EXPECT_EQ(child.volumeRole, VolumeRole::uploader);
    EXPECT_EQ(child.capabilities, inheritedFolderCapabilities(VolumeRole::uploader));

    // The first event has an item with an id but no inode and a copy destination with only an
    // inode; the second has an action that is not in the enum and an empty target. Neither may
    // make the list fail.
    const auto events = KVTEvent::decodeList(QJsonDocument::fromJson(R"({"entries": [
        {"action": "copy", "access": "web", "account": {"user": {"id": 2, "name": "Hanako"}},
         "target": {"item": {"id": "5", "path": "/P/a"}, "to_item": {"inode": "6"}}, "performed_at": "2024-05-01T00:00:00.123Z"},
        {"action": "comment", "account": {"user": {"id": 1}}, "target": {}, "performed_at": "2024-05-01T00:00:01.000Z"}]})").object());
    ASSERT_TRUE(events.ok());
    EXPECT_EQ(events->at(0).action, KVTEventActionType::copy);
    EXPECT_EQ(events->at(0).copyDestination->inode, QStringLiteral("6"));
    // The inode "6" belongs to to_item and must not leak into the target, which was sent without
    // one.
    EXPECT_FALSE(events->at(0).target.inode);
    EXPECT_EQ(events->at(0).description(),
              QStringLiteral("action: copy target.item.id: 5 target.item.path: /P/a performedAt: 2024-05-01T00:00:00.123Z access: web account: Hanako"));
    // An action the program does not know becomes unknown and keeps its event in the list. The
    // description still carries the service's own word, comment, and writes nil for fields that
    // were not sent.
    EXPECT_EQ(events->at(1).action, KVTEventActionType::unknown);
    // The first 48 characters end right after the second "target.item.", so the check covers the
    // nil id and leaves the rest of the line open.
    EXPECT_EQ(events->at(1).description().left(48), QStringLiteral("action: comment target.item.id: nil target.item."));
}

namespace {

// What LSPage::decode() makes of the document the JSON parser makes of `text`.
fileprovider::Result<LSPage> decodedDocument(const QByteArray &text)
{
    // This is the reference the direct reader is measured against. Text that is not JSON turns
    // into an empty object here, which decode() refuses for want of its required fields.
    return LSPage::decode(QJsonDocument::fromJson(text).object());
}

// A void function, so that ASSERT can be used inside it. A failed ASSERT leaves this function
// only; the calling test goes on with its next text, which is why the text is added to each
// message.
void expectSamePage(const LSPage &read, const LSPage &decoded, const QByteArray &text)
{
    EXPECT_EQ(read.totalCount, decoded.totalCount) << text.toStdString();
    // The sizes have to agree before the loop, which indexes both lists by the length of the
    // first.
    ASSERT_EQ(read.entries.size(), decoded.entries.size()) << text.toStdString();
    for (size_t i = 0; i < read.entries.size(); ++i) {
        const LSItem &a = read.entries[i], &b = decoded.entries[i];
        EXPECT_EQ(a.identifier, b.identifier) << text.toStdString();
        EXPECT_EQ(a.kind, b.kind) << text.toStdString();
        EXPECT_EQ(a.name, b.name) << text.toStdString();
        EXPECT_EQ(a.size, b.size) << text.toStdString();
        EXPECT_EQ(a.modifiedAt, b.modifiedAt) << text.toStdString();
        EXPECT_EQ(a.mtime, b.mtime) << text.toStdString();
        EXPECT_EQ(a.version, b.version) << text.toStdString();
        // Two QDateTime values are equal when they mean the same instant, whatever their time
        // spec, so the comparisons above would let a local time through. The spec of the values
        // that were read is checked on its own.
        for (const auto &date : {a.modifiedAt, a.mtime}) {
            if (date) {
                EXPECT_EQ(date->timeSpec(), Qt::UTC) << text.toStdString();
            }
        }
    }
}

} // namespace

// A page of children is read straight from the answer's text: it must come out as the JSON
// parser and decode() make it, and whatever the reader is not sure of is left to them.
TEST(RecordsTest, APageIsReadFromItsTextAsTheParserReadsIt)
{
    // The total defaults to 3 whatever the number of entries, so page("") claims three and holds
    // none. Neither way of reading may compare the two numbers: the total counts the whole
    // listing, not this page.
    const auto page = [](const QByteArray &entries, const QByteArray &total = "3") {
        return QByteArray(R"({"total_count": )") + total + R"(, "entries": [)" + entries + "]}";
    };
    const QByteArray file = R"({"id": "9", "type": "file", "name": "n", "size": 1})";
    // Read alike.
    const QByteArray taken[] = {
        // As the service writes them: compact, a folder without a size, a file with its version and time.
        R"({"entries":[{"id":"201","modified_at":"2024-04-01T09:00:00+09:00","name":"Docs","type":"folder"},)"
        R"({"id":"202","modified_at":"2024-04-01T00:00:00.250Z","mtime":"2023-12-31T23:59:59Z","name":"a.md","size":5,"type":"file","version":2}],"total_count":2})",
        page(""),
        page("", "0"),
        " \r\n\t" + page(file) + " \n",
        page(R"({"id": 77, "type": "file", "name": "n"})"),
        page(R"({"id": "-0", "type": "folder", "name": "n", "size": 12})"),
        page(R"({"name": "n", "type": "file", "id": "9", "size": -1, "version": "2"})"),
        page(R"({"id": "9", "type": "file", "name": "n", "size": null, "version": -3})"),
        page(R"({"id": "9", "type": "file", "name": "n", "size": "5", "modified_at": 5, "mtime": null})"),
        page(R"({"id": "9", "type": "file", "name": "n", "size": 0, "version": 999999999999999})"),
        // Fields it does not know, of any kind.
        page(R"({"id": "9", "extra": {"a": [1, 2.5, -0.125, true, false, null, "x\"y"], "b": {}}, "type": "file", "name": "n", "z": []})"),
        R"({"next": {"offset": 1.5}, "total_count": 1, "more": [[], {"entries": 3}], "entries": [)" + file + "]}",
        // Names in every form JSON gives them.
        page(R"({"id": "9", "type": "file", "name": "a \"b\" \\ \/ \b\f\n\r\t \u00e9\u3042 \u0000 \u001f"})"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"caf\xc3\xa9 \xe3\x81\x82 \xf0\x9f\x98\x80 \xef\xbf\xbd \x7f\"}"),
        page(R"({"id": "9", "type": "file", "name": ""})"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"long plain start, then \\\" and \\\\ and \xc3\xa9 late\"}"),
        // Time stamps the general reader takes, and what is none.
        page(R"({"id": "9", "type": "file", "name": "n", "modified_at": "2024-04-01T00:00:00.5Z", "mtime": "2024-04-01 09:00:00Z"})"),
        page(R"({"id": "9", "type": "file", "name": "n", "modified_at": "2024-04-01T09:00:00", "mtime": "yesterday"})"),
        page(R"({"id": "9", "type": "file", "name": "n", "modified_at": "2024-02-30T00:00:00Z", "mtime": "\u0032024-04-01T00:00:00Z"})"),
        page(R"({"id": "9", "type": "file", "name": "n", "modified_at": "2024-04-01T00:00:00\u002b09:00"})"),
        page(file + "," + file),
    };
    // Nothing here says what a field should come out as; the two ways only have to agree. A change
    // to decode() therefore needs the same change in read(), or a narrower read() that leaves the
    // form to the parser.
    for (const QByteArray &text : taken) {
        const fileprovider::Result<LSPage> decoded = decodedDocument(text);
        // A text that decode() refuses would have no page to compare with, so it belongs in the
        // second list and stops the test here.
        ASSERT_TRUE(decoded.ok()) << text.toStdString();
        const std::optional<LSPage> read = LSPage::read(text);
        // Agreement alone is not enough: the reader has to take these forms itself. Were it to
        // leave them, a caller falling back on the parser would still get the right page, and the
        // loss would go unseen.
        ASSERT_TRUE(read) << text.toStdString();
        expectSamePage(*read, *decoded, text);
    }

    // Left to the parser: no JSON, no page, or a form the reader does not take.
    const QByteArray left[] = {
        "",
        "   ",
        "null",
        "[]",
        page(file).chopped(1),
        page(file) + "x",
        page(file) + "{}",
        page(file + ","),
        R"({"total_count": 3, "entries": [)" + file + "],}",
        "\xef\xbb\xbf" + page(file),
        R"({"entries": []})",
        R"({"total_count": 3})",
        R"({"total_count": "3", "entries": []})",
        R"({"total_count": 3, "entries": {}})",
        page("3"),
        page("[]"),
        page(R"({"type": "file", "name": "n"})"),
        page(R"({"id": "9", "name": "n"})"),
        page(R"({"id": "9", "type": "file"})"),
        page(R"({"id": "", "type": "file", "name": "n"})"),
        page(R"({"id": null, "type": "file", "name": "n"})"),
        page(R"({"id": 9.5, "type": "file", "name": "n"})"),
        page(R"({"id": "9", "type": "link", "name": "n"})"),
        page(R"({"id": "9", "type": "fil\u0065", "name": "n"})"),
        page(R"({"id": "9", "type": "file", "name": 5})"),
        // Numbers the page needs, in forms the parser may store otherwise.
        page(R"({"id": "9", "type": "file", "name": "n", "size": 1.5})"),
        page(R"({"id": "9", "type": "file", "name": "n", "size": 1e3})"),
        page(R"({"id": "9", "type": "file", "name": "n", "size": 1234567890123456})"),
        page(R"({"id": "9", "type": "file", "name": "n", "version": 2.0})"),
        page(file, "3.0"),
        page(file, "03"),
        page(R"({"id": "9", "type": "file", "name": "n", "x": 1E2})"),
        page(R"({"id": "9", "type": "file", "name": "n", "x": 1.})"),
        page(R"({"id": "9", "type": "file", "name": "n", "x": -})"),
        page(R"({"id": "9", "type": "file", "name": "n", "x": tru})"),
        // Fields given twice.
        page(R"({"id": "9", "type": "file", "name": "a", "name": "b"})"),
        page(R"({"id": "9", "type": "file", "name": "a", "size": 1, "size": 2})"),
        R"({"total_count": 1, "entries": [], "entries": [)" + file + "]}",
        // Strings: escaped surrogates, bad escapes, raw control characters, escaped keys, and
        // UTF-8 that is invalid or encodes a noncharacter.
        page(R"({"id": "9", "type": "file", "name": "\ud83d\ude00"})"),
        page(R"({"id": "9", "type": "file", "name": "\udc00"})"),
        page(R"({"id": "9", "type": "file", "name": "\x"})"),
        page(R"({"id": "9", "type": "file", "name": "\u12"})"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"a\tb\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"long plain start\x01\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"long plain start\xed\xa0\x80\"}"),
        page(R"({"id": "9", "type": "file", "na\u006de": "n"})"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"\xc0\x80\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"\xed\xa0\x80\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"\xf4\x90\x80\x80\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"\xef\xbf\xbf\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"\xe3\x81\"}"),
        page("{\"id\": \"9\", \"type\": \"file\", \"name\": \"n\", \"x\": \"\xff\"}"),
        // Nesting deeper than the reader goes.
        page(R"({"id": "9", "type": "file", "name": "n", "x": )" + QByteArray(40, '[') + QByteArray(40, ']') + "}"),
    };
    // What decode() makes of these texts is not looked at, and it differs: it refuses a page
    // without a total, yet takes a repeated name or a size of 1.5. An empty result from read()
    // therefore means "ask the parser", not "this is no page".
    for (const QByteArray &text : left)
        EXPECT_FALSE(LSPage::read(text)) << text.toStdString();
}

// The feed of events is read straight from the answer's text too: alike, or left to the parser.
TEST(RecordsTest, EventsAreReadFromTheirTextAsTheParserReadsThem)
{
    // The total of 9 matches none of the lists on purpose. KVTEvent::read() hands back events
    // only, so it also takes a feed with no total or with 1.5; KVTEventPage, which returns the
    // total, leaves such a fraction to the parser.
    const auto feed = [](const QByteArray &entries) { return QByteArray(R"({"total_count": 9, "entries": [)") + entries + "]}"; };
    const QByteArray event = R"({"action": "create", "access": "app", "account": {"user": {"id": 2, "name": "Hanako", "email": "h@x"}},)"
                             R"( "target": {"item": {"id": "5", "inode": "5", "path": "/P/a"}}, "performed_at": "2024-05-01T00:00:00.123Z"})";
    // Supplies the two fields an event cannot do without, action and performed_at, and appends the
    // ones under test. Passing another action here makes a repeated field, which the second list
    // relies on.
    const auto with = [](const char *fields) {
        return QByteArray(R"({"action": "move", "performed_at": "2024-05-01T00:00:00Z", )") + fields + "}";
    };
    const QByteArray taken[] = {
        feed(""),
        feed(event),
        feed(event + "," + event),
        R"({"entries": [)" + event + "]}",
        R"({"more": [{"entries": 1}], "entries": [)" + event + R"(], "total_count": 1.5})",
        // Other forms of the fields: numbers for texts, an item to copy to, values of other kinds.
        feed(with(R"("target": {"item": {"id": 5, "inode": -7, "path": null}, "to_item": {"inode": "6"}})")),
        feed(with(R"("target": {"to_item": 3}, "account": {"user": {"id": "2", "name": 4}}, "access": null)")),
        feed(with(R"("target": [], "account": {"user": []})")),
        feed(with(R"("account": 1, "target": {"item": "5"}, "x": {"action": 1, "target": {"item": 2}})")),
        feed(with(R"("access": "w\u00e9b \"x\"", "target": {"item": {"path": "/P/\u3042 \/b"}})")),
        feed(with(R"("action2": "trash", "target": {"item": {"id": "5"}, "extra": {"item": 1}})")),
        feed(R"({"action": "comment", "performed_at": "2024-04-01T09:00:00+09:00"})"),
    };
    for (const QByteArray &text : taken) {
        const auto decoded = KVTEvent::decodeList(QJsonDocument::fromJson(text).object());
        // The reference has to exist first, as with the pages: a feed decodeList() refuses does
        // not belong among those the reader takes.
        ASSERT_TRUE(decoded.ok()) << text.toStdString();
        const auto read = KVTEvent::read(text);
        ASSERT_TRUE(read) << text.toStdString();
        // The loop below reads both lists with the index of the first, and at() throws when the
        // second is shorter.
        ASSERT_EQ(read->size(), decoded->size()) << text.toStdString();
        for (size_t i = 0; i < read->size(); ++i) {
            const KVTEvent &a = read->at(i), &b = decoded->at(i);
            // The description covers the action's own word, the target's id and path, the time,
            // the access and the account name in one comparison. It leaves out the user id, the
            // inode and the copy destination, which are compared one by one below.
            EXPECT_EQ(a.description(), b.description()) << text.toStdString();
            EXPECT_EQ(a.action, b.action) << text.toStdString();
            EXPECT_EQ(a.account.userID, b.account.userID) << text.toStdString();
            EXPECT_EQ(a.target.inode, b.target.inode) << text.toStdString();
            EXPECT_EQ(a.copyDestination.has_value(), b.copyDestination.has_value()) << text.toStdString();
            // EXPECT above does not stop the test, so both sides are checked again before either
            // is dereferenced.
            if (a.copyDestination && b.copyDestination) {
                EXPECT_EQ(a.copyDestination->id, b.copyDestination->id) << text.toStdString();
                EXPECT_EQ(a.copyDestination->inode, b.copyDestination->inode) << text.toStdString();
                EXPECT_EQ(a.copyDestination->path, b.copyDestination->path) << text.toStdString();
            }
            EXPECT_EQ(a.performedAt, b.performedAt) << text.toStdString();
            // Equal instants may still differ in time spec. An event sent as 09:00 at +09:00 has
            // to be held as 00:00 UTC, not as local time or with its offset.
            EXPECT_EQ(a.performedAt.timeSpec(), Qt::UTC) << text.toStdString();
        }
    }

    // Left to the parser: no list of events (which decodeList() refuses too), or a form the
    // reader does not take.
    const QByteArray left[] = {
        "",
        "[]",
        R"({"total_count": 1})",
        R"({"entries": {}})",
        feed(event).chopped(1),
        feed(event + ","),
        feed("3"),
        feed(R"({"action": "move"})"),
        feed(R"({"performed_at": "2024-05-01T00:00:00Z"})"),
        feed(R"({"action": 3, "performed_at": "2024-05-01T00:00:00Z"})"),
        feed(R"({"action": "move", "performed_at": "yesterday"})"),
        feed(R"({"action": "move", "performed_at": 5})"),
        feed(with(R"("action": "trash")")),
        feed(with(R"("target": {"item": {"id": "5", "id": "6"}})")),
        feed(with(R"("target": {"item": {"id": 5.5}})")),
        feed(with(R"("account": {"user": {"id": 1e3}})")),
        feed(with(R"("target": {"item": {"path": "\ud83d\ude00"}})")),
        R"({"entries": [], "entries": [)" + event + "]}",
    };
    // Some of these are refused by the parser's way too, such as an event without a time; others
    // are sound JSON that it takes, such as an escaped surrogate pair in a path. The reader gives
    // the same empty answer for both.
    for (const QByteArray &text : left)
        EXPECT_FALSE(KVTEvent::read(text)) << text.toStdString();
}

TEST(RecordsTest, APageOfEventsTellsHowManyTheFeedHolds)
{
    const QByteArray event =
        R"({"action": "create", "access": "web", "account": {"user": {"id": 2}}, "target": {"item": {"inode": "5"}}, "performed_at": "2024-05-01T00:00:00.123Z"})";
    const struct
    {
        QByteArray text;
        // Empty when the count is missing and also when it is a text such as "many". A fraction is
        // a number but no whole one, and comes out as 0: for 2.5 the expected total is 0, not 2
        // and not empty.
        std::optional<qint64> total;
        bool read; // taken by the reader, not left to the parser
    } cases[] = {
        {R"({"total_count": 250, "entries": [)" + event + "]}", 250, true},
        {R"({"entries": [)" + event + R"(], "total_count": 0})", 0, true},
        {R"({"entries": []})", std::nullopt, true},
        {R"({"entries": [], "total_count": "many"})", std::nullopt, true},
        {R"({"entries": [], "total_count": 2.5})", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto decoded = common::KVTEventPage::decode(QJsonDocument::fromJson(c.text).object());
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->totalCount, c.total);
        const auto read = common::KVTEventPage::read(c.text);
        // Checked in both directions, so a reader that began to take 2.5 by itself would fail here
        // as well as one that stopped taking a plain count.
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->totalCount, c.total);
            // The number of events is enough here; their fields are compared in the test of the
            // events' text.
            EXPECT_EQ(read->events.size(), decoded->events.size());
        }
    }
}

TEST(RecordsTest, TimeStampsWithAZoneAreReadAsUTC)
{
    // Midnight UTC, which is nine o'clock at +09:00. The zone cases work back to it: 23:30 on the
    // day before at -00:30 is thirty minutes later in UTC, again 00:00 on 1 April.
    const QDateTime nine(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC);
    // A fraction is a decimal part of a second, so .5 is 500 ms and not 5. Hour 24 is midnight of
    // the next day. One millisecond before 1970 is -1 and still a date, so a negative value must
    // not be taken for a failure.
    const struct
    {
        const char *text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"2024-04-01T09:00:00+09:00", nine},
        {"2024-04-01T00:00:00Z", nine},
        {"2024-03-31T23:30:00-00:30", nine},
        {"2024-04-01T00:00:00.250Z", nine.addMSecs(250)},
        {"2024-04-01T00:00:00.5Z", nine.addMSecs(500)},
        {"2024-02-29T12:00:00+00:00", QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC)},
        {"1969-12-31T23:59:59.999Z", QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)},
        {"2024-04-01T24:00:00Z", QDateTime(QDate(2024, 4, 2), QTime(0, 0), Qt::UTC)},
        {"2024-04-01 09:00:00Z", nine.addSecs(9 * 3600)}, // a space for the T, as Qt reads it too
        // A time without a zone would be local time; what is not a time stamp is none.
        {"2024-04-01T09:00:00", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-04-01T09:60:00Z", std::nullopt},
        {"2024-04-01T09:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        // The three ways to fail look alike to the caller: no zone, a day or minute that does not
        // exist (29 February 2023, minute 60), and text after the zone all give an empty optional.
        const std::optional<QDateTime> date = dateFromISO8601(QString::fromLatin1(c.text));
        EXPECT_EQ(date, c.date) << c.text;
        if (date) {
            EXPECT_EQ(date->timeSpec(), Qt::UTC) << c.text;
        }
    }
}

TEST(RecordsTest, ErrorBodiesInEachShape)
{
    // In the full shape the details come from the nested info object: new_name is the free name
    // the service proposes, and id is the item already there, kept as existingItemID.
    const auto typed = WebServiceError::decode(
        R"({"type": "error", "status": 409, "code": "item_exists_error", "message": "exists", "info": {"new_name": "a 1", "id": "77"}})");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->code, QStringLiteral("item_exists_error"));
    EXPECT_EQ(typed->newName, QStringLiteral("a 1"));
    EXPECT_EQ(typed->existingItemID, QStringLiteral("77"));
    // The two short shapes have no code field. The value of error serves as the code, and
    // error_description, where there is one, as the message.
    EXPECT_EQ(WebServiceError::decode(R"({"error": "invalid_token", "error_description": "expired"})")->message, QStringLiteral("expired"));
    EXPECT_EQ(WebServiceError::decode(R"({"error": "not_found"})")->code, QStringLiteral("not_found"));
    // An HTML page, as a proxy may send, is no error body. The empty result lets the caller fall
    // back on the status alone.
    EXPECT_FALSE(WebServiceError::decode("<html>"));

    // The body travels inside the error beside the status, so code that meets only an Error can
    // still get at the id of the existing item.
    const Error rails = RailsError::make(409, typed, Error());
    EXPECT_EQ(RailsError::status(rails), 409);
    EXPECT_EQ(RailsError::body(rails)->existingItemID, QStringLiteral("77"));
    // An error of another domain has no status. The empty optional is how callers tell a lost
    // connection from a refusal.
    EXPECT_FALSE(RailsError::status(Error(Error::NetworkDomain, Error::TimedOut)));
}

class WebConnectionTest : public test::ProviderFixture
{
protected:
    // Builds a new object at each call. A test that asks the connection about its earlier calls,
    // as with answeredSince(), has to keep one in a local variable.
    WebConnection connection() const { return WebConnection(QUrl(m_service.apiBaseUrl())); }
};

TEST(DescribeFailureTest, SaysWhatHappenedBehindTryAgainLater)
{
    const Error lost(Error::NetworkDomain, Error::NetworkConnectionLost,
                     {{Error::LocalizedDescriptionKey, QStringLiteral("The network connection was lost.")}});
    // Puts the cause under the error the file manager is given. describeFailure() has to dig it
    // out again, since ServerUnreachable alone says nothing of what went wrong.
    const auto unreachable = [](const Error &cause) {
        return fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)
            .withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(cause));
    };
    // The refusal carries the transport error as its own cause. The status must win over it: a
    // description that went straight to the innermost error would claim that no answer came.
    const auto refusal = [&lost](int status, const char *code, const char *message) {
        WebServiceError body;
        body.code = QString::fromLatin1(code);
        body.message = QString::fromLatin1(message);
        return RailsError::make(status, body, lost);
    };
    // A refusal names its code in the text, a 500 only its status. With no cause at all the text
    // falls back on the plain message of ServerUnreachable.
    const struct
    {
        const char *name;
        Error error;
        QString text;
    } cases[] = {
        {"403", unreachable(refusal(403, "forbidden_403", "You may not upload here.")),
         QStringLiteral("The service refused the request (HTTP status 403, forbidden_403). You may not upload here.")},
        {"500", unreachable(refusal(500, "internal_server_error", "Boom.")), QStringLiteral("The service failed (HTTP status 500). Boom.")},
        {"lost answer", unreachable(lost), QStringLiteral("No answer came from the service: The network connection was lost.")},
        {"plain", fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable),
         QStringLiteral("The service cannot be reached.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(describeFailure(c.error), c.text) << c.name;
}

TEST_F(WebConnectionTest, SendsTheClientHeadersTheSharedBearerAndTheRegisteredDevice)
{
    // The credential is stored under the service's host, so the identifier has to be that same
    // host or no bearer token would be found.
    EXPECT_EQ(connection().credentialIdentifier(), m_service.host());
    const auto user = inTask([this] { return connection().makeAPICall(KVTUserParameter(), std::nullopt, true); });
    ASSERT_TRUE(user.ok()) << user.error().debugDescription().toStdString();
    EXPECT_EQ(user->login, m_service.demoLogin());
    auto request = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/users/me"));
    EXPECT_EQ(request->header("X-KVT-Client"), "osx");
    EXPECT_EQ(request->header("Accept"), "application/json");
    EXPECT_TRUE(request->header("Authorization").startsWith("Bearer "));
    // Nothing is registered yet, so the request must not mention a device. This is the state the
    // second half is compared with.
    EXPECT_FALSE(request->hasHeader("X-DEVICE-DIGEST"));

    // Once the device is registered for this host and user, and the enterprise restricts
    // devices, requests carry the device and pass.
    const QString machineId = test::scratchDir(QStringLiteral("machine")) + QStringLiteral("/machine-id");
    QFile id(machineId);
    id.open(QIODevice::WriteOnly);
    id.write("0123456789abcdef0123456789abcdef\n");
    id.close();
    SystemInfoSources sources;
    sources.machineIdFiles = {machineId};
    // Makes the serial number come from the file above and not from the machine the test runs on.
    // It has to happen before the serial number is asked for on the next line.
    SystemInfo::setSources(sources);
    const QString uuid = *SystemInfo::ioServiceSerialNumber();
    DeviceSecretRepogitory repository;
    // update() returns an error or nothing, so false means it was stored. The secret is filed
    // under host and login together; a digest of another host or user must not go out with this
    // request.
    ASSERT_FALSE(repository.update(std::make_shared<const DeviceSecret>(QStringLiteral("digest-1"), std::nullopt,
                                                                       m_service.host(), m_service.demoLogin())));
    // The service gets the same number and digest as the repository. With the restriction on, a
    // request whose headers did not match would be refused.
    m_service.addDevice(uuid, QStringLiteral("digest-1"), true);
    m_service.setDeviceRestriction(true);
    // The manager is shared by the whole process and has served a request already. It reads its
    // credential again now that the device is stored, before the request that has to carry it.
    OAuthManager::shared().reloadCredential();

    const auto again = inTask([this] { return connection().makeAPICall(KVTUserParameter(), std::nullopt, true); });
    EXPECT_TRUE(again.ok());
    request = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/users/me"));
    EXPECT_EQ(request->header("X-DEVICE-DIGEST"), "digest-1");
    EXPECT_EQ(request->header("X-DEVICE-UUID"), uuid.toUtf8());
    // The sources are static, so without this the later tests would go on reading the machine id
    // written here.
    SystemInfo::resetSources();
}

TEST_F(WebConnectionTest, RefusalsAreRailsErrorsAndTransportFailuresPassThrough)
{
    const auto missing = inTask([this] { return connection().makeAPICall(KVTItemParameter(QStringLiteral("999999")), std::nullopt, true); });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(RailsError::status(missing.error()), 404);
    EXPECT_EQ(RailsError::body(missing.error())->code, QStringLiteral("not_found"));

    // No number of times is given, so the fault stays and meets the retries as well. The call can
    // end only with the failure of its last try.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).dropConnection());
    const auto dropped = inTask([this] { return connection().makeAPICall(KVTUserParameter(), std::nullopt, true); });
    ASSERT_FALSE(dropped.ok());
    // No answer means no HTTP status, so the error keeps its network domain and is not dressed up
    // as a refusal.
    EXPECT_FALSE(RailsError::is(dropped.error()));
    EXPECT_EQ(dropped.error().domain(), Error::NetworkDomain);

    // A value that cannot be one path segment is never sent.
    const int before = m_service.log().size();
    // As a path segment, ".." would be resolved away and name another resource. The check comes
    // before anything is sent, which the unchanged size of the log shows.
    const auto refused = inTask([this] { return connection().makeAPICall(KVTItemParameter(QStringLiteral("..")), std::nullopt, true); });
    EXPECT_EQ(refused.error().domain(), CommonError::Domain);
    EXPECT_EQ(m_service.log().size(), before);
}

TEST_F(WebConnectionTest, A401ReadsTheSharedCredentialAgainAndRetriesOnceWhenItChanged)
{
    const WebConnection web = connection();
    // Makes the connection use the first token, so that what follows is a change behind its back
    // and not a first read.
    ASSERT_TRUE(inTask([&] { return web.makeAPICall(KVTUserParameter(), std::nullopt, true); }).ok());

    // The main program refreshed the token meanwhile: the old one is refused.
    m_service.state().revokeGrantsOf(m_service.demoLogin());
    const auto grant = m_service.signIn();
    // Stored under the same host the connection reads from, as another process sharing the
    // keychain would do it. The connection itself is not told.
    kvt::FerrowCredential::setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                                 QDateTime::currentDateTimeUtc().addSecs(3600), grant.login),
                                         m_service.host());
    m_service.log().clear();
    const auto retried = inTask([&] { return web.makeAPICall(KVTUserParameter(), std::nullopt, true); });
    EXPECT_TRUE(retried.ok());
    // The two requests are the one refused with the old token and the one sent with the new. The
    // log was cleared just before, so the first call of the test is not among them.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 2);

    // Nothing new in the keychain, or no retry allowed: the 401 stands after one request.
    m_service.state().revokeGrantsOf(m_service.demoLogin());
    // The stored token is now the very one that was refused. With retry the credential is read
    // again and found unchanged, without retry it makes no difference; sending the same token once
    // more could only bring another 401.
    for (const bool retry : {true, false}) {
        m_service.log().clear();
        const auto refused = inTask([&] { return web.makeAPICall(KVTUserParameter(), std::nullopt, retry); });
        EXPECT_EQ(RailsError::status(refused.error()), 401);
        EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
    }
}

// A quick look whether the service answers goes beside the requests under way, however many of
// them the service holds, and is given up once nothing moves for its time; an answer that comes
// within it, late or a refusal, counts as the service's, one that says it cannot serve now not.
TEST_F(WebConnectionTest, AQuickLookGoesBesideHeldRequestsAndGivesUpOnceNothingMoves)
{
    const WebConnection web = connection();
    // One release serves the eight requests and the look in the last case. It has to be a shared
    // future, since a plain one can be waited on once.
    std::promise<void> released;
    const std::shared_future<void> release = released.get_future().share();
    bool releasing = true;
    // A failed ASSERT returns early and would leave the service holding its requests. The flag is
    // needed because setting a promise twice throws, and the regular end of the test sets it as
    // well.
    const auto releaseAtEnd = qScopeGuard([&] {
        if (releasing)
            released.set_value();
    });
    // More requests than the connection sends to the service at once, all held.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).heldUntil(release));
    std::vector<std::shared_ptr<WebConnection::Call>> held;
    inTask([&] {
        for (int call = 0; call < 8; ++call)
            held.push_back(web.startAPICall(KVTUserParameter(), false));
        // Only there to give inTask() a value to carry.
        return 0;
    });
    // Eight calls are started but six are enough here: the rest may still be queued in the client,
    // and waiting for all of them would last until the release.
    ASSERT_TRUE(test::waitUntil([this] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")) >= 6; }));

    // Longer than the 700 ms of the late answer and far shorter than the held one, which ends only
    // with the test. A change to one of these times has to keep that order.
    const auto quick = std::chrono::seconds(2);
    const struct Case
    {
        const char *name;
        std::optional<dev::Fault> events; // what the look meets
        // Whether the service counts as there, which is not whether the call succeeded: a 403 is a
        // failed call from a service that answers, a 503 says it cannot serve now.
        bool answered;
    } cases[] = {
        {"answered", std::nullopt, true},
        {"answered late", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).after(std::chrono::milliseconds(700)), true},
        {"refused", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).respondWith(403), true},
        {"unavailable", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).respondWith(503), false},
        {"held", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).heldUntil(release), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int fault = c.events ? m_service.faults().add(*c.events) : 0;
        // Taken before the look is sent, so that an answer from an earlier case cannot pass for
        // this one's.
        const auto sent = std::chrono::steady_clock::now();
        const auto look = inTask([&] { return web.makeAPICallOnce(KVTEventsParameter(std::nullopt), quick); });
        // Taken away before the next case, so that each look meets its own fault. Zero marks the
        // case that added none.
        if (fault)
            m_service.faults().remove(fault);
        EXPECT_EQ(web.answeredSince(sent), c.answered);
        // The look is not repeated by itself, but its failure must be of the kind that may pass,
        // so that callers treat the service as away for now and do not drop their work.
        if (!c.answered) {
            ASSERT_FALSE(look.ok());
            EXPECT_TRUE(WebConnection::mayPassWhenRepeated(look.error()));
        }
        // Only the held case has a release to wait for. Nobody answers it, so its end has to be
        // the client's own time limit.
        if (c.events && c.events->release.valid()) {
            EXPECT_EQ(look.error().domain(), Error::NetworkDomain);
            EXPECT_EQ(look.error().code(), Error::TimedOut);
        }
        // The log is not cleared between cases, so the count is the case's place plus one: 1 after
        // the first, 5 after the last. A hidden retry in any case would raise it.
        EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/events")), int(&c - cases) + 1) << "sent once";
    }
    // The flag goes first, so that the guard at the end of the scope does not set the promise
    // again.
    releasing = false;
    released.set_value();
}

TEST_F(WebConnectionTest, CancellingTheTaskCancelsTheRequest)
{
    // The delay is much longer than the five seconds allowed below, so the task can finish in time
    // only through the cancellation.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).after(std::chrono::seconds(20)));
    std::optional<fileprovider::Result<KVTUser>> outcome;
    const WebConnection web = connection();
    const auto task = Task::run([&] { outcome.emplace(web.makeAPICall(KVTUserParameter(), std::nullopt, true)); });
    // The request has to be under way before the task is cancelled; otherwise the test might only
    // show that a call not yet sent can be stopped.
    ASSERT_TRUE(test::waitUntil([this] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")) == 1; }));
    task->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return task->isFinished(); }, std::chrono::seconds(5)));
    ASSERT_FALSE(outcome->ok());
    EXPECT_TRUE(outcome->error().isCancellation());

    // The callback form: cancelling its progress ends the call the same way.
    std::atomic<bool> answered{false};
    std::optional<Error> error;
    const auto progress = web.makeAPICallWithReturn(KVTUserParameter(), std::nullopt, true, [&](const fileprovider::Result<KVTUser> &r) {
        // The error is written before the flag. The main thread reads it only after it has seen
        // the flag, and the atomic is what makes the write visible to it.
        error = r.ok() ? std::nullopt : std::optional(r.error());
        answered = true;
    });
    // Two because the log still holds the request of the first half. The delay still applies too,
    // so this call is also waiting when it is cancelled.
    ASSERT_TRUE(test::waitUntil([this] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")) == 2; }));
    progress->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return answered.load(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(error && error->isCancellation());
}

// A failure that may pass (no answer, a 5xx, 408, 429) is asked again, a few times; a refusal
// is the answer at once.
TEST_F(WebConnectionTest, AFailureThatMayPassIsAskedAgainAndARefusalIsNot)
{
    const auto me = [] { return dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")); };
    // The expected number of requests is the failures met plus the last try: one 500 makes 2,
    // three make 4. A fault that never ends makes Retries + 1, the first request and its retries.
    // 408 and 429 are repeated although they are in the 400 range.
    const struct
    {
        const char *name;
        dev::Fault fault;
        bool ok;
        int requests;
    } cases[] = {
        {"500 once", me().respondWith(500).times(1), true, 2},
        {"503 once", me().respondWith(503).times(1), true, 2},
        {"408 once", me().respondWith(408).times(1), true, 2},
        {"429 once", me().respondWith(429).times(1), true, 2},
        {"dropped once", me().dropConnection().times(1), true, 2},
        {"answer cut once", me().dropMidBody().times(1), true, 2},
        {"500 three times", me().respondWith(500).times(3), true, 4},
        {"500 for good", me().respondWith(500), false, int(WebConnection::Retries) + 1},
        {"400", me().respondWith(400).times(1), false, 1},
        {"403", me().respondWith(403).times(1), false, 1},
        {"404", me().respondWith(404).times(1), false, 1},
    };
    const WebConnection web = connection();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count belongs to this call alone.
        m_service.log().clear();
        const int fault = m_service.faults().add(c.fault);
        const auto user = inTask([&] { return web.makeAPICall(KVTUserParameter(), std::nullopt, true); });
        // The case that fails for good never uses up its fault, and would spoil the cases after
        // it.
        m_service.faults().remove(fault);
        EXPECT_EQ(user.ok(), c.ok);
        EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), c.requests);
    }

    // Without retry the first failure is the answer.
    m_service.log().clear();
    const int fault = m_service.faults().add(me().respondWith(503).times(1));
    // The fault is good for one request only, so a second try would have succeeded. Getting the
    // 503 back shows that none was made.
    EXPECT_EQ(RailsError::status(inTask([&] { return web.makeAPICall(KVTUserParameter(), std::nullopt, false); }).error()), 503);
    m_service.faults().remove(fault);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
}

// A request other than a GET may have taken effect although its answer was lost: it goes again
// only after its caller's look found that it did not, and a look that finds the effect answers.
TEST_F(WebConnectionTest, ARequestThatMayHaveTakenEffectIsLookedForBeforeItGoesAgain)
{
    const WebConnection web = connection();
    // The look is an extra argument, so the two forms of the call are told apart here. Both allow
    // retries; only the look decides whether a POST may use them.
    const auto create = [&](const QString &name, std::optional<WebConnection::Look> look) {
        const QByteArray body = *CreateFolderParameter::bodyData(name, QStringLiteral("0"));
        return inTask([&] {
            return look ? web.makeAPICall(CreateFolderParameter(), body, true, *look) : web.makeAPICall(CreateFolderParameter(), body, true);
        });
    };
    const auto posts = [this] { return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/folders")); };
    // Kept as a template: each step copies it before it adds its own answer and count, so nothing
    // carries over from one step to the next.
    const auto folders = dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/folders"));

    // No look: the failure stands.
    m_service.log().clear();
    int fault = m_service.faults().add(dev::Fault(folders).respondWith(500).times(1));
    // Retry was allowed, and the same 500 would have been repeated for a GET. Here the folder
    // might exist already, and a second POST could make another.
    EXPECT_EQ(RailsError::status(create(QStringLiteral("Unlooked"), std::nullopt).error()), 500);
    m_service.faults().remove(fault);
    EXPECT_EQ(posts(), 1);

    // The look finds nothing: the request goes again.
    m_service.log().clear();
    int looks = 0;
    fault = m_service.faults().add(dev::Fault(folders).respondWith(503).times(1));
    // The outer optional is the look's verdict: empty means the effect was not found and the
    // request may go again. A result inside it, good or bad, would become the answer of the call.
    const auto again = create(QStringLiteral("Again"), WebConnection::Look([&looks] {
                                  ++looks;
                                  return std::optional<fileprovider::Result<QJsonValue>>();
                              }));
    m_service.faults().remove(fault);
    ASSERT_TRUE(again.ok()) << again.error().debugDescription().toStdString();
    EXPECT_EQ(again->name, QStringLiteral("Again"));
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(posts(), 2);

    // The folder was made but its answer lost: the look's answer is the call's.
    m_service.log().clear();
    fault = m_service.faults().add(dev::Fault(folders).dropMidBody().times(1));
    // The look answers with the JSON the service would have sent, and the call decodes it as
    // usual. The id 777 comes from here alone, so finding it in the result shows whose answer was
    // taken.
    const auto found = create(QStringLiteral("Found"), WebConnection::Look([] {
                                  return std::optional<fileprovider::Result<QJsonValue>>(
                                      QJsonValue(QJsonObject{{QStringLiteral("id"), QStringLiteral("777")},
                                                             {QStringLiteral("type"), QStringLiteral("folder")},
                                                             {QStringLiteral("name"), QStringLiteral("Found")}}));
                              }));
    m_service.faults().remove(fault);
    ASSERT_TRUE(found.ok()) << found.error().debugDescription().toStdString();
    EXPECT_EQ(found->identifier, QStringLiteral("777"));
    // One request although the answer was lost: once the effect is found, no second POST may
    // follow.
    EXPECT_EQ(posts(), 1);
}

// Cancelling the task ends the wait before the next try at once.
TEST_F(WebConnectionTest, CancellingTheTaskEndsTheWaitBeforeARetry)
{
    WebConnection::setRetryDelayScale(1000.0); // a wait of well over an hour
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).respondWith(503));
    std::optional<fileprovider::Result<KVTUser>> outcome;
    const WebConnection web = connection();
    const auto task = Task::run([&] { outcome.emplace(web.makeAPICall(KVTUserParameter(), std::nullopt, true)); });
    ASSERT_TRUE(test::waitUntil([this] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")) == 1; }));
    task->cancel();
    // Thirty seconds is a generous limit but far below the scaled wait, so a task that slept
    // through its wait would fail here.
    ASSERT_TRUE(test::waitUntil([&] { return task->isFinished(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(outcome->ok());
    EXPECT_TRUE(outcome->error().isCancellation());
    // The wait must end in the cancellation, not in an early retry.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
}

TEST_F(WebConnectionTest, AStartedCallGoesOutAtOnceAndItsAnswerIsTakenLater)
{
    const WebConnection web = connection();
    // Written on the thread the answer arrives on and read here, hence atomic. The null pointer
    // doubles as "not heard yet".
    std::atomic<QThread *> heardOn{nullptr};
    const auto call = web.startAPICall(KVTUserParameter(), true, [&heardOn] { heardOn = QThread::currentThread(); });
    // Nobody waits for it yet: the request is out, and its answer is heard where it arrives.
    ASSERT_TRUE(test::waitUntil([&heardOn] { return heardOn.load() != nullptr; }));
    // The answer has to be heard off the main thread, or a caller blocking that thread would never
    // learn of it.
    EXPECT_NE(heardOn.load(), QThread::currentThread());
    // await() blocks, so it runs in a task. What it gives is the undecoded answer, and decoded()
    // turns it into the parameter's result type.
    const auto user = inTask([&call] { return WebConnection::decoded<KVTUserParameter>(call->await()); });
    ASSERT_TRUE(user.ok()) << user.error().debugDescription().toStdString();
    EXPECT_EQ(user->login, m_service.demoLogin());
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);

    // Cancelled before anyone waits: the wait answers the cancellation, and nothing was heard.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).after(std::chrono::minutes(1)));
    std::atomic<bool> heard{false};
    const auto slow = web.startAPICall(KVTUserParameter(), true, [&heard] { heard = true; });
    ASSERT_TRUE(test::waitUntil([this] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")) == 2; }));
    slow->cancel();
    const auto cancelled = inTask([&slow] { return slow->await(); });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().isCancellation());
    // The callback tells of an answer, not of the end of the call. Whoever cancels learns the
    // outcome from await() alone.
    EXPECT_FALSE(heard.load());

    // A call that cannot be made answers why when it is awaited, and sends nothing.
    const int before = m_service.log().size();
    // startAPICall() returns a call even when the request cannot be built, so callers need no
    // check at the start and find the error where they wait.
    const auto refused = web.startAPICall(KVTItemParameter(QStringLiteral("..")), true);
    EXPECT_EQ(inTask([&refused] { return refused->await(); }).error().domain(), CommonError::Domain);
    EXPECT_EQ(m_service.log().size(), before);
}

// A page of children is read from the answer's text; one in a form the reader leaves, and
// answers that are no page, come out as their JSON makes them.
TEST_F(WebConnectionTest, APageOfChildrenComesOutAsItsJSONMakesIt)
{
    const WebConnection web = connection();
    const QString children = QStringLiteral("/folders/200/children");
    // Goes through awaitDecoded(), the way that tries the page reader on the text first and falls
    // back on the parser.
    const auto listed = [&web] {
        const auto call = web.startAPICall(LSParameter(QStringLiteral("200"), 0, 200), true);
        return inTask([&call] { return WebConnection::awaitDecoded<LSParameter>(*call); });
    };
    const auto served = listed();
    ASSERT_TRUE(served.ok()) << served.error().debugDescription().toStdString();
    EXPECT_EQ(qint64(served->entries.size()), served->totalCount);
    // Keeps the comparison above from passing on an empty folder. The two numbers agree only while
    // the folder's children fit in one page.
    EXPECT_GT(served->totalCount, 0);

    // Three things the page reader leaves to the parser at once: a total written 2.0, a name given
    // twice and a size of 1.5. The entry is also one short of the total, which is no error.
    const QByteArray odd = R"({"total_count": 2.0, "entries": [{"id": 9, "type": "file", "name": "a", "name": "b", "size": 1.5}]})";
    // The expected page is decoded here and not written out, so the test does not fix which of the
    // two names the parser keeps.
    const auto expected = LSPage::decode(QJsonDocument::fromJson(odd).object());
    ASSERT_TRUE(expected.ok());
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).respondWith(200, odd).times(1));
    const auto oddPage = listed();
    ASSERT_TRUE(oddPage.ok()) << oddPage.error().debugDescription().toStdString();
    EXPECT_EQ(oddPage->totalCount, expected->totalCount);
    ASSERT_EQ(oddPage->entries.size(), 1u);
    EXPECT_EQ(oddPage->entries[0].identifier, QStringLiteral("9"));
    EXPECT_EQ(oddPage->entries[0].name, expected->entries[0].name);
    EXPECT_EQ(oddPage->entries[0].size, expected->entries[0].size);

    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).respondWith(200, "<html>").times(1));
    const auto garbled = listed();
    ASSERT_FALSE(garbled.ok());
    // The status was 200, so this is no refusal: a body that is not JSON is a failure of the
    // response, with a domain of its own.
    EXPECT_EQ(garbled.error().domain(), kvt::KVTHTTPError::ResponseDomain);
    EXPECT_EQ(garbled.error().code(), Error::CannotDecodeContentData);

    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children).respondWith(200, " ").times(1));
    // This one goes through makeAPICall(). A blank body counts as no content at all, and its error
    // has another domain than the garbled one.
    const auto empty = inTask([&web] { return web.makeAPICall(LSParameter(QStringLiteral("200"), 0, 200), std::nullopt, true); });
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().domain(), CommonError::Domain);

    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), children)
                               .respondWith(403, R"({"code": "forbidden_403", "message": "no"})")
                               .times(1));
    const auto refused = listed();
    // A refusal never reaches the page decoding; its body is read as an error body and its code is
    // kept.
    EXPECT_EQ(RailsError::status(refused.error()), 403);
    EXPECT_EQ(RailsError::body(refused.error())->code, QStringLiteral("forbidden_403"));
}

TEST_F(WebConnectionTest, ATaskHearsItsAnswerWhileTheMainThreadIsBusy)
{
    const WebConnection web = connection();
    // The outcome is shared and captured by value, unlike the references in inTask(). If the wait
    // below fails, the test returns while the task still runs and has yet to write its result.
    auto outcome = std::make_shared<std::optional<fileprovider::Result<KVTUser>>>();
    const auto task = Task::run([web, outcome] { outcome->emplace(web.makeAPICall(KVTUserParameter(), std::nullopt, true)); });
    // The main thread waits without running its event loop, as a busy one does.
    ASSERT_TRUE(task->waitForFinished(ferrow::test::scaled(std::chrono::seconds(20))));
    ASSERT_TRUE(outcome->has_value());
    ASSERT_TRUE((*outcome)->ok()) << (*outcome)->error().debugDescription().toStdString();
    EXPECT_EQ((**outcome)->login, m_service.demoLogin());
}
