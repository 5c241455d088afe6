/*
 * Drives a REST client against a local development service and compares the requests the service
 * logged, and the answers the callbacks received, with what is expected. The broad check is a
 * table, whose rows runTable() plays one after another against the same service. The tests after
 * it cover what a fixed table cannot: keys known only at run time, refused input, answers altered
 * by injected faults, and calls where one step feeds the next. Refusals made before sending are
 * reported before the call returns, so those checks do not wait; whatever reaches the service is
 * awaited first.
 */
#include "EndpointClientFixture.h"

#include "DeviceEndpoints.h"

#include "FerrowError.h"
#include "SafeBase64.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace kvt;
using ferrow::Error;
using ferrow::dev::Fault;
using ferrow::test::Outcome;
using ferrow::test::waitUntil;

namespace {

using Query = QMap<QString, QString>;

// One operation of the client and the request the service must have received for it.
struct Row
{
    const char *name;
    // Must make the call report through the given Outcome, as runTable() waits until that object
    // has counted a success or a failure.
    std::function<void(KVTRestClient &, Outcome &)> call;
    QString method;
    QString path; // decoded
    Query query;
    QJsonObject body;
};

// Flattens the query into a map, so the order of parameters does not matter in comparisons. A
// repeated key keeps its last value. Values are fully decoded, which lets the rows state them in
// plain text.
Query queryOf(const ferrow::dev::LoggedRequest &request)
{
    Query query;
    for (const auto &[key, value] : request.query.queryItems(QUrl::FullyDecoded))
        query.insert(key, value);
    return query;
}

// Reads the literal's bytes as UTF-8, which the path with Japanese names depends on.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class EndpointTest : public ferrow::test::EndpointClientFixture
{
protected:
    // Runs each row against the service in order and checks its request.
    void runTable(const std::vector<Row> &rows)
    {
        for (const Row &row : rows) {
            // Adds the row's name to each failure message below, which would otherwise point at
            // the same few lines for all rows.
            SCOPED_TRACE(row.name);
            // Leaves only this row's traffic in the log, so the last entry cannot be a request of
            // the row before.
            m_service.log().clear();
            // The callbacks hold this object's address, so it has to stay in place until the call
            // has reported.
            Outcome outcome;
            row.call(m_client, outcome);
            // A failed assertion returns from runTable(), so a row that never reports also ends
            // the rows after it.
            ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
            // Exactly one: a callback that ran twice by now fails here as well as a call that
            // reported an error.
            EXPECT_EQ(outcome.successes, 1) << qPrintable(outcome.errorText());
            // Taking the last entry of an empty log would be undefined, so that case becomes an
            // empty optional and fails the assertion below. If a call sends several requests, the
            // final one is judged.
            const auto request = m_service.log().entries().empty()
                                     ? std::nullopt
                                     : std::optional(m_service.log().entries().back());
            ASSERT_TRUE(request);
            EXPECT_EQ(request->method, row.method);
            EXPECT_EQ(request->path, row.path);
            EXPECT_EQ(queryOf(*request), row.query);
            EXPECT_EQ(request->json(), row.body);
            // The JSON comparison expects an empty object for rows without a body, which does not
            // prove that no bytes were sent. For these two methods the raw body is checked too.
            if (row.method == QLatin1String("GET") || row.method == QLatin1String("DELETE")) {
                EXPECT_TRUE(request->body.isEmpty());
            }
        }
    }

    QString m_s3Key;
};

TEST_F(EndpointTest, EveryOperationSendsItsRequest)
{
    // What the short forms of the user calls ask for when the caller names no fields. The rows for
    // user 2 and for the current user both expect it.
    const Query commentFields{{QStringLiteral("fields"), QStringLiteral("comment")},
                              {QStringLiteral("fields_options"), QStringLiteral("comment_count_only")}};
    const QString welcomeID = KVTRestClient::fileIDForPath(QStringLiteral("/Welcome.txt"));
    // The identifier serves both as the argument and in the expected path, so its row proves that
    // it travels unchanged, not how it is built. PathIdentifiers looks at the building.
    const QString notesID = KVTRestClient::fileIDForPath(QStringLiteral("/Design Review/Meetings/notes-week14.md"));
    const QString guideID = KVTRestClient::fileIDForPath(text("/.taro_社内資料/ガイド.txt"));
    const QString device = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // Sent as the argument and expected as the body, so its row fails if the client adds, drops or
    // renames a key.
    const QJsonObject mail{{QStringLiteral("item_ids"), QJsonArray{welcomeID}},
                           {QStringLiteral("destinations"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("client@example.net")}}}},
                           {QStringLiteral("title"), QStringLiteral("Report")},
                           {QStringLiteral("notify"), true}};

    // The rows share one service whose state lasts from row to row. Those that change or remove
    // something use separate identifiers: comment 1 is read and comment 2 deleted, property value
    // 1 is changed and 2 deleted.
    const std::vector<Row> rows = {
        // Account, enterprise and device.
        {"user with fields", [](KVTRestClient &c, Outcome &o) { c.userWithID(QStringLiteral("2"), o.success(), o.failure()); },
         "GET", "/users/2", commentFields, {}},
        {"user, options without fields", [](KVTRestClient &c, Outcome &o) {
             // Options mean nothing without fields: the field list is empty here, so the options
             // are dropped and the expected query is empty.
             c.userWithID(QStringLiteral("1"), {}, {QStringLiteral("comment_count_only")}, o.success(), o.failure()); },
         "GET", "/users/1", {}, {}},
        {"current user", [](KVTRestClient &c, Outcome &o) { c.currentUserWithSuccess(o.success(), o.failure()); },
         "GET", "/users/me", commentFields, {}},
        {"current user with two fields", [](KVTRestClient &c, Outcome &o) {
             // Several fields become one parameter joined by a comma, "comment,volumes", and an
             // empty list of options leaves "fields_options" out altogether.
             c.currentUserWithFields({QStringLiteral("comment"), QStringLiteral("volumes")}, {}, o.success(), o.failure()); },
         "GET", "/users/me", {{QStringLiteral("fields"), QStringLiteral("comment,volumes")}}, {}},
        {"users", [](KVTRestClient &c, Outcome &o) { c.usersWithSuccess(o.success(), o.failure()); },
         "GET", "/users/obfuscated_index", {}, {}},
        {"groups", [](KVTRestClient &c, Outcome &o) { c.groupsWithEnterpriseID(QStringLiteral("1"), o.success(), o.failure()); },
         "GET", "/enterprises/1/groups/obfuscated_index", {}, {}},
        {"enterprise", [](KVTRestClient &c, Outcome &o) { c.enterpriseWithID(QStringLiteral("1"), o.success(), o.failure()); },
         "GET", "/enterprises/1", {}, {}},
        {"current enterprise", [](KVTRestClient &c, Outcome &o) { c.currentEnterpriseWithSuccess(o.success(), o.failure()); },
         "GET", "/enterprises/current", {}, {}},
        {"backend info", [](KVTRestClient &c, Outcome &o) { c.backendInfoWithSuccess(o.success(), o.failure()); },
         "GET", "/appinfo", {}, {}},
        {"app information", [](KVTRestClient &c, Outcome &o) {
             c.updateAppInformationWithUserID(QStringLiteral("1"), QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("osx"), QStringLiteral("1.0.0")}}}},
                                              o.success(), o.failure()); },
         "PUT", "/users/1", {}, QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("osx"), QStringLiteral("1.0.0")}}}}},
        {"device registration", [device](KVTRestClient &c, Outcome &o) {
             // The constructor takes its values by position and the body names them: model to
             // "detail", identifier to "uuid", system to "os", then "version" and "description".
             // Five distinct values make a swapped pair show up.
             c.postUserDeviceWithParameter(KVTUserDeviceRequestParameter(QStringLiteral("Dell XPS"), device, QStringLiteral("Debian"),
                                                                         QStringLiteral("1.0.0"), QStringLiteral("office laptop")),
                                           o.success(), o.failure()); },
         "POST", "/users/devices", {},
         QJsonObject{{QStringLiteral("detail"), QStringLiteral("Dell XPS")}, {QStringLiteral("description"), QStringLiteral("office laptop")},
                     {QStringLiteral("os"), QStringLiteral("Debian")}, {QStringLiteral("uuid"), device}, {QStringLiteral("version"), QStringLiteral("1.0.0")}}},
        {"push channel authoriser", [](KVTRestClient &c, Outcome &o) {
             // Both values go in a JSON body and the query stays empty.
             c.pusherAuthenticateWithChannel(QStringLiteral("private-account-development-1-demo"), QStringLiteral("123.456"), o.success(), o.failure()); },
         "POST", "/pusher/auth", {},
         QJsonObject{{QStringLiteral("channel"), QStringLiteral("private-account-development-1-demo")}, {QStringLiteral("socket_id"), QStringLiteral("123.456")}}},

        // Comments, item mails, address book, tags and property values.
        {"add comment", [](KVTRestClient &c, Outcome &o) {
             // The folder flag is false, which selects "/files/". Adding a comment also asks for
             // "comment_sort" in the query, which the reply in the next row does not.
             c.addCommentWithItemID(QStringLiteral("202"), false, QJsonObject{{QStringLiteral("message"), QStringLiteral("Hello")}}, o.success(), o.failure()); },
         "PATCH", "/files/202/comment", {{QStringLiteral("fields_options"), QStringLiteral("comment_sort")}},
         QJsonObject{{QStringLiteral("message"), QStringLiteral("Hello")}}},
        {"reply on a folder", [](KVTRestClient &c, Outcome &o) {
             // Here the flag is true and the path starts with "/folders/". The parent comment is
             // named in the body as the string "3", not in the path.
             c.replyCommentWithItemID(QStringLiteral("201"), true, QStringLiteral("3"), QStringLiteral("Agreed"), o.success(), o.failure()); },
         "PATCH", "/folders/201/comment", {},
         QJsonObject{{QStringLiteral("message"), QStringLiteral("Agreed")}, {QStringLiteral("parent_id"), QStringLiteral("3")}}},
        {"read comment", [](KVTRestClient &c, Outcome &o) {
             // A PUT whose whole meaning is in its path: file 202, comment 1. The expected body is
             // an empty object.
             c.userReadCommentWithItemID(QStringLiteral("202"), false, QStringLiteral("1"), o.success(), o.failure()); },
         "PUT", "/files/202/comments/1/read", {}, {}},
        {"delete comment", [](KVTRestClient &c, Outcome &o) { c.deleteCommentWithCommentID(QStringLiteral("2"), o.done(), o.failure()); },
         "DELETE", "/comments/2", {}, {}},
        {"item mail by path identifier", [mail](KVTRestClient &c, Outcome &o) { c.postItemMailWithParameters(mail, o.success(), o.failure()); },
         "POST", "/item_mails", {}, mail},
        {"change share link", [](KVTRestClient &c, Outcome &o) {
             c.putItemMailWithIdentifier(QStringLiteral("1"), QJsonObject{{QStringLiteral("title"), QStringLiteral("Renamed")}}, o.success(), o.failure()); },
         "PUT", "/item_mails/1", {}, QJsonObject{{QStringLiteral("title"), QStringLiteral("Renamed")}}},
        {"addresses", [](KVTRestClient &c, Outcome &o) { c.addressesWithSuccess(o.success(), o.failure()); }, "GET", "/addresses", {}, {}},
        {"address groups", [](KVTRestClient &c, Outcome &o) { c.addressGroupsWithSuccess(o.success(), o.failure()); }, "GET", "/address_groups", {}, {}},
        {"tags", [](KVTRestClient &c, Outcome &o) {
             c.patchTagsWithItemID(QStringLiteral("202"), false, QJsonObject{{QStringLiteral("tags"), QJsonArray{QStringLiteral("draft")}}}, o.success(), o.failure()); },
         "PATCH", "/files/202/tags", {}, QJsonObject{{QStringLiteral("tags"), QJsonArray{QStringLiteral("draft")}}}},
        {"new property value, folder flag ignored", [](KVTRestClient &c, Outcome &o) {
             // The flag is true on purpose. Unlike the comment calls, which turn it into
             // "/folders/", this call is expected to stay under "/files/".
             c.postPropertyValuesWithItemID(QStringLiteral("202"), true,
                                            QJsonObject{{QStringLiteral("text_value"), QStringLiteral("Icons")}, {QStringLiteral("property_id"), 4},
                                                        {QStringLiteral("name"), QStringLiteral("Summary")}},
                                            o.success(), o.failure()); },
         "POST", "/files/202/property_values", {},
         QJsonObject{{QStringLiteral("text_value"), QStringLiteral("Icons")}, {QStringLiteral("property_id"), 4}, {QStringLiteral("name"), QStringLiteral("Summary")}}},
        {"change property value", [](KVTRestClient &c, Outcome &o) {
             // The identifier appears twice and in two types: as the string "1" in the path and as
             // the number 1 in the body, which is passed on as given.
             c.putPropertyValuesWithID(QStringLiteral("1"), QJsonObject{{QStringLiteral("string_value"), QStringLiteral("Other Corp")}, {QStringLiteral("id"), 1},
                                                                        {QStringLiteral("name"), QStringLiteral("Client")}},
                                       o.success(), o.failure()); },
         "PUT", "/property_values/1", {},
         QJsonObject{{QStringLiteral("string_value"), QStringLiteral("Other Corp")}, {QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Client")}}},
        {"delete property value", [](KVTRestClient &c, Outcome &o) { c.deletePropertyValuesWithID(QStringLiteral("2"), o.done(), o.failure()); },
         "DELETE", "/property_values/2", {}, {}},

        // Images.
        {"group icon", [](KVTRestClient &c, Outcome &o) {
             // The option "s" goes out under the name "size", its number 32 as text, and the
             // client adds a pixel ratio of 1. The avatar in the next row keeps the name "s" and
             // has its own defaults, 64 and 2.
             c.groupIconWithID(QStringLiteral("10"), QJsonObject{{QStringLiteral("s"), 32}}, o.data(), o.failure()); },
         "GET", "/groups/10/icon", {{QStringLiteral("size"), QStringLiteral("32")}, {QStringLiteral("pixel_ratio"), QStringLiteral("1")}}, {}},
        {"avatar", [](KVTRestClient &c, Outcome &o) { c.avatarImageWithLogin(QStringLiteral("hanako"), o.data(), o.failure()); },
         "GET", "/api/avatar/hanako", {{QStringLiteral("s"), QStringLiteral("64")}, {QStringLiteral("pixel_ratio"), QStringLiteral("2")}}, {}},
        {"thumbnail with defaults", [](KVTRestClient &c, Outcome &o) { c.fileThumbnailWithItemID(QStringLiteral("202"), std::nullopt, o.data(), o.failure()); },
         "GET", "/files/202/thumbnail.jpg",
         {{QStringLiteral("max_width"), QStringLiteral("128")}, {QStringLiteral("max_height"), QStringLiteral("128")},
          {QStringLiteral("pixel_ratio"), QStringLiteral("1")}, {QStringLiteral("style"), QStringLiteral("normal")}}, {}},

        // Multipart upload.
        {"start upload", [this](KVTRestClient &c, Outcome &o) {
             // This callback takes a key instead of a JSON value, so none of the ready-made ones
             // of Outcome fits. It has to count the success itself or runTable() would wait in
             // vain.
             c.initializeMultipartUploadWithParentID(QStringLiteral("0"), [this, &o](const std::optional<QString> &key) {
                 m_s3Key = key.value_or(QString());
                 ++o.successes;
             }, o.failure()); },
         "POST", "/files/s3/multipartupload", {}, QJsonObject{{QStringLiteral("parent_id"), QStringLiteral("0")}}},

        // Items, folders, search, events and streaming.
        {"file", [](KVTRestClient &c, Outcome &o) { c.itemWithID(QStringLiteral("202"), false, {}, {}, o.success(), o.failure()); },
         "GET", "/files/202", {}, {}},
        {"folder with a field", [](KVTRestClient &c, Outcome &o) {
             // The plain item call sends the fields alone. The call with IsFolder in its name, in
             // the next row, adds "api_version" with the value 2.
             c.itemWithID(QStringLiteral("201"), true, {QStringLiteral("comment")}, {}, o.success(), o.failure()); },
         "GET", "/folders/201", {{QStringLiteral("fields"), QStringLiteral("comment")}}, {}},
        {"folder, version 2, fields", [](KVTRestClient &c, Outcome &o) {
             c.itemWithIDIsFolder(QStringLiteral("201"), true, {QStringLiteral("path_collection"), QStringLiteral("volumes")}, {}, o.success(), o.failure()); },
         "GET", "/folders/201", {{QStringLiteral("fields"), QStringLiteral("path_collection,volumes")}, {QStringLiteral("api_version"), QStringLiteral("2")}}, {}},
        {"file, version 2", [](KVTRestClient &c, Outcome &o) { c.itemWithIDIsFolder(QStringLiteral("202"), false, {}, {}, o.success(), o.failure()); },
         "GET", "/files/202", {{QStringLiteral("api_version"), QStringLiteral("2")}}, {}},
        {"file by path identifier", [notesID](KVTRestClient &c, Outcome &o) { c.itemWithID(notesID, false, {}, {}, o.success(), o.failure()); },
         "GET", QStringLiteral("/files/") + notesID, {}, {}},
        {"Japanese path in another's project", [guideID](KVTRestClient &c, Outcome &o) { c.itemWithID(guideID, false, {}, {}, o.success(), o.failure()); },
         "GET", QStringLiteral("/files/") + guideID, {}, {}},
        {"token", [](KVTRestClient &c, Outcome &o) {
             // Counts a success only if the token holds a URL. Without one neither counter moves
             // and the wait in runTable() fails the row.
             c.itemTokenWithID(QStringLiteral("202"), [&o](const KVTItemToken &token) { o.successes += token.url() ? 1 : 0; }, o.failure()); },
         "GET", "/files/202/token", {}, {}},
        {"projects node", [](KVTRestClient &c, Outcome &o) { c.folderNodesWithID(QStringLiteral("02"), o.success(), o.failure()); },
         "GET", "/folders/02/nodes", {}, {}},
        {"search with delimiters", [](KVTRestClient &c, Outcome &o) { c.searchItemsWithTerm(QStringLiteral("a+b & c?#"), o.success(), o.failure()); },
         "GET", "/folders/0/search", {{QStringLiteral("q"), QStringLiteral("a+b & c?#")}, {QStringLiteral("api_version"), QStringLiteral("2")}}, {}},
        {"events", [](KVTRestClient &c, Outcome &o) { c.eventsWithSuccess(o.success(), o.failure()); },
         "GET", "/events", {{QStringLiteral("api_version"), QStringLiteral("2")}, {QStringLiteral("category"), QStringLiteral("major")}, {QStringLiteral("limit"), QStringLiteral("20")}}, {}},
        {"streaming status", [](KVTRestClient &c, Outcome &o) {
             // The format becomes part of the last path segment, so "m3u8" gives
             // "convert_status.m3u8.json", and the query stays empty.
             c.streamingContentConvertStatusWithItemID(QStringLiteral("203"), QStringLiteral("m3u8"), o.success(), o.failure()); },
         "GET", "/files/203/convert_status.m3u8.json", {}, {}},
        {"large-file download path", [](KVTRestClient &c, Outcome &o) {
             // The number 10.0 is expected in neither path, query nor body. The service sees just
             // the item and the user.
             c.resolveVortaDownloadPathWithItemID(QStringLiteral("202"), QStringLiteral("demo-vorta"), 10.0, o.success(), o.failure()); },
         "GET", "/vorta/download_path/202", {{QStringLiteral("user"), QStringLiteral("demo-vorta")}}, {}},
    };
    runTable(rows);
}

// The storage key is only known at run time, so these rows stand apart.
TEST_F(EndpointTest, MultipartCallsCarryTheStorageKey)
{
    // Begins an upload and returns its key, or an empty string if none came. It uses EXPECT
    // because the ASSERT macros return without a value, which a lambda returning a string does not
    // allow; the caller checks for the empty string instead.
    const auto start = [this] {
        Outcome outcome;
        std::optional<QString> key;
        m_client.initializeMultipartUploadWithParentID(QStringLiteral("0"), [&](const std::optional<QString> &k) { key = k; ++outcome.successes; },
                                                       outcome.failure());
        EXPECT_TRUE(finished(outcome));
        return key.value_or(QString());
    };
    const QString key = start();
    ASSERT_FALSE(key.isEmpty());

    Outcome url;
    std::optional<QUrl> presigned;
    // The part number is passed as the integer 1 and arrives in the query as the text "1".
    m_client.uploadURLWithParentID(QStringLiteral("0"), key, 1, [&](const std::optional<QUrl> &u) { presigned = u; ++url.successes; }, url.failure());
    ASSERT_TRUE(finished(url));
    // The log still holds the start of the upload, so the request is looked up by method and path.
    auto request = m_service.log().last("GET", "/files/s3/multipartupload/url");
    ASSERT_TRUE(request);
    // The parentheses keep the macro from taking the commas inside the braces as separators of its
    // own arguments.
    EXPECT_EQ(queryOf(*request), (Query{{QStringLiteral("parent_id"), QStringLiteral("0")}, {QStringLiteral("s3key"), key},
                                        {QStringLiteral("part_number"), QStringLiteral("1")}}));
    ASSERT_TRUE(presigned);
    // The part itself is to be sent to the storage address of the web host, not through the API.
    EXPECT_TRUE(presigned->toString().startsWith(m_service.webBaseUrl() + QStringLiteral("/storage/")));

    Outcome aborted;
    // Aborting names the upload in the query, whereas completing it, below, does so in the JSON
    // body.
    m_client.abortMultipartUploadWithParentID(QStringLiteral("0"), key, aborted.done(), aborted.failure());
    ASSERT_TRUE(finished(aborted));
    EXPECT_EQ(aborted.successes, 1) << qPrintable(aborted.errorText());
    request = m_service.log().last("DELETE", "/files/s3/multipartupload");
    ASSERT_TRUE(request);
    EXPECT_EQ(queryOf(*request), (Query{{QStringLiteral("parent_id"), QStringLiteral("0")}, {QStringLiteral("s3key"), key}}));

    // Completing without parts sends an empty list of ETags, which the storage refuses (an
    // empty file is one empty part).
    const QString second = start();
    // Works on a second upload, as the first key was aborted above.
    Outcome completed;
    m_client.terminateMultipartUploadWithParentID(QStringLiteral("0"), second, {}, QStringLiteral("empty.txt"), completed.done(), completed.failure());
    ASSERT_TRUE(finished(completed));
    EXPECT_EQ(completed.failures, 1);
    // The refusal comes from the service, so the request was logged all the same and its body can
    // be checked.
    request = m_service.log().last("PUT", "/files/s3/multipartupload");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->json(), (QJsonObject{{QStringLiteral("parent_id"), QStringLiteral("0")}, {QStringLiteral("s3key"), second},
                                            {QStringLiteral("etags"), QJsonArray()}, {QStringLiteral("name"), QStringLiteral("empty.txt")}}));
}

TEST_F(EndpointTest, ValuesThatWouldChangeThePathArePercentEncodedOrRefused)
{
    // "/" and "?" travel inside the one segment; the service finds no such file.
    Outcome encoded;
    // The slash becomes %2F and the question mark %3F. The two dots stay as they are, because
    // inside a longer segment they do not mean the parent folder.
    m_client.itemWithID(QStringLiteral("a/b?c..d"), false, {}, {}, encoded.success(), encoded.failure());
    ASSERT_TRUE(finished(encoded));
    EXPECT_EQ(encoded.failures, 1);
    const auto request = m_service.log().entries().back();
    // Compares the raw target. The decoded path would show a plain slash and could not tell one
    // segment from two.
    EXPECT_EQ(request.target, QByteArray("/files/a%2Fb%3Fc..d"));

    Outcome avatar;
    m_client.avatarImageWithLogin(QStringLiteral("x/../../oauth/token"), avatar.data(), avatar.failure());
    ASSERT_TRUE(finished(avatar));
    // With the slashes encoded, the ".." parts are plain text inside one segment and cannot climb
    // to another route. The question mark at the end starts the query that the avatar call adds
    // itself.
    EXPECT_TRUE(m_service.log().entries().back().target.startsWith("/api/avatar/x%2F..%2F..%2Foauth%2Ftoken?"));

    // ".", ".." and the empty value are refused before anything is sent.
    const int sent = m_service.log().size();
    for (const QString &value : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        // One object collects the results of three calls, for an item, a comment and an icon, so
        // that each way of building a path is tried with the same value.
        Outcome refused;
        m_client.itemWithID(value, true, {}, {}, refused.success(), refused.failure());
        m_client.deleteCommentWithCommentID(value, refused.done(), refused.failure());
        m_client.groupIconWithID(value, std::nullopt, refused.data(), refused.failure());
        // Read without waiting: the refusals have been reported by the time the calls return.
        EXPECT_EQ(refused.failures, 3);
        EXPECT_EQ(refused.successes, 0);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code(), Error::BadUrl);
    }
    Outcome missingTerm;
    m_client.searchItemsWithTerm(QString(), missingTerm.success(), missingTerm.failure());
    EXPECT_EQ(missingTerm.failures, 1);
    ferrow::test::spinFor(std::chrono::milliseconds(50)); // a grace period: a request that must not go has no sign
    // Compared with the count taken before the loop, so neither the refused identifiers nor the
    // empty search term may have caused a request.
    EXPECT_EQ(m_service.log().size(), sent);
}

TEST_F(EndpointTest, AnswersAreReadAsTheOperationsSay)
{
    // A start without "s3key" and a part URL that is no URL succeed with nothing.
    m_service.faults().add(Fault::on("POST", "/files/s3/multipartupload").respondWithJson(200, QJsonObject{}).times(1));
    // The outer optional tells whether the callback ran, the inner one whether it was given a key.
    // A single optional could not tell "called with nothing" from "not called".
    std::optional<std::optional<QString>> key;
    Outcome start;
    m_client.initializeMultipartUploadWithParentID(QStringLiteral("0"), [&](const std::optional<QString> &k) { key = k; ++start.successes; }, start.failure());
    ASSERT_TRUE(finished(start));
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->has_value());

    m_service.faults().add(Fault::on("GET", "/files/s3/multipartupload/url")
                               .respondWithJson(200, QJsonObject{{QStringLiteral("url"), QStringLiteral("no url at all")}}).times(1));
    std::optional<std::optional<QUrl>> url;
    Outcome presign;
    // The key "k" belongs to no upload. That does not matter, since the answer is the one prepared
    // above.
    m_client.uploadURLWithParentID(QStringLiteral("0"), QStringLiteral("k"), 1, [&](const std::optional<QUrl> &u) { url = u; ++presign.successes; }, presign.failure());
    ASSERT_TRUE(finished(presign));
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->has_value());

    // Deletions succeed without a value, whatever the body.
    m_service.faults().add(Fault::on("DELETE", "/property_values/.*").respondWith(200, "[1,2,3]").times(1));
    Outcome removed;
    // The prepared answer is a JSON array, which the callback without a value has no way to
    // receive. The call must not fail over it.
    m_client.deletePropertyValuesWithID(QStringLiteral("99"), removed.done(), removed.failure());
    ASSERT_TRUE(finished(removed));
    EXPECT_EQ(removed.successes, 1);

    // The obfuscated index that is no Base64 fails as an invalid format.
    m_service.faults().add(Fault::on("GET", "/users/obfuscated_index").respondWith(200, "{not base64}", "text/plain").times(1));
    Outcome users;
    m_client.usersWithSuccess(users.success(), users.failure());
    ASSERT_TRUE(finished(users));
    ASSERT_TRUE(users.error);
    // The service answered with status 200, so this 500 is the client's own code for an answer it
    // could not decode.
    EXPECT_EQ(users.error->code(), 500);
    EXPECT_EQ(users.error->localizedDescription(), QStringLiteral("Invalid response format"));

    // The decoded index holds the enterprise's users.
    Outcome decoded;
    // The fault was set for one use and is spent, so the same call now gets the service's real
    // index.
    m_client.usersWithSuccess(decoded.success(), decoded.failure());
    ASSERT_TRUE(finished(decoded));
    EXPECT_EQ(decoded.body.toArray().size(), 3);
}

TEST_F(EndpointTest, ThumbnailsNeedReadySettings)
{
    // Changes a copy and sets it again, leaving host and client identifier as they were, so the
    // missing secret is the one thing that makes the settings incomplete.
    KVTRestClientSettings settings = *m_client.settings();
    settings.setClientSecret(QString());
    m_client.setSettings(settings);
    Outcome thumbnail;
    m_client.fileThumbnailWithItemID(QStringLiteral("202"), std::nullopt, thumbnail.data(), thumbnail.failure());
    EXPECT_EQ(thumbnail.failures, 1);
    EXPECT_EQ(thumbnail.error, KVTRestClientSettings::requestParametersNotReadyError());
    // An absolute zero, not a difference: it relies on the fixture's sign-in leaving no entry in
    // the log.
    EXPECT_EQ(m_service.log().size(), 0);
}

TEST_F(EndpointTest, StreamingURLCarriesTheToken)
{
    // The URL is returned directly, without a callback or a request, from the settings and the
    // credential the client holds at that moment.
    const auto url = m_client.streamingContentURLWithItemID(QStringLiteral("203"), QStringLiteral("m3u8"));
    ASSERT_TRUE(url);
    const QString token = *m_client.credential()->accessToken();
    // The format again ends up in the path, as "convert.m3u8", and the token is a query parameter,
    // followed by "preview=1".
    EXPECT_EQ(url->toString(), m_service.apiBaseUrl() + QStringLiteral("/files/203/convert.m3u8?access_token=") + token
                                   + QStringLiteral("&preview=1"));

    // The service plays it without any header.
    auto http = std::make_unique<QNetworkAccessManager>();
    // A separate network manager that knows nothing of the client's credential, so the token in
    // the URL is all the service has to go by.
    QNetworkReply *reply = http->get(QNetworkRequest(*url));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(reply->readAll().startsWith("#EXTM3U"));
    reply->deleteLater();

    m_client.setCredential(std::nullopt);
    const auto anonymous = m_client.streamingContentURLWithItemID(QStringLiteral("203"), QStringLiteral("m3u8"));
    ASSERT_TRUE(anonymous);
    // Without a credential the URL is still made, with the text "(null)" where the token would be.
    // Callers therefore cannot take a returned URL as a sign that someone is signed in.
    EXPECT_TRUE(anonymous->query(QUrl::FullyDecoded).contains(QStringLiteral("access_token=(null)")));
}

TEST_F(EndpointTest, PathIdentifiers)
{
    // The root folder is a special case with the fixed identifier "0". Asked for as a file, the
    // same path is encoded like any other, which the decoding below confirms.
    EXPECT_EQ(KVTRestClient::folderIDForPath(QStringLiteral("/")), QStringLiteral("0"));
    EXPECT_EQ(KVTSDKFolderIdentifierForPath(QStringLiteral("/")), QStringLiteral("0"));
    const QString root = KVTRestClient::fileIDForPath(QStringLiteral("/"));
    EXPECT_EQ(kvt::SafeBase64::decodeWithString(root), QStringLiteral("/"));
    // Away from the root, the file and folder forms give the same identifier for this path,
    // through the free function as well as the member.
    EXPECT_EQ(KVTSDKFileIdentifierForPath(QStringLiteral("/Photos")), KVTRestClient::folderIDForPath(QStringLiteral("/Photos")));
    // Too long for an identifier: none is made, and a request with it is refused.
    const QString tooLong = KVTRestClient::fileIDForPath(QString(5000, QLatin1Char('a')));
    EXPECT_TRUE(tooLong.isEmpty());
    Outcome refused;
    // The empty identifier meets the same refusal as the empty value in the path test, so an
    // overlong path ends in a failure instead of a request for something else.
    m_client.itemWithID(tooLong, false, {}, {}, refused.success(), refused.failure());
    EXPECT_EQ(refused.failures, 1);

    // The service finds the folder the identifier names.
    Outcome photos;
    m_client.itemWithID(KVTRestClient::folderIDForPath(QStringLiteral("/Photos")), true, {}, {}, photos.success(), photos.failure());
    ASSERT_TRUE(finished(photos));
    // The answer carries the service's own number for the folder, not the identifier built from
    // the path, so a caller must not expect to get back the one it sent.
    EXPECT_EQ(photos.body.toObject().value(QStringLiteral("id")).toString(), QStringLiteral("102"));
}

TEST_F(EndpointTest, DeviceRegistrationThenAuthorisationURL)
{
    // Only an enterprise that restricts devices has devices to authorize; this one permits a
    // registration at once.
    m_service.setDeviceRestriction(true);
    ferrow::dev::DeviceEndpoints::setApprovalRequired(m_service.state(), false);

    Outcome registered;
    m_client.postUserDeviceWithParameter(KVTUserDeviceRequestParameter(QStringLiteral("model"), QStringLiteral("UUID-1"), QStringLiteral("Debian"),
                                                                       QStringLiteral("1.0"), QStringLiteral("desk")),
                                         registered.success(), registered.failure());
    ASSERT_TRUE(finished(registered));
    const QJsonObject device = registered.body.toObject();
    ASSERT_FALSE(device.value(QStringLiteral("digest")).toString().isEmpty());
    // Uses the digest and identifier from the service's answer, and comes before the URL is asked
    // for, so that the request can say which device it is about.
    m_client.setDeviceSecretWithDigest(device.value(QStringLiteral("digest")).toString(), device.value(QStringLiteral("uuid")).toString());

    Outcome url;
    m_client.deviceAuthenticationURLWithSuccess(url.success(), url.failure());
    ASSERT_TRUE(finished(url));
    EXPECT_TRUE(url.body.toObject().value(QStringLiteral("url")).toString().startsWith(m_service.webBaseUrl())) << qPrintable(url.errorText());
    // Looked up by path, since the log also holds the registration.
    const auto request = m_service.log().last("GET", "/users/devices/auth_url");
    ASSERT_TRUE(request);
    // The value given at registration has come back in the answer, gone into the client and out
    // again as a header.
    EXPECT_EQ(request->header("X-DEVICE-UUID"), "UUID-1");
}

} // namespace
