// The storage PUT of our own against the local storage: both loopback addresses, refusals and
// a connection that never comes.

#include "UploadTestSupport.h"

#include "transfer/upload/job/StoragePut.h"

#include "KVTRestClient.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTcpServer>

using namespace ferrow;
using ferrow::test::waitUntil;

namespace {

class StoragePutTest : public ferrow::test::UploadFixture
{
protected:
    QUrl partURL()
    {
        std::optional<QString> key;
        m_callbacks.createMultipartUpload(QStringLiteral("0"), [&](const QString &k) { key = k; }, [](const Error &) {});
        EXPECT_TRUE(waitUntil([&] { return key.has_value(); }));
        std::optional<QUrl> url;
        m_callbacks.presignedURL(QStringLiteral("0"), *key, 1, [&](const QUrl &u) { url = u; }, [](const Error &) {});
        EXPECT_TRUE(waitUntil([&] { return url.has_value(); }));
        return *url;
    }

    struct Result
    {
        std::optional<StoragePut::Answer> answer;
        std::optional<Error> error;
        qint64 sent = 0;
    };

    Result put(const QUrl &url, const QByteArray &bytes)
    {
        QBuffer body;
        body.setData(bytes);
        body.open(QIODevice::ReadOnly);
        StoragePut put(url, {{"Content-MD5", QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64()}}, &body,
                       bytes.size(), std::chrono::seconds(10));
        Result result;
        bool done = false;
        put.start([&](qint64 sent) { result.sent = sent; },
                  [&](const std::optional<StoragePut::Answer> &answer, const std::optional<Error> &error) {
                      result.answer = answer;
                      result.error = error;
                      done = true;
                  });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    }
};

} // namespace

TEST_F(StoragePutTest, PutsOverBothLoopbackAddressesAndReadsTheAnswer)
{
    const QByteArray bytes(300 * 1024, 'p');
    const QString etag = QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
                         + QLatin1Char('"');
    QStringList bases{m_service.ipv4BaseUrl()};
    if (m_service.service().listensOnIpv6())
        bases << m_service.ipv6BaseUrl();
    for (const QString &base : bases) {
        SCOPED_TRACE(qPrintable(base));
        QUrl url = partURL();
        url.setHost(QUrl(base).host());
        const Result result = put(url, bytes);
        ASSERT_TRUE(result.answer) << qPrintable(result.error ? result.error->localizedDescription() : QString());
        EXPECT_EQ(result.answer->status, 200);
        EXPECT_EQ(result.answer->header("etag"), etag.toLatin1());
        EXPECT_EQ(result.sent, bytes.size());
        const auto request = m_service.log().last("PUT", "/storage/.*");
        EXPECT_EQ(request->header("Content-Length"), QByteArray::number(bytes.size()));
        EXPECT_EQ(request->bodySize, quint64(bytes.size()));
    }

    // A forged signature is the storage's refusal, with its status.
    QUrl forged = partURL();
    forged.setQuery(QStringLiteral("expires=9999999999&signature=00"));
    const Result refused = put(forged, bytes);
    ASSERT_TRUE(refused.answer);
    EXPECT_EQ(refused.answer->status, 403);

    // Nobody listening: a transport error, and it does not name the URL.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    QUrl nowhere = partURL();
    nowhere.setHost(QStringLiteral("127.0.0.1"));
    nowhere.setPort(closed.serverPort());
    closed.close();
    const Result failed = put(nowhere, bytes);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), Error::NetworkDomain);
    EXPECT_FALSE(failed.error->debugDescription().contains(QStringLiteral("signature")));
    EXPECT_FALSE(failed.error->userInfo().contains(Error::UrlKey));
}
