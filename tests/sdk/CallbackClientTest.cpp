/*
 * Exercises the callback-style REST client against the fixture's test service, from the request on
 * the wire to the queue on which the answer is delivered. A test starts a call, a success or
 * failure callback fills an optional, and the test waits for that optional before going on.
 * Results are checked from both ends: the values the callbacks receive, and the requests the
 * service logged. Faults registered with the service replace or delay single answers. File bytes
 * travel apart from the client, over plain HTTP requests to the URLs it hands out.
 */
#include "EndpointClientFixture.h"

#include "FerrowError.h"
#include "FerrowRestClient.h"

#include "core/SerialQueue.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QThread>

using namespace kvt;
using ferrow::Error;
using ferrow::dev::Fault;
using ferrow::test::waitUntil;

namespace {

// m_callbacks is built on the m_client of the base fixture, which is constructed first. m_http is
// a network manager of its own, so transfers to the storage URLs bypass the client.
class CallbackClientTest : public ferrow::test::EndpointClientFixture
{
protected:
    // PUTs bytes to a URL as the upload engine does: only Content-MD5; answers status and ETag.
    std::pair<int, QByteArray> putPart(const QUrl &url, const QByteArray &bytes, QByteArray md5 = {})
    {
        // Content-MD5 is the Base64 form of the raw 16-byte digest, not of its hex text. A caller
        // can pass another value in its place.
        if (md5.isEmpty())
            md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
        QNetworkRequest request(url);
        request.setRawHeader("Content-MD5", md5);
        QNetworkReply *reply = m_http.put(request, bytes);
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray etag = reply->rawHeader("etag");
        reply->deleteLater();
        return {status, etag};
    }

    // Fetches the URL and returns the body whatever the status; pass status to tell a whole answer
    // (200) from a partial one (206). An empty range sends no Range header.
    QByteArray download(const QUrl &url, const QByteArray &range = {}, int *status = nullptr)
    {
        QNetworkRequest request(url);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        QNetworkReply *reply = m_http.get(request);
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    FerrowRestClient m_callbacks{m_client};
    QNetworkAccessManager m_http;
};

// Waits for a value set by a callback.
template <typename T>
bool arrives(const std::optional<T> &value)
{
    // An optional that already holds a value passes at once, so each wait needs one that is still
    // empty.
    return waitUntil([&] { return value.has_value(); });
}

// Follows an upload through its whole life: create it for a key, fetch a URL per part, PUT the
// part there, complete with the collected ETags, then check the file by hash and by download. The
// calls share one fail callback, whose error explains a failed wait for the key or the completion.
TEST_F(CallbackClientTest, MultipartUploadLandsTheFileWithItsBytes)
{
    // Every part but the last has the storage's minimum size.
    constexpr qsizetype PartSize = 5 * 1024 * 1024;
    // Running numbers rather than one repeated byte, so that swapped or shifted parts change the
    // content. The loop stops at the first length of at least 2 * 5242880 + 3000 = 10488760 bytes,
    // which leaves a last part of 3000 bytes or a few more.
    QByteArray content;
    for (int i = 0; content.size() < 2 * PartSize + 3000; ++i)
        content += QByteArray::number(i) + ' ';
    const QList<QByteArray> parts = {content.left(PartSize), content.mid(PartSize, PartSize), content.mid(2 * PartSize)};
    std::optional<Error> failed;
    const auto fail = [&](const Error &e) { failed = e; };

    const QString parent = KVTRestClient::folderIDForPath(QStringLiteral("/Photos"));
    std::optional<QString> key;
    m_callbacks.createMultipartUpload(parent, [&](const QString &k) { key = k; }, fail);
    ASSERT_TRUE(arrives(key)) << qPrintable(failed ? failed->debugDescription() : QString());

    QStringList etags;
    // Part numbers start at 1 and the list at 0, hence n - 1 below. The optional is new in each
    // round, so the wait cannot be satisfied by the URL of the part before.
    for (int n = 1; n <= parts.size(); ++n) {
        std::optional<QUrl> url;
        m_callbacks.presignedURL(parent, *key, quint64(n), [&](const QUrl &u) { url = u; }, fail);
        ASSERT_TRUE(arrives(url));
        const auto [status, etag] = putPart(*url, parts.at(n - 1));
        ASSERT_EQ(status, 200);
        // The quotes belong to the ETag and are passed on to the completion unchanged, in part
        // order.
        EXPECT_TRUE(etag.startsWith('"') && etag.endsWith('"')) << etag.constData();
        etags << QString::fromLatin1(etag);
    }
    std::optional<bool> completed;
    m_callbacks.completeMultipartUpload(parent, *key, etags, QStringLiteral("numbers.txt"), [&] { completed = true; }, fail);
    ASSERT_TRUE(arrives(completed)) << qPrintable(failed ? failed->debugDescription() : QString());

    // The service now holds the file in the folder, with the same bytes and SHA-1.
    const QString fileID = KVTRestClient::fileIDForPath(QStringLiteral("/Photos/numbers.txt"));
    std::optional<QString> hash;
    m_callbacks.hash(fileID, [&](const QString &h) { hash = h; }, fail);
    ASSERT_TRUE(arrives(hash));
    EXPECT_EQ(*hash, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));

    std::optional<QUrl> url;
    m_callbacks.downloadURL(fileID, [&](const QUrl &u) { url = u; }, fail);
    ASSERT_TRUE(arrives(url));
    EXPECT_EQ(download(*url), content);
    int status = 0;
    // An open range runs from offset 9000 to the end, so the first 9000 bytes are left out and the
    // status is 206.
    EXPECT_EQ(download(*url, "bytes=9000-", &status), content.mid(9000));
    EXPECT_EQ(status, 206);
}

// Checks the wire form of the calls: method, path, query and JSON body as the service logged them.
// The failure callback is shared, and failed must stay empty until the name clash below, which
// waits on it.
TEST_F(CallbackClientTest, RequestsAreTheOnesOfTheService)
{
    std::optional<Error> failed;
    const auto fail = [&](const Error &e) { failed = e; };
    std::optional<QString> folder;
    m_callbacks.createFolder(QStringLiteral("0"), QStringLiteral("Reports"), [&](const QString &id) { folder = id; }, fail);
    ASSERT_TRUE(arrives(folder));
    auto request = m_service.log().last("POST", "/folders");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->json(), (QJsonObject{{QStringLiteral("api_version"), 6}, {QStringLiteral("name"), QStringLiteral("Reports")},
                                            {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), QStringLiteral("0")}}}}));

    std::optional<bool> knocked;
    // The size needs more than 32 bits: cut to 32 it would arrive as 5000000000 - 4294967296 =
    // 705032704.
    m_callbacks.knock(QStringLiteral("0"), QStringLiteral("new file.txt"), 5000000000ULL, [&] { knocked = true; }, fail);
    ASSERT_TRUE(arrives(knocked));
    request = m_service.log().last("GET", "/items/knock");
    EXPECT_EQ(request->queryValue(QStringLiteral("knock_id")), QStringLiteral("0"));
    EXPECT_EQ(request->query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("new file.txt"));
    EXPECT_EQ(request->queryValue(QStringLiteral("size")), QStringLiteral("5000000000"));

    // A clash is the API error the upload engine tests for.
    m_callbacks.detectDuplicateFolderName(QStringLiteral("0"), QStringLiteral("Photos"), [&] { knocked = false; }, fail);
    ASSERT_TRUE(arrives(failed));
    EXPECT_EQ(ferrowErrorCode(*failed), QStringLiteral("item_exists_error"));
    request = m_service.log().last("GET", "/items/knock");
    // The folder check uses the same path as the file check above; the type marks it as a folder,
    // and a size of 1 is sent although the caller gave none.
    EXPECT_EQ(request->queryValue(QStringLiteral("type")), QStringLiteral("folder"));
    EXPECT_EQ(request->queryValue(QStringLiteral("api_version")), QStringLiteral("6"));
    EXPECT_EQ(request->queryValue(QStringLiteral("size")), QStringLiteral("1"));

    std::optional<QJsonObject> volumes;
    m_callbacks.myVolumes([&](const QJsonObject &v) { volumes = v; }, fail);
    ASSERT_TRUE(arrives(volumes));
    EXPECT_EQ(volumes->value(QStringLiteral("volumes")).toObject().value(QStringLiteral("entries")).toArray().size(),
              m_service.projectItemsOf().size());

    // The optional tells that the callback ran, even if the JSON value in it is null.
    std::optional<QJsonValue> deleted;
    m_callbacks.deleteComment(QStringLiteral("2"), [&](const QJsonValue &body) { deleted = body; }, fail);
    ASSERT_TRUE(arrives(deleted));
    EXPECT_TRUE(m_service.log().last("DELETE", "/comments/2"));
}

TEST_F(CallbackClientTest, UnusableAnswersFailWithTheirKind)
{
    using Kind = FerrowRestClientError;
    struct Case
    {
        const char *name;
        QString method;
        QString path;
        QByteArray body;
        std::function<void(FerrowRestClient &, FerrowRestClient::Failure, std::function<void()>)> call;
        std::optional<Kind> expected; // none: success
    };
    // Adapters that drop the delivered value, so that callbacks of different types end in the same
    // ok.
    const auto text = [](std::function<void()> ok) { return [ok](const QString &) { ok(); }; };
    const auto url = [](std::function<void()> ok) { return [ok](const QUrl &) { ok(); }; };
    const auto folder = [text](FerrowRestClient &c, FerrowRestClient::Failure f, std::function<void()> ok) {
        c.createFolder(QStringLiteral("0"), QStringLiteral("X"), text(ok), f);
    };
    // Folder and upload answers that are no JSON object give invalidResponse, while an object with
    // a missing, mistyped or malformed field gives invalidValue. The volumes differ: there an
    // array counts as invalidValue. Two rows expect success, the well-formed folder id and the
    // abort, whose body does not matter.
    const std::vector<Case> cases = {
        {"folder id is text", "POST", "/folders", R"({"id":"77"})", folder, std::nullopt},
        {"folder id is a number", "POST", "/folders", R"({"id":77})", folder, Kind::invalidValue},
        {"folder answer is an array", "POST", "/folders", R"([{"id":"77"}])", folder, Kind::invalidResponse},
        {"folder answer is empty", "POST", "/folders", R"({})", folder, Kind::invalidValue},
        {"folder answer is a bare value", "POST", "/folders", R"("77")", folder, Kind::invalidResponse},
        {"folder answer has no body", "POST", "/folders", "", folder, Kind::invalidResponse},
        {"download URL is no URL", "GET", "/files/.*/token", R"({"url":"no url"})",
         [url](FerrowRestClient &c, auto f, auto ok) { c.downloadURL(QStringLiteral("202"), url(ok), f); }, Kind::invalidValue},
        {"hash is a number", "GET", "/files/.*/hash", R"({"hash":12})",
         [text](FerrowRestClient &c, auto f, auto ok) { c.hash(QStringLiteral("202"), text(ok), f); }, Kind::invalidValue},
        {"volumes answer is an array", "GET", "/users/me/my_volumes", R"([])",
         [](FerrowRestClient &c, auto f, auto ok) { c.myVolumes([ok](const QJsonObject &) { ok(); }, f); }, Kind::invalidValue},
        {"upload without key", "POST", "/files/s3/multipartupload", R"({"key":"k"})",
         [text](FerrowRestClient &c, auto f, auto ok) { c.createMultipartUpload(QStringLiteral("0"), text(ok), f); }, Kind::invalidValue},
        {"upload answer is no object", "POST", "/files/s3/multipartupload", R"(["k"])",
         [text](FerrowRestClient &c, auto f, auto ok) { c.createMultipartUpload(QStringLiteral("0"), text(ok), f); }, Kind::invalidResponse},
        {"presigned URL is no URL", "GET", "/files/s3/multipartupload/url", R"({"url":"::"})",
         [url](FerrowRestClient &c, auto f, auto ok) { c.presignedURL(QStringLiteral("0"), QStringLiteral("k"), 1, url(ok), f); }, Kind::invalidValue},
        {"abort ignores the body", "DELETE", "/files/s3/multipartupload", R"([1])",
         [](FerrowRestClient &c, auto f, auto ok) { c.abortMultipartUpload(QStringLiteral("0"), QStringLiteral("k"), ok, f); }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Status 200 leaves the body as the sole reason to fail. times(1) uses the fault up with
        // this case's request, so it cannot answer a later case with the same path.
        m_service.faults().add(Fault::on(c.method, c.path).respondWith(200, c.body).times(1));
        std::optional<Error> error;
        std::optional<bool> succeeded;
        c.call(m_callbacks, [&](const Error &e) { error = e; }, [&] { succeeded = true; });
        ASSERT_TRUE(waitUntil([&] { return error || succeeded; }));
        if (!c.expected) {
            EXPECT_TRUE(succeeded) << qPrintable(error ? error->debugDescription() : QString());
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(ferrowRestClientError(*error), c.expected);
        EXPECT_EQ(error->localizedDescription(),
                  *c.expected == Kind::invalidValue ? QStringLiteral("invalid value") : QStringLiteral("invalid response"));
    }
}

TEST_F(CallbackClientTest, OverlappingCallsDeliverOnTheirOwnQueues)
{
    ferrow::SerialQueue first(QStringLiteral("first"));
    ferrow::SerialQueue second(QStringLiteral("second"));
    // The first answer is held back so that the second call overtakes it.
    m_service.faults().add(Fault::on("GET", "/files/.*/hash").after(std::chrono::milliseconds(300)).times(1));

    std::optional<QString> hashQueue;
    std::optional<QString> volumesQueue;
    std::optional<QString> mainQueue;
    // No current queue reads as main here, which would also hold on another thread without a
    // queue; the call made without a context therefore compares threads instead.
    const auto label = [] { return ferrow::SerialQueue::current() ? ferrow::SerialQueue::current()->label() : QStringLiteral("main"); };
    const auto fail = [](const Error &e) { ADD_FAILURE() << qPrintable(e.debugDescription()); };
    m_callbacks.hash(QStringLiteral("202"), [&](const QString &) { hashQueue = label(); }, fail, first.context());
    m_callbacks.myVolumes([&](const QJsonObject &) { volumesQueue = label(); }, fail, second.context());
    m_callbacks.downloadURL(QStringLiteral("202"), [&](const QUrl &) {
        mainQueue = QThread::currentThread() == QCoreApplication::instance()->thread() ? QStringLiteral("main") : QStringLiteral("other");
    }, fail);
    ASSERT_TRUE(waitUntil([&] { return hashQueue && volumesQueue && mainQueue; }));
    EXPECT_EQ(*hashQueue, QStringLiteral("first"));
    EXPECT_EQ(*volumesQueue, QStringLiteral("second"));
    EXPECT_EQ(*mainQueue, QStringLiteral("main"));

    // A refusal before sending arrives on the caller's queue too.
    std::optional<QString> refusedQueue;
    m_callbacks.hash(QStringLiteral(".."), [](const QString &) {}, [&](const Error &) { refusedQueue = label(); }, second.context());
    ASSERT_TRUE(arrives(refusedQueue));
    EXPECT_EQ(*refusedQueue, QStringLiteral("second"));
}

TEST_F(CallbackClientTest, AFailedRefreshFailsBeforeSending)
{
    // The access token expired 60 seconds ago, so the client has to refresh it before sending, and
    // the service does not accept the refresh token. The refresh's own error, invalid_grant, is
    // expected in the caller's failure callback, and the log must show no folder request.
    m_client.setCredential(KVTOAuthCredential(QStringLiteral("stale"), QStringLiteral("bearer"), QStringLiteral("unknown-refresh-token"),
                                              QDateTime::currentDateTimeUtc().addSecs(-60), m_service.demoLogin()));
    std::optional<Error> failed;
    m_callbacks.createFolder(QStringLiteral("0"), QStringLiteral("Never"), [](const QString &) { ADD_FAILURE(); },
                             [&](const Error &e) { failed = e; });
    ASSERT_TRUE(arrives(failed));
    EXPECT_EQ(ferrowErrorCode(*failed), QStringLiteral("invalid_grant"));
    EXPECT_EQ(m_service.log().count("POST", "/folders"), 0);
}

} // namespace
