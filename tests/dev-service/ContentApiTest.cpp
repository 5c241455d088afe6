/*
 * Drives the development service through real requests on the loopback address, each test with a
 * service of its own. Signed-in calls go through ServiceUser, which adds the bearer header; the
 * storage and download addresses that the service hands out are called without one. An upload has
 * a fixed order: start it to get a key, ask for a URL for each part, put the bytes with their MD5,
 * then complete it with the ETags received. The tests read back hashes, contents, listings, events
 * or the request log to see what the service made of the calls.
 */
#include "DevService.h"
#include "DownloadEndpoints.h"
#include "ScopedDevService.h"
#include "TestSupport.h"

#include "SafeBase64.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using ferrow::dev::ScopedDevService;

namespace {

// An answer copied out of the HTTP client's result. A request that got no answer keeps status 0,
// so comparing it with an expected status fails in the ordinary way.
struct Reply
{
    int status = 0;
    QByteArray body;
    httplib::Headers headers;
    // A body that is not a JSON object gives an empty object. Looking up a value in a refusal
    // therefore yields an empty string, and the test fails at its own expectation.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
};

// Talks to the service as one signed-in user, over 127.0.0.1.
class ServiceUser
{
public:
    // `asApp`: as one of the suite's programs (the client header), else as the web client.
    ServiceUser(ScopedDevService &service, const QString &login, bool asApp = false)
        : m_client(service.ipv4BaseUrl().toStdString())
    {
        // In seconds: a service that stops answering fails the request instead of hanging the
        // suite.
        m_client.set_read_timeout(10);
        // These headers go with every get, send and del of this user; raw, being static, has no
        // access to them.
        m_headers = {{"Authorization", service.bearerHeader(login).toStdString()}};
        if (asApp)
            m_headers.insert({"X-KVT-Client", "osx"});
    }

    Reply get(const QString &path, httplib::Headers extra = {})
    {
        // Headers is a multimap, so this adds the user's headers to those given and replaces none
        // of them.
        extra.insert(m_headers.begin(), m_headers.end());
        return reply(m_client.Get(path.toStdString().c_str(), extra));
    }
    // POST and PATCH are recognized by name; whatever else is given goes out as PUT. The body is
    // always a JSON object, if need be an empty one.
    Reply send(const char *method, const QString &path, const QJsonObject &body)
    {
        const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        const std::string target = path.toStdString();
        if (qstrcmp(method, "POST") == 0)
            return reply(m_client.Post(target.c_str(), m_headers, text, "application/json"));
        if (qstrcmp(method, "PATCH") == 0)
            return reply(m_client.Patch(target.c_str(), m_headers, text, "application/json"));
        return reply(m_client.Put(target.c_str(), m_headers, text, "application/json"));
    }
    Reply del(const QString &path) { return reply(m_client.Delete(path.toStdString().c_str(), m_headers)); }
    // A request to another address of the service, with no bearer (storage and downloads).
    static Reply raw(const QUrl &url, const char *method, const QByteArray &body = {}, const httplib::Headers &headers = {})
    {
        // The client is built from scheme, host and port alone. Path and query follow in the
        // request line, fully encoded, so that escaped characters in a signed address arrive as
        // they were handed out.
        httplib::Client client(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString());
        const std::string target = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
        // Anything but PUT is sent as GET, and then the body argument is not used.
        if (qstrcmp(method, "PUT") == 0)
            return reply(client.Put(target.c_str(), headers, body.toStdString(), "application/octet-stream"));
        return reply(client.Get(target.c_str(), headers));
    }

private:
    // The result is false when the exchange itself failed, and must be tested before it is
    // dereferenced. The defaults of Reply then stand for "no answer".
    static Reply reply(const httplib::Result &result)
    {
        Reply r;
        if (result) {
            r.status = result->status;
            r.body = QByteArray::fromStdString(result->body);
            r.headers = result->headers;
        }
        return r;
    }

    httplib::Client m_client;
    httplib::Headers m_headers;
};

// Turns a path into the identifier that can stand in a request where a number could: the same file
// answers to /files/202 and to its encoded path.
QString id(const QString &path)
{
    return *kvt::SafeBase64::encodeWithString(path);
}

// Content-MD5 carries the digest's bytes in Base64. The ETags compared in the tests hold the same
// digest in hex, so the two strings are not interchangeable.
QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
}

} // namespace

TEST(ContentApiTest, FindsItemsByTheIdentifiersOfTheClients)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    ServiceUser hanako(service, QStringLiteral("hanako"));

    // The owner writes the project without its prefix, a member with a dot and the full name.
    EXPECT_EQ(demo.get(QStringLiteral("/files/") + id(QStringLiteral("/Design Review/Meetings/notes-week14.md"))).json()
                  .value(QStringLiteral("id")).toString(), QStringLiteral("202"));
    EXPECT_EQ(hanako.get(QStringLiteral("/files/") + id(QStringLiteral("/.demo_Design Review/Meetings/notes-week14.md"))).json()
                  .value(QStringLiteral("id")).toString(), QStringLiteral("202"));
    // Home paths, and a Japanese name sent decomposed.
    EXPECT_EQ(demo.get(QStringLiteral("/folders/") + id(QStringLiteral("/Photos"))).json().value(QStringLiteral("id")).toString(),
              QStringLiteral("102"));
    // Form D splits "ガ" into "カ" and a combining sound mark, so the encoded path differs from that
    // of the composed spelling. The file must be found all the same.
    const QString decomposed = QString::fromUtf8("/.taro_社内資料/ガイド.txt").normalized(QString::NormalizationForm_D);
    EXPECT_EQ(demo.get(QStringLiteral("/files/") + id(decomposed)).json().value(QStringLiteral("id")).toString(), QStringLiteral("403"));

    // Another user's home is not found, damaged identifiers neither.
    EXPECT_EQ(hanako.get(QStringLiteral("/files/101")).status, 404);
    // Without its first three letters the identifier no longer stands for the path; it has to end
    // as "not found" and not as a server error.
    EXPECT_EQ(demo.get(QStringLiteral("/files/") + id(QStringLiteral("/Photos")).mid(3)).status, 404);

    // The path collection writes the project's root as its member sees it.
    const QJsonArray path = hanako.get(QStringLiteral("/files/202")).json().value(QStringLiteral("path_collection")).toObject()
                                .value(QStringLiteral("entries")).toArray();
    // The entries run from the root downwards. The project's name has the owner's prefix here
    // because hanako is a member; in the path demo used for the same file it could be left out.
    ASSERT_EQ(path.size(), 4);
    EXPECT_EQ(path.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("/"));
    EXPECT_EQ(path.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral(".demo_Design Review"));
}

TEST(ContentApiTest, StorageChecksContentMD5AndAnswersAQuotedETag)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    // Folder "0" is the home folder of whoever asks. The key returned here names the upload in
    // every later step.
    const QString s3key = demo.send("POST", QStringLiteral("/files/s3/multipartupload"), {{QStringLiteral("parent_id"), QStringLiteral("0")}})
                              .json().value(QStringLiteral("s3key")).toString();
    ASSERT_FALSE(s3key.isEmpty());
    // The key is percent-encoded because a character such as "&" or "+" in it would otherwise be
    // read as part of the query's syntax.
    const QUrl url(demo.get(QStringLiteral("/files/s3/multipartupload/url?parent_id=0&part_number=1&s3key=")
                            + QString::fromLatin1(QUrl::toPercentEncoding(s3key))).json().value(QStringLiteral("url")).toString());
    ASSERT_TRUE(url.isValid());

    const QByteArray part = "part one";
    // A digest of other bytes and a missing digest are both refused with 400. Neither attempt may
    // use up the URL, which is needed again below.
    EXPECT_EQ(ServiceUser::raw(url, "PUT", part, {{"Content-MD5", md5("other").toStdString()}}).status, 400);
    EXPECT_EQ(ServiceUser::raw(url, "PUT", part).status, 400);
    // Only the query is exchanged and the digest is right, so the 403 can come from nothing but
    // the signature.
    QUrl forged = url;
    forged.setQuery(QStringLiteral("expires=9999999999&signature=00"));
    EXPECT_EQ(ServiceUser::raw(forged, "PUT", part, {{"Content-MD5", md5(part).toStdString()}}).status, 403);

    const Reply stored = ServiceUser::raw(url, "PUT", part, {{"Content-MD5", md5(part).toStdString()}});
    ASSERT_EQ(stored.status, 200);
    const QString etag = QString::fromStdString(httplib::detail::get_header_value(stored.headers, "ETag", 0, ""));
    // The quotes are part of the ETag's value: the service sends them, and the tests pass them
    // back unchanged when completing.
    EXPECT_EQ(etag, QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(part, QCryptographicHash::Md5).toHex()) + QLatin1Char('"'));

    // Wrong ETags do not complete the upload; the right ones put the file in the folder.
    QJsonObject complete{{QStringLiteral("parent_id"), QStringLiteral("0")}, {QStringLiteral("s3key"), s3key},
                         {QStringLiteral("etags"), QJsonArray{QStringLiteral("\"x\"")}}, {QStringLiteral("name"), QStringLiteral("part.txt")}};
    EXPECT_EQ(demo.send("PUT", QStringLiteral("/files/s3/multipartupload"), complete).status, 400);
    // Replaces the wrong list under the same key. That this second attempt succeeds shows that a
    // refused completion leaves the upload open.
    complete.insert(QStringLiteral("etags"), QJsonArray{etag});
    ASSERT_EQ(demo.send("PUT", QStringLiteral("/files/s3/multipartupload"), complete).status, 200);
    const QJsonObject file = demo.get(QStringLiteral("/files/") + id(QStringLiteral("/part.txt"))).json();
    EXPECT_EQ(file.value(QStringLiteral("size")).toInteger(), part.size());
    // The file's own hash is SHA-1 in hex, unlike the MD5 used for its parts.
    EXPECT_EQ(demo.get(QStringLiteral("/files/") + id(QStringLiteral("/part.txt")) + QStringLiteral("/hash")).json().value(QStringLiteral("hash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(part, QCryptographicHash::Sha1).toHex()));
}

TEST(ContentApiTest, PermissionsFollowTheMembersRoles)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    // A viewer of taro's project may not create folders in it nor start uploads.
    const QJsonObject folder{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), QStringLiteral("New")},
                             {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("400")}}}};
    // The request is well formed and the folder exists, so 403 tells of the role alone; a bad body
    // would bring 400.
    EXPECT_EQ(demo.send("POST", QStringLiteral("/folders"), folder).status, 403);
    EXPECT_EQ(demo.send("POST", QStringLiteral("/files/s3/multipartupload"), {{QStringLiteral("parent_id"), QStringLiteral("400")}}).status, 403);
    // An editor of hanako's project may; a clash names a free name.
    QJsonObject campaign = folder;
    // QJsonObject::insert replaces the value of an existing key, so campaign keeps the api_version
    // of the first request and changes only parent and name.
    campaign.insert(QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("300")}});
    campaign.insert(QStringLiteral("name"), QStringLiteral("Campaign"));
    const Reply clash = demo.send("POST", QStringLiteral("/folders"), campaign);
    // The conflict is answered with a code and a name that could be used instead; nothing is
    // created under that proposed name.
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.json().value(QStringLiteral("code")).toString(), QStringLiteral("item_exists_error"));
    EXPECT_EQ(clash.json().value(QStringLiteral("info")).toObject().value(QStringLiteral("new_name")).toString(), QStringLiteral("Campaign (1)"));
    // The proposal keeps the name's own "%" signs.
    campaign.insert(QStringLiteral("name"), QStringLiteral("50%2"));
    // The first request creates the folder, the second meets it. If the proposal were made by
    // filling a pattern in two steps, the "%2" in the name would be taken for a placeholder; the
    // answer must be "50%2 (1)".
    ASSERT_EQ(demo.send("POST", QStringLiteral("/folders"), campaign).status, 201);
    const Reply percent = demo.send("POST", QStringLiteral("/folders"), campaign);
    EXPECT_EQ(percent.status, 409);
    EXPECT_EQ(percent.json().value(QStringLiteral("info")).toObject().value(QStringLiteral("new_name")).toString(), QStringLiteral("50%2 (1)"));
    // Two dots mean the parent in a path, so they are refused as a name with 400, before any
    // question of a clash.
    campaign.insert(QStringLiteral("name"), QStringLiteral(".."));
    EXPECT_EQ(demo.send("POST", QStringLiteral("/folders"), campaign).status, 400);
}

TEST(ContentApiTest, ServesTheAccountAndTheIndexes)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    const QJsonObject me = demo.get(QStringLiteral("/users/me")).json();
    EXPECT_EQ(me.value(QStringLiteral("cloud_home")).toString(), QStringLiteral("demo"));
    // Compared with the service's own list rather than a fixed number, so adding a project to the
    // demo data does not break the test.
    EXPECT_EQ(me.value(QStringLiteral("volumes")).toObject().value(QStringLiteral("entries")).toArray().size(),
              service.projectItemsOf().size());
    EXPECT_FALSE(me.contains(QStringLiteral("password")));

    const Reply index = demo.get(QStringLiteral("/users/obfuscated_index"));
    // The index is a JSON array wrapped in Base64. If the decoding failed the array would be
    // empty, which the count below catches before the loop could pass without looking at anyone.
    const QJsonArray users = QJsonDocument::fromJson(QByteArray::fromBase64(index.body)).array();
    EXPECT_EQ(users.size(), 3);
    for (const QJsonValue &user : users)
        EXPECT_FALSE(user.toObject().contains(QStringLiteral("password")));

    const QJsonObject enterprise = demo.get(QStringLiteral("/enterprises/current")).json();
    EXPECT_TRUE(enterprise.value(QStringLiteral("settings")).toObject().contains(QStringLiteral("item_mails")));
    // Compares the first bytes with the PNG signature, since an error page could have a body too.
    EXPECT_TRUE(demo.get(QStringLiteral("/api/avatar/demo")).body.startsWith("\x89PNG"));
    EXPECT_EQ(demo.get(QStringLiteral("/enterprises/1/groups/obfuscated_index")).status, 200);
    // Another enterprise's number is refused with 403, not reported as missing.
    EXPECT_EQ(demo.get(QStringLiteral("/enterprises/2/groups/obfuscated_index")).status, 403);
}

TEST(ContentApiTest, ThumbnailsComeOnlyFromTheDemoFolder)
{
    // A file outside the demo folder that a loaded data document names as a thumbnail.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString secret = outside.filePath(QStringLiteral("secret.txt"));
    {
        // The inner block closes the file, which writes its buffered contents to disk before the
        // service can look for it.
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a thumbnail");
    }
    // The same file as a path relative to the demo folder. It has to climb out with "..", and the
    // assertion makes sure that the second case really tests that.
    const QString escaping = QDir(ferrow::dev::DevService::demoDataDir()).relativeFilePath(secret);
    ASSERT_TRUE(escaping.startsWith(QStringLiteral("..")));

    // Two ways to name the file outside: by its absolute path, and by a relative path leading up
    // from the demo folder.
    const struct
    {
        const char *id;
        QString thumbnail;
    } cases[] = {{"9001", secret}, {"9002", escaping}};
    ScopedDevService::Options options;
    // Runs before the service starts, so the items are in its data from the first request on. The
    // cases are captured by reference and must live until the service has been constructed.
    options.beforeStart = [&cases](ferrow::dev::DevService &service) {
        QJsonArray items;
        for (const auto &c : cases) {
            // An ordinary file entry apart from its thumbnail, so that the lookup gets as far as
            // the thumbnail's path.
            items.append(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(c.id)},
                                     {QStringLiteral("type"), QStringLiteral("file")},
                                     {QStringLiteral("name"), QStringLiteral("%1.jpg").arg(QString::fromLatin1(c.id))},
                                     {QStringLiteral("parent"), QStringLiteral("100")},
                                     {QStringLiteral("uploader"), QStringLiteral("demo")},
                                     {QStringLiteral("thumbnail"), c.thumbnail}});
        }
        service.state().merge(QJsonObject{{QStringLiteral("items"), items}});
    };
    ScopedDevService service(options);
    ServiceUser demo(service, service.demoLogin());

    // The counterpart: a file whose thumbnail is served. Without it, the 404s below would also
    // pass if the endpoint refused everything.
    ASSERT_EQ(demo.get(QStringLiteral("/files/103/thumbnail.jpg")).status, 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.thumbnail.toStdString());
        const Reply reply = demo.get(QStringLiteral("/files/%1/thumbnail.jpg").arg(QString::fromLatin1(c.id)));
        // The contents are checked apart from the status, so a failure shows whether the file's
        // text was given out or only the status was wrong.
        EXPECT_NE(reply.body.toStdString(), "not a thumbnail");
        EXPECT_EQ(reply.status, 404);
    }
}

namespace {

// One multipart upload of the demo user into the home folder, sent part by part.
class StorageUpload
{
public:
    // Starts the upload at once; the key is kept for every later call. Only a reference to the
    // user is held, so the user must outlive the upload.
    explicit StorageUpload(ServiceUser &user)
        : m_user(user)
    {
        m_key = user.send("POST", QStringLiteral("/files/s3/multipartupload"), {{QStringLiteral("parent_id"), QStringLiteral("0")}})
                    .json().value(QStringLiteral("s3key")).toString();
    }

    // Asks the service for a new signed URL at each call, so a part can be sent again and a URL
    // can be fetched now for use later.
    QUrl partURL(int part)
    {
        return QUrl(m_user.get(QStringLiteral("/files/s3/multipartupload/url?parent_id=0&part_number=%1&s3key=").arg(part)
                               + QString::fromLatin1(QUrl::toPercentEncoding(m_key)))
                        .json().value(QStringLiteral("url")).toString());
    }

    // The ETag, or the status of a refusal.
    Reply put(int part, const QByteArray &bytes, httplib::Headers headers = {})
    {
        // The right digest is added to whatever headers the caller gives, so a refusal has to come
        // from those headers, the bytes or the state of the upload.
        headers.insert({"Content-MD5", md5(bytes).toStdString()});
        return ServiceUser::raw(partURL(part), "PUT", bytes, headers);
    }
    // Sends a part that must be accepted. A failure is recorded without ending the test, because
    // an ASSERT cannot be used in a function that returns a value; the ETag is then likely empty
    // and completing fails too.
    QString etag(int part, const QByteArray &bytes)
    {
        const Reply reply = put(part, bytes);
        EXPECT_EQ(reply.status, 200);
        return QString::fromStdString(httplib::detail::get_header_value(reply.headers, "ETag", 0, ""));
    }

    // The ETags must be in the order of the parts' numbers, whatever order the parts were sent in.
    Reply complete(const QStringList &etags, const QString &name)
    {
        return m_user.send("PUT", QStringLiteral("/files/s3/multipartupload"),
                           {{QStringLiteral("parent_id"), QStringLiteral("0")}, {QStringLiteral("s3key"), m_key},
                            {QStringLiteral("etags"), QJsonArray::fromStringList(etags)}, {QStringLiteral("name"), name}});
    }

    const QString &key() const { return m_key; }

private:
    ServiceUser &m_user;
    QString m_key;
};

// Each byte depends on its place and the seed: with seed 1 the bytes begin 1, 14, 27. The step of
// 13 repeats after 256 bytes, and i / 4093 shifts that run by one every 4093 bytes, so blocks that
// are swapped, lost or doubled change the contents.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 13 + i / 4093);
    return bytes;
}

} // namespace

// The feed tells an upload by the channel of the request that completed it, even when a request
// of the other channel was answered in between.
TEST(ContentApiTest, AnUploadsEventIsOfTheChannelThatCompletedIt)
{
    // Both clients are signed in as demo and differ only in the client header, so the event's
    // "access" can come from nothing else.
    ScopedDevService service;
    ServiceUser web(service, QStringLiteral("demo"));
    ServiceUser app(service, QStringLiteral("demo"), true);
    struct Case
    {
        ServiceUser *uploader;
        ServiceUser *between;
        const char *name;
        const char *access;
    };
    for (const Case &c : {Case{&web, &app, "by-the-web.txt", "web"}, Case{&app, &web, "by-the-app.txt", "app"}}) {
        SCOPED_TRACE(c.name);
        StorageUpload upload(*c.uploader);
        const QString etag = upload.etag(1, "contents");
        // A request of the other channel between sending the part and completing the upload. A
        // service that kept the channel of an earlier request would report the wrong one.
        ASSERT_EQ(c.between->get(QStringLiteral("/folders/0/children?offset=0&limit=100")).status, 200);
        ASSERT_EQ(upload.complete({etag}, QString::fromLatin1(c.name)).status, 200);

        const QJsonArray events = web.get(QStringLiteral("/events?api_version=2&category=major&limit=20&since=2000-01-01T00:00:00Z")).json()
                                      .value(QStringLiteral("entries")).toArray();
        // The feed lists the newest first, so the first "create" is the upload just completed; on
        // the second round the first round's event lies behind it. The path is checked next to
        // confirm this.
        const auto newest = std::find_if(events.begin(), events.end(), [](const QJsonValue &event) {
            return event.toObject().value(QStringLiteral("action")).toString() == QLatin1String("create");
        });
        ASSERT_NE(newest, events.end());
        EXPECT_TRUE(newest->toObject().value(QStringLiteral("target")).toObject().value(QStringLiteral("item")).toObject().value(QStringLiteral("path")).toString()
                        .endsWith(QLatin1Char('/') + QString::fromLatin1(c.name)));
        EXPECT_EQ(newest->toObject().value(QStringLiteral("access")).toString(), QString::fromLatin1(c.access));
    }
}

TEST(ContentApiTest, TheChangeFeedComesInPagesOfAtMostAHundredNewestFirst)
{
    ScopedDevService service;
    ServiceUser web(service, QStringLiteral("demo"));
    // Taken before the first rename, which keeps the events of the demo data out of the counts
    // below.
    const QString since = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // More than the hundred entries a page may hold, so that the cap shows and a second page is
    // left with 30.
    constexpr int Renames = 130;
    for (int n = 0; n < Renames; ++n)
        ASSERT_EQ(web.send("PATCH", QStringLiteral("/files/202"), {{QStringLiteral("name"), QStringLiteral("name-%1.md").arg(n)}}).status, 200);
    // The renames' names, in the order a page lists them.
    const auto page = [&](const QString &query) {
        // Reads one page and checks on the way that total_count gives all the renames since the
        // start, however few of them the page lists.
        const Reply reply = web.get(QStringLiteral("/events?since=%1%2").arg(since, query));
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        EXPECT_EQ(reply.json().value(QStringLiteral("total_count")).toInteger(), Renames);
        QStringList names;
        for (const QJsonValue &event : reply.json().value(QStringLiteral("entries")).toArray())
            names << event[QStringLiteral("target")][QStringLiteral("item")][QStringLiteral("path")].toString().section(QLatin1Char('/'), -1);
        return names;
    };
    // The names counting down from a number: renamed(129, 3) gives name-129.md, name-128.md and
    // name-127.md.
    const auto renamed = [](int from, int count) {
        QStringList names;
        for (int n = from; n > from - count; --n)
            names << QStringLiteral("name-%1.md").arg(n);
        return names;
    };
    // The last rename is name-129.md. Skipping 100 leaves 30, from name-29.md to name-0.md;
    // skipping 125 and taking two gives name-4.md and name-3.md. A limit of 1000 is cut to 100,
    // and an offset past the end gives an empty page, not an error.
    const struct
    {
        const char *query;
        QStringList names;
    } cases[] = {
        {"", renamed(Renames - 1, 100)},
        {"&limit=1000", renamed(Renames - 1, 100)},
        {"&limit=3", renamed(Renames - 1, 3)},
        {"&offset=100&limit=100", renamed(Renames - 101, 30)},
        {"&offset=125&limit=2", renamed(Renames - 126, 2)},
        {"&offset=500", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(page(QString::fromLatin1(c.query)), c.names);
    }
    // A negative offset and one that is no number are refused, where an offset that is only too
    // large was answered.
    for (const char *offset : {"-1", "x"})
        EXPECT_EQ(web.get(QStringLiteral("/events?since=%1&offset=%2").arg(since, QLatin1String(offset))).status, 400) << offset;
}

TEST(ContentApiTest, EachUserReadsTheChangeFeedOfWhatTheyMaySeeInAnySlice)
{
    ScopedDevService service;
    const QString since = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    ServiceUser demo(service, QStringLiteral("demo"));
    ServiceUser hanako(service, QStringLiteral("hanako"));
    ServiceUser taro(service, QStringLiteral("taro"));
    // Folders made in turn in a home folder each (seen by its owner alone), in hanako's project
    // "300" (hanako and demo) and in taro's "400" (all three).
    struct Place
    {
        ServiceUser *maker;
        const char *parent;
        const char *name;
        // The logins whose feed must list the folder; anyone else must neither see it nor have it
        // counted in the total.
        QStringList seenBy;
    };
    const Place places[] = {
        {&demo, "0", "demo-home", {QStringLiteral("demo")}},
        {&hanako, "300", "marketing", {QStringLiteral("hanako"), QStringLiteral("demo")}},
        {&taro, "400", "internal", {QStringLiteral("taro"), QStringLiteral("demo"), QStringLiteral("hanako")}},
        {&hanako, "0", "hanako-home", {QStringLiteral("hanako")}},
    };
    QMap<QString, QStringList> expected; // by login, newest first
    // Going round the places mixes visible and hidden events. Of the 24 folders demo and hanako
    // see 18 each and taro 6, so an offset that also counted hidden events would give wrong
    // slices.
    for (int round = 0; round < 6; ++round) {
        for (const Place &place : places) {
            const QString name = QStringLiteral("%1-%2").arg(QLatin1String(place.name)).arg(round);
            ASSERT_EQ(place.maker->send("POST", QStringLiteral("/folders"),
                                        {{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), name},
                                         {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QLatin1String(place.parent)}}}})
                          .status,
                      201);
            // Put in front, since the feed lists the newest first.
            for (const QString &login : place.seenBy)
                expected[login].prepend(name);
        }
    }
    struct Answer
    {
        qint64 total = -1;
        QStringList names;
        QStringList times;
    };
    // Reads one answer of the feed as its total, the last part of each item's path and each
    // event's time; the times serve later as starting points.
    const auto read = [](ServiceUser &user, const QString &from, const QString &query) {
        // The time's ":" becomes "%3A", which a second call of arg would take for a place marker.
        // Giving both values in one call fills both places at once.
        const Reply reply = user.get(QStringLiteral("/events?since=%1%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(from)), query));
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        Answer answer{reply.json().value(QStringLiteral("total_count")).toInteger(), {}, {}};
        for (const QJsonValue &event : reply.json().value(QStringLiteral("entries")).toArray()) {
            answer.names << event[QStringLiteral("target")][QStringLiteral("item")][QStringLiteral("path")].toString().section(QLatin1Char('/'), -1);
            answer.times << event[QStringLiteral("performed_at")].toString();
        }
        return answer;
    };
    const struct
    {
        ServiceUser *user;
        const char *login;
    } readers[] = {{&demo, "demo"}, {&hanako, "hanako"}, {&taro, "taro"}};
    for (const auto &reader : readers) {
        SCOPED_TRACE(reader.login);
        const QStringList all = expected.value(QLatin1String(reader.login));
        const Answer whole = read(*reader.user, since, {});
        // Asserted, because every expectation below is cut out of this list.
        ASSERT_EQ(whole.names, all);
        ASSERT_EQ(whole.total, all.size());
        // Any slice is the same part of the whole; so is the feed from any of its events on.
        const struct
        {
            qsizetype offset;
            // Slices at the start, inside, across the end, at the last event and beyond it. For
            // taro's six events the third from last starts at 4 and, despite its limit of 100,
            // yields two.
            qsizetype limit;
        } slices[] = {{0, 1}, {0, 4}, {3, 5}, {all.size() - 2, 100}, {all.size() - 1, 1}, {all.size(), 10}, {all.size() + 7, 10}};
        for (const auto &slice : slices) {
            SCOPED_TRACE(QStringLiteral("offset %1, limit %2").arg(slice.offset).arg(slice.limit).toStdString());
            const Answer part = read(*reader.user, since, QStringLiteral("&offset=%1&limit=%2").arg(slice.offset).arg(slice.limit));
            EXPECT_EQ(part.total, all.size());
            // The start is capped at the list's length, so a slice beyond the end is expected to
            // be empty while the total stays the same.
            EXPECT_EQ(part.names, all.mid(std::min(slice.offset, all.size()), slice.limit));
        }
        // Starting from an event's own time includes that event. With cut 3 the events 0 to 3
        // count, a total of 4, and offset 1 with limit 3 gives events 1 to 3; with cut 0 only one
        // event is left and offset 1 gives none.
        for (const qsizetype cut : {qsizetype(0), all.size() / 2, all.size() - 1}) {
            SCOPED_TRACE(QStringLiteral("from the event %1 on").arg(cut).toStdString());
            const Answer later = read(*reader.user, whole.times.at(cut), QStringLiteral("&offset=1&limit=3"));
            EXPECT_EQ(later.total, cut + 1);
            EXPECT_EQ(later.names, all.mid(1, std::min<qsizetype>(3, cut)));
        }
        // With the data documents' events (older than all of these, placed where their items
        // are now): pages of three read one after another give the whole feed, in its order.
        const QString longAgo = QStringLiteral("2000-01-01T00:00:00.000Z");
        const Answer everything = read(*reader.user, longAgo, {});
        ASSERT_GT(everything.total, all.size());
        // The folders made by this test lead the longer feed in unchanged order; the older events
        // follow them.
        ASSERT_EQ(everything.names.mid(0, all.size()), all);
        QStringList paged;
        // Runs past the total so that the last page read is empty: for nine events the offsets are
        // 0, 3, 6 and 9. An event that was repeated or skipped between two pages would show in the
        // joined list.
        for (qsizetype offset = 0; offset < everything.total + 3; offset += 3) {
            const Answer part = read(*reader.user, longAgo, QStringLiteral("&offset=%1&limit=3").arg(offset));
            EXPECT_EQ(part.total, everything.total);
            paged << part.names;
        }
        EXPECT_EQ(paged, everything.names);
    }
    // The data documents' events of the items each may see: budget.csv lies in hanako's project,
    // the others in demo's, where taro too is a member.
    EXPECT_EQ(read(demo, QStringLiteral("2000-01-01T00:00:00Z"), {}).names.mid(expected.value(QStringLiteral("demo")).size()),
              (QStringList{QStringLiteral("teaser.mp4"), QStringLiteral("notes-week14.md"), QStringLiteral("notes-week14.md"), QStringLiteral("budget.csv")}));
    EXPECT_EQ(read(taro, QStringLiteral("2000-01-01T00:00:00Z"), {}).names.mid(expected.value(QStringLiteral("taro")).size()),
              (QStringList{QStringLiteral("teaser.mp4"), QStringLiteral("notes-week14.md"), QStringLiteral("notes-week14.md")}));
}

TEST(ContentApiTest, PartsInAnyOrderJoinToTheFileWithItsSha1)
{
    // Exactly 5 MiB, the least a part other than the last may have.
    constexpr qsizetype Part = 5 * 1024 * 1024;
    // The replaced part has the same length as the one that takes its place, so a mix-up shows in
    // the contents and the hash, not in the size. The last part may be short.
    const QByteArray one = pattern(Part, 1), two = pattern(Part, 2), three = pattern(1000, 3), other = pattern(Part, 9);
    struct Send
    {
        int part;
        const QByteArray *bytes;
    };
    struct Case
    {
        const char *name;
        std::vector<Send> sends; // the last bytes sent for a part are the part's
    };
    const Case cases[] = {
        {"in order.bin", {{1, &one}, {2, &two}, {3, &three}}},
        {"out of order.bin", {{3, &three}, {2, &two}, {1, &one}}},
        {"first part again.bin", {{1, &other}, {1, &one}, {2, &two}, {3, &three}}},
        {"replaced after the next.bin", {{1, &other}, {2, &two}, {1, &one}, {3, &three}}},
    };
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    const QByteArray whole = one + two + three;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StorageUpload upload(demo);
        // The map sorts by part number, so values() gives the ETags in the order that completing
        // needs, even when part 3 was sent first. A part sent again overwrites its earlier ETag.
        QMap<int, QString> etags;
        for (const Send &send : c.sends)
            etags[send.part] = upload.etag(send.part, *send.bytes);
        ASSERT_EQ(upload.complete(etags.values(), QString::fromLatin1(c.name)).status, 200);
        const QString file = id(QStringLiteral("/") + QString::fromLatin1(c.name));
        // The hash is that of the joined bytes; it does not follow from the MD5s of the parts.
        EXPECT_EQ(demo.get(QStringLiteral("/files/") + file + QStringLiteral("/hash")).json().value(QStringLiteral("hash")).toString(),
                  QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha1).toHex()));
        // The contents are fetched as a client would do it: a token request gives the address,
        // which then works without a bearer. Comparing inside EXPECT_TRUE keeps a failure from
        // printing over ten megabytes.
        const QUrl url(demo.get(QStringLiteral("/files/") + file + QStringLiteral("/token")).json().value(QStringLiteral("url")).toString());
        EXPECT_TRUE(ServiceUser::raw(url, "GET").body == whole);
    }
    // Parts are kept on disk: the log has their lengths, not their bytes.
    const auto puts = service.log().findAll(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
    // Asserted because front() needs an entry. The first put is part one of the first case, hence
    // the length of Part below.
    ASSERT_FALSE(puts.empty());
    EXPECT_TRUE(puts.front().body.isEmpty());
    EXPECT_EQ(puts.front().bodySize, quint64(Part));
}

TEST(ContentApiTest, StorageRefusesWhatTheRealStorageRefuses)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    StorageUpload upload(demo);
    const QByteArray small = "small part";
    // A presigned request carries no other authorization.
    EXPECT_EQ(upload.put(1, small, {{"Authorization", "Bearer x"}}).status, 400);
    // Every part but the last has at least 5 MiB.
    const QString first = upload.etag(1, small);
    const QString second = upload.etag(2, small);
    EXPECT_EQ(upload.complete({first, second}, QStringLiteral("small.bin")).status, 400);
    // Leaving the second part out is refused as well, although the first would then be the last
    // one named.
    EXPECT_EQ(upload.complete({first}, QStringLiteral("small.bin")).status, 400);
    // An aborted upload takes no more parts.
    const QUrl third = upload.partURL(3);
    // The URL for part 3 was fetched before the abort and its signature is right, so the 404 comes
    // from the upload being gone.
    EXPECT_EQ(demo.del(QStringLiteral("/files/s3/multipartupload?parent_id=0&s3key=") + QString::fromLatin1(QUrl::toPercentEncoding(upload.key()))).status, 204);
    EXPECT_EQ(ServiceUser::raw(third, "PUT", small, {{"Content-MD5", md5(small).toStdString()}}).status, 404);
}

// A large part is read off its connection in large pieces, past what the server had read with
// the request's head: whatever the answer, the connection then serves the next request, and a
// part cut short leaves nothing of itself in the file.
TEST(ContentApiTest, ALargePartIsReadWholeAndItsConnectionGoesOn)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    StorageUpload upload(demo);
    // 17 bytes over 3 MiB, so the end of the part does not fall on the edge of a round block size.
    const QByteArray part = pattern(3 * 1024 * 1024 + 17, 5);

    // A connection of its own per request: the head and the body's first bytes go in one piece.
    const auto connectToService = [&service] {
        // A plain socket lets the test decide which bytes go out together and what follows them,
        // which the HTTP client does not. The caller has to close the descriptor.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(service.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        return fd;
    };
    const auto sendAll = [](int fd, const QByteArray &bytes) {
        // The kernel may take fewer bytes than offered, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL makes a connection closed by the service an error here; without it SIGPIPE
        // would end the test process.
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += n;
        }
    };
    // What arrives until `enough` says so, the peer closes or ten seconds pass.
    const auto receive = [](int fd, const std::function<bool(const QByteArray &)> &enough) {
        QByteArray received;
        const ferrow::test::Deadline deadline(std::chrono::seconds(10));
        while (!enough(received) && !deadline.passed()) {
            // Waits at most 100 ms at a time, so that the deadline is looked at even when nothing
            // arrives.
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means that the peer closed, a negative value an error; both end the reading and
            // what came before is kept.
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return received;
    };
    // Builds the request's head by hand. In HTTP/1.1 a connection stays open unless one side says
    // otherwise, which the following request relies on. The length is the announced one and need
    // not match what is sent.
    const auto head = [](const QUrl &url, qsizetype length, const QByteArray &digest) {
        return "PUT " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
               + QByteArray::number(length) + "\r\nContent-MD5: " + digest + "\r\n\r\n";
    };
    const QByteArray health = "GET /dev/health HTTP/1.1\r\nHost: localhost\r\n\r\n";

    // Both cases put part 1 of the same upload, the refused one first, so the accepted bytes also
    // show that the refusal left nothing behind.
    const struct
    {
        const char *name;
        QByteArray digest;
        const char *statusLine;
    } cases[] = {
        {"a wrong digest", md5("other bytes"), "HTTP/1.1 400 Bad Request"},
        {"the right digest", md5(part), "HTTP/1.1 200 OK"},
    };
    QString etag;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectToService();
        // The first thousand bytes of the body travel with the head, so the server may already
        // have read them along with it; the service must count them towards the part.
        sendAll(fd, head(upload.partURL(1), part.size(), c.digest) + part.left(1000));
        sendAll(fd, part.mid(1000));
        // The next request is sent without waiting for the first answer. If bytes of the part were
        // left unread, even after a refusal, they would be taken for the start of this request and
        // its "ok" would not come.
        sendAll(fd, health);
        const QByteArray received = receive(fd, [](const QByteArray &bytes) { return bytes.contains("\"ok\""); });
        ::close(fd);
        EXPECT_TRUE(received.startsWith(c.statusLine)) << received.left(200).toStdString();
        EXPECT_TRUE(received.contains("\"ok\"")) << "the next request on the connection was not answered";
        // Six is the length of "ETag: "; the value runs from there to the end of the line. An
        // answer without the header leaves etag as it was.
        const qsizetype tag = received.indexOf("ETag: ");
        if (tag >= 0)
            etag = QString::fromLatin1(received.mid(tag + 6, received.indexOf("\r\n", tag) - tag - 6));
    }
    EXPECT_EQ(etag, QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(part, QCryptographicHash::Md5).toHex()) + QLatin1Char('"'));

    // The next part stops after a third of what its head announced.
    {
        const int fd = connectToService();
        // The head announces 3145745 bytes and 1048581 of them follow. Closing the sending side
        // then tells the service that no more will come, while its answer can still be read.
        sendAll(fd, head(upload.partURL(2), part.size(), md5(part)) + part.left(part.size() / 3));
        ::shutdown(fd, SHUT_WR);
        // Never satisfied, so it reads until the service closes the connection or the deadline
        // passes. That gives the request time to be finished and logged before the log is read.
        receive(fd, [](const QByteArray &) { return false; });
        ::close(fd);
    }
    // The part's number ends the storage path, so this finds the put of part 2 and not those of
    // part 1.
    const auto cut = service.log().last(QStringLiteral("PUT"), QStringLiteral("/storage/.*/2"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 400);

    // Part 1 alone completes the upload. Had the piece of part 2 been kept as a part, leaving it
    // out of the list would be refused, as it is for two stored parts.
    ASSERT_EQ(upload.complete({etag}, QStringLiteral("large part.bin")).status, 200);
    EXPECT_EQ(demo.get(QStringLiteral("/files/") + id(QStringLiteral("/large part.bin")) + QStringLiteral("/hash")).json()
                  .value(QStringLiteral("hash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(part, QCryptographicHash::Sha1).toHex()));
}

TEST(ContentApiTest, NewContentsOfAFileAreAnUploadOfTheirOwn)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    // The upload is started under the file's own address, so the request needs neither a parent
    // folder nor a name.
    const auto start = [&](const QString &file) { return demo.send("POST", QStringLiteral("/files/%1/s3/multipartupload").arg(file), {}); };
    // A viewer may not replace contents; a folder has none.
    EXPECT_EQ(start(QStringLiteral("402")).status, 403);
    EXPECT_EQ(start(QStringLiteral("102")).status, 404);

    const QString file = QStringLiteral("101");
    const QString key = start(file).json().value(QStringLiteral("s3key")).toString();
    ASSERT_FALSE(key.isEmpty());
    // Starts with the key and an empty list of ETags; a value in extra replaces the one of the
    // same name. The target is a parameter so that the key can be tried on another file.
    const auto complete = [&](const QString &target, const QJsonObject &extra) {
        QJsonObject body{{QStringLiteral("s3key"), key}, {QStringLiteral("etags"), QJsonArray()}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        return demo.send("PUT", QStringLiteral("/files/%1/s3/multipartupload").arg(target), body);
    };
    // The key belongs to its file, no upload completes without a part, and "mtime" must carry
    // its zone.
    EXPECT_EQ(complete(QStringLiteral("202"), {}).status, 400);
    // The empty list is the default here, so this is a completion before any part was sent.
    EXPECT_EQ(complete(file, {}).status, 400);
    const QUrl url(demo.get(QStringLiteral("/files/%1/s3/multipartupload/url?part_number=1&s3key=").arg(file)
                            + QString::fromLatin1(QUrl::toPercentEncoding(key))).json().value(QStringLiteral("url")).toString());
    // A part of no bytes still needs its digest, the MD5 of empty input, and gets an ETag like any
    // other.
    const Reply part = ServiceUser::raw(url, "PUT", QByteArray(), {{"Content-MD5", md5(QByteArray()).toStdString()}});
    ASSERT_EQ(part.status, 200);
    const QString etag = QString::fromStdString(httplib::detail::get_header_value(part.headers, "ETag", 0, ""));
    // The time has no zone and the ETag is right, so the time is the reason for the refusal. The
    // upload stays open and is completed by the next call.
    EXPECT_EQ(complete(file, {{QStringLiteral("etags"), QJsonArray{etag}}, {QStringLiteral("mtime"), QStringLiteral("2024-05-01T09:00:00")}}).status, 400);
    // One empty part: the file becomes empty, as a new version under its own name.
    const Reply done = complete(file, {{QStringLiteral("etags"), QJsonArray{etag}}, {QStringLiteral("mtime"), QStringLiteral("2024-05-01T09:00:00.000Z")}});
    ASSERT_EQ(done.status, 200) << done.body.toStdString();
    const QJsonObject item = demo.get(QStringLiteral("/items/") + file).json();
    // No name was sent when completing: the file keeps its own, while size, version and time
    // change.
    EXPECT_EQ(item.value(QStringLiteral("name")).toString(), QStringLiteral("Welcome.txt"));
    EXPECT_EQ(item.value(QStringLiteral("size")).toInteger(), 0);
    EXPECT_EQ(item.value(QStringLiteral("version")).toInteger(), 2);
    EXPECT_EQ(item.value(QStringLiteral("mtime")).toString(), QStringLiteral("2024-05-01T09:00:00.000Z"));
    // A completed upload is gone.
    EXPECT_EQ(demo.del(QStringLiteral("/files/%1/s3/multipartupload?s3key=").arg(file) + QString::fromLatin1(QUrl::toPercentEncoding(key))).status, 404);
}

TEST(ContentApiTest, DownloadsAndHashesComeFromTheFileOnDisk)
{
    ScopedDevService service;
    ServiceUser demo(service, service.demoLogin());
    // The file that item 101 is served from, read directly, so the expected bytes do not pass
    // through the service.
    QFile demoFile(QDir(ferrow::dev::DevService::demoDataDir()).filePath(QStringLiteral("files/welcome.txt")));
    ASSERT_TRUE(demoFile.open(QIODevice::ReadOnly));
    const QByteArray content = demoFile.readAll();
    const qsizetype size = content.size();
    // The ranges below begin at byte 100, which must exist for them to be answered with 206.
    ASSERT_GT(size, 100);

    EXPECT_EQ(demo.get(QStringLiteral("/files/101/hash")).json().value(QStringLiteral("hash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));
    const QUrl url(demo.get(QStringLiteral("/files/101/token")).json().value(QStringLiteral("url")).toString());
    ASSERT_TRUE(url.isValid());

    const auto header = [](const Reply &reply, const char *name) {
        return QString::fromStdString(httplib::detail::get_header_value(reply.headers, name, 0, ""));
    };
    struct Case
    {
        // "%1" stands for the file's size. An empty text means that no Range header is sent.
        const char *range;
        bool ignoresRange;
        qint64 bytesPerSecond;
        int status;
        QByteArray body;
        QString contentRange;
    };
    const Case cases[] = {
        {"", false, 0, 200, content, QString()},
        {"bytes=100-", false, 0, 206, content.mid(100), QStringLiteral("bytes 100-%1/%2").arg(size - 1).arg(size)},
        {"bytes=%1-", false, 0, 416, QByteArray(), QStringLiteral("bytes */%1").arg(size)},
        // A server that cannot serve ranges sends everything.
        {"bytes=100-", true, 0, 200, content, QString()},
        // A slow body still arrives whole.
        {"", false, 2000, 200, content, QString()},
    };
    for (const Case &c : cases) {
        const QByteArray range = QString::fromLatin1(c.range).arg(size).toLatin1();
        SCOPED_TRACE(range.toStdString());
        // Both settings belong to the service and last beyond a request, so each case sets both;
        // otherwise the slow or rangeless mode of one case would carry over to the next.
        ferrow::dev::DownloadEndpoints::setIgnoresRange(service.state(), c.ignoresRange);
        ferrow::dev::DownloadEndpoints::setBytesPerSecond(service.state(), c.bytesPerSecond);
        httplib::Headers headers;
        if (!range.isEmpty())
            headers.emplace("Range", range.toStdString());
        // The same address serves all the cases: a token is not used up by a download.
        const Reply reply = ServiceUser::raw(url, "GET", {}, headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(header(reply, "Content-Range"), c.contentRange);
    }

    // The token is the permission: another token is no file.
    QUrl unknown = url;
    unknown.setPath(QStringLiteral("/download/0000"));
    EXPECT_EQ(ServiceUser::raw(unknown, "GET").status, 404);
}

// If-Range as RFC 9110 has a server hold it: the range is served only for the contents the
// validator names (the strong ETag, or a Last-Modified whose second is over); anything else
// brings the whole file, and without Range it means nothing.
TEST(ContentApiTest, IfRangeServesARangeOnlyOfTheContentsItNames)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ScopedDevService::Options options;
    // A data folder known to the test, because the stored contents are looked up and given another
    // time on disk further down.
    options.dataDir = data.path();
    ScopedDevService service(options);
    ServiceUser demo(service, service.demoLogin());
    const auto header = [](const Reply &reply, const char *name) { return std::string(httplib::detail::get_header_value(reply.headers, name, 0, "")); };
    // Asks for a new token each time, so that the function also serves once the file has got new
    // contents.
    const auto download = [&](const httplib::Headers &headers) {
        const QUrl url(demo.get(QStringLiteral("/files/101/token")).json().value(QStringLiteral("url")).toString());
        return ServiceUser::raw(url, "GET", {}, headers);
    };
    const Reply whole = download({});
    ASSERT_EQ(whole.status, 200);
    const std::string etag = header(whole, "ETag");
    const std::string modified = header(whole, "Last-Modified");
    // An empty validator would make the cases below say nothing, so both must be there first.
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    EXPECT_FALSE(header(whole, "Date").empty());

    struct Case
    {
        const char *name;
        httplib::Headers headers;
        int status;
    };
    // If-Range needs a strong match, so even the right ETag marked weak with "W/" brings the whole
    // file. The last case has no Range, and its validator, though it fits nothing, must not change
    // the answer.
    const Case cases[] = {
        {"its ETag", {{"Range", "bytes=100-"}, {"If-Range", etag}}, 206},
        {"its ETag as a weak one", {{"Range", "bytes=100-"}, {"If-Range", "W/" + etag}}, 200},
        {"another ETag", {{"Range", "bytes=100-"}, {"If-Range", "\"other\""}}, 200},
        {"its date, a second and more ago", {{"Range", "bytes=100-"}, {"If-Range", modified}}, 206},
        {"another date", {{"Range", "bytes=100-"}, {"If-Range", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200},
        {"no Range", {{"If-Range", "\"other\""}}, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = download(c.headers);
        EXPECT_EQ(reply.status, c.status);
        // A 206 has to hold exactly the bytes from 100 on, any other answer the whole file.
        EXPECT_EQ(reply.body, c.status == 206 ? whole.body.mid(100) : whole.body);
    }

    // New contents whose second is not over: two changes within it would share the date, so it
    // names no contents for sure.
    const QString key = demo.send("POST", QStringLiteral("/files/101/s3/multipartupload"), {}).json().value(QStringLiteral("s3key")).toString();
    ASSERT_FALSE(key.isEmpty());
    const QUrl url(demo.get(QStringLiteral("/files/101/s3/multipartupload/url?part_number=1&s3key=") + QString::fromLatin1(QUrl::toPercentEncoding(key)))
                       .json().value(QStringLiteral("url")).toString());
    // Longer than 100 bytes, so that the range asked for below could be served, and a 200 shows
    // that the validator was rejected.
    const QByteArray bytes(4096, 'n');
    const Reply part = ServiceUser::raw(url, "PUT", bytes, {{"Content-MD5", md5(bytes).toStdString()}});
    ASSERT_EQ(part.status, 200);
    ASSERT_EQ(demo.send("PUT", QStringLiteral("/files/101/s3/multipartupload"),
                        {{QStringLiteral("s3key"), key}, {QStringLiteral("etags"), QJsonArray{QString::fromStdString(header(part, "ETag"))}}})
                  .status,
              200);
    const QDir content(QDir(data.path()).filePath(QStringLiteral("content")));
    const QStringList stored = content.entryList(QDir::Files);
    // Only the upload is stored in this folder, the demo file being read from elsewhere, so its
    // single entry is the file whose time must be changed.
    ASSERT_EQ(stored.size(), 1);
    // Its second is the next one: not over yet.
    const struct timespec times[2] = {{time(nullptr) + 1, 0}, {time(nullptr) + 1, 0}};
    // The two times are those of access and modification, both a second ahead. Setting them avoids
    // a race: with the real time the second could be over before the request arrives.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(content.filePath(stored.first())).constData(), times, 0), 0);
    // Read back from the service, so the date sent next is exactly the one it gives out. It
    // matches, and still must not be enough for a range.
    const std::string recent = header(download({}), "Last-Modified");
    const Reply fresh = download({{"Range", "bytes=100-"}, {"If-Range", recent}});
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.body, bytes);
}

// Renames, moves and the trash keep each folder's children, by name and in name order, as a
// listing made from scratch would have them.
TEST(ContentApiTest, ChildrenFollowRenamesMovesAndTheTrash)
{
    ScopedDevService service;
    ServiceUser demo(service, QStringLiteral("demo"));
    // The new folder's identifier; its status when refused.
    const auto folder = [&](const QString &parent, const QString &name) {
        const Reply made = demo.send("POST", QStringLiteral("/folders"),
                                     {{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), name},
                                      {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parent}}}});
        // One text carries both outcomes, so a test can compare it with a refusal such as "status
        // 409" or go on to use it as an identifier.
        return made.status == 201 ? made.json().value(QStringLiteral("id")).toString() : QStringLiteral("status %1").arg(made.status);
    };
    const auto made = [](const QString &answer) { return !answer.startsWith(QLatin1String("status")); };
    // The names in the order the service lists them. They are not sorted here, so comparing the
    // lists checks the order too.
    const auto names = [&](const QString &parent) {
        QStringList listed;
        const QJsonArray entries = demo.get(QStringLiteral("/folders/%1/children?offset=0&limit=100").arg(parent)).json()
                                       .value(QStringLiteral("entries")).toArray();
        for (const QJsonValue &entry : entries)
            listed.append(entry[QStringLiteral("name")].toString());
        return listed;
    };
    const QString top = folder(QStringLiteral("0"), QStringLiteral("index"));
    ASSERT_FALSE(names(QStringLiteral("0")).isEmpty()); // the whole index is made
    const QString a = folder(top, QStringLiteral("a"));
    const QString b = folder(top, QStringLiteral("b"));
    const QString c = folder(top, QStringLiteral("c"));
    ASSERT_EQ(names(top), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    const auto rename = [&](const QString &id, const QString &name) {
        return demo.send("PATCH", QStringLiteral("/folders/") + id, {{QStringLiteral("name"), name}}).status;
    };
    // The folder in b is called "d" from here on; the variables keep the identifiers of the
    // folders, not their names.
    EXPECT_EQ(rename(b, QStringLiteral("d")), 200);
    EXPECT_EQ(rename(c, QStringLiteral("d")), 409);
    EXPECT_EQ(rename(c, QStringLiteral("c")), 200); // its own name
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
    // The name b left is free again, and the one it took is not.
    EXPECT_EQ(folder(top, QStringLiteral("d")), QStringLiteral("status 409"));
    EXPECT_TRUE(made(folder(top, QStringLiteral("b"))));

    // Moves the folder "a" into the one now named "d", then puts "c" into the trash: two ways of
    // leaving a parent.
    EXPECT_EQ(demo.send("PUT", QStringLiteral("/folders/%1/parent").arg(a), {{QStringLiteral("parent_id"), b}}).status, 200);
    EXPECT_EQ(demo.del(QStringLiteral("/folders/") + c).status, 204);
    // What is left is the "b" made after the rename and the first b under its name "d".
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_EQ(names(b), QStringList{QStringLiteral("a")});
    // The names of the moved and the trashed folder are free again. An entry left behind for
    // either would bring 409 here.
    EXPECT_TRUE(made(folder(top, QStringLiteral("a"))));
    EXPECT_TRUE(made(folder(top, QStringLiteral("c"))));
    // "a" and "c" were made last and are still listed by name, so new children are sorted in, not
    // added at the end.
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
}
