// The storage PUT of our own against the local storage: both loopback addresses, refusals and
// a connection that never comes; and over TLS against a small storage of the test's own.

#include "UploadTestSupport.h"

#include "StoragePut.h"

#include "KVTRestClient.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

using namespace ferrow;
using ferrow::test::waitUntil;

namespace {

// A storage endpoint over TLS with the development certificate (localhost, 127.0.0.1, ::1): it
// reads one PUT and answers 200 with the body's quoted MD5 as ETag.
class TlsStorage : public QObject
{
public:
    // Certificate and key are read from the source tree, so the test depends on both files in
    // dev-service/tls. The server lives in the test's own thread: it accepts and answers only
    // while that thread's event loop turns, which happens during the waits of the test.
    TlsStorage()
    {
        const QString tls = ferrow::test::sourcePath(QStringLiteral("dev-service/tls"));
        QFile certificate(tls + QStringLiteral("/afp-localhost.pem"));
        QFile key(tls + QStringLiteral("/afp-localhost.key"));
        EXPECT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
        // This concerns only what the server asks of its clients: no client certificate is needed.
        // The client's check of the server's certificate, which the test is about, is not
        // affected.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
        EXPECT_TRUE(m_server.listen(QHostAddress::AnyIPv4));
        // QSslServer hands a connection out once it is encrypted, so a client that breaks off the
        // handshake never gets as far as read(). The loop takes everything waiting, as one signal
        // may stand for several connections.
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                // The request may have come with the end of the handshake.
                read(socket);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QByteArray requestHead() const { return m_head; }
    QByteArray body() const { return m_body; }

private:
    // Runs again for every chunk and returns early until head and body are complete, collecting
    // the bytes in m_buffer. Nothing resets that buffer, so one instance serves one request.
    void read(QTcpSocket *socket)
    {
        m_buffer += socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Stored before the body is complete, so even a partly received request leaves a non-empty
        // head for the test to see. The blank line that ends the head is not part of it.
        m_head = m_buffer.left(end);
        qint64 length = 0;
        for (const QByteArray &line : m_head.split('\n')) {
            // 15 is the length of "content-length:". Splitting at the line feed leaves a carriage
            // return, which trimmed() drops: "Content-Length: 204800\r" gives 204800. Without the
            // header the length stays 0 and the body counts as empty.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 are the bytes of the blank line's separator. With a head of 200 bytes and a length
        // of 204800, the answer waits until 205004 bytes are there.
        if (m_buffer.size() - end - 4 < length)
            return;
        m_body = m_buffer.mid(end + 4, length);
        const QByteArray etag = '"' + QCryptographicHash::hash(m_body, QCryptographicHash::Md5).toHex() + '"';
        socket->write("HTTP/1.1 200 OK\r\nETag: " + etag + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the pending answer has been written out.
        socket->disconnectFromHost();
    }

    QSslServer m_server;
    QByteArray m_buffer;
    QByteArray m_head;
    QByteArray m_body;
};

class StoragePutTest : public ferrow::test::UploadFixture
{
protected:
    // Each call starts a new multipart upload and returns the signed URL of its part 1. The error
    // callbacks do nothing, so a refusal shows up as a wait that fails.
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

    // An HTTP refusal such as 403 arrives as an answer; error is for a PUT that got none. sent
    // keeps the last progress value and stays 0 if no progress was reported.
    struct Result
    {
        std::optional<StoragePut::Answer> answer;
        std::optional<Error> error;
        qint64 sent = 0;
    };

    // Turns the asynchronous PUT into a blocking call. The callbacks write to locals by reference,
    // hence the wait for done before returning. body is declared before the StoragePut that reads
    // from it, so it is destroyed after it.
    Result put(const QUrl &url, const QByteArray &bytes)
    {
        QBuffer body;
        body.setData(bytes);
        body.open(QIODevice::ReadOnly);
        // Content-MD5 takes the digest in Base64, whereas the ETag compared in the tests is the
        // same digest in quoted hex.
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
        // Only the host changes; port, path and signed query stay, and the storage is expected to
        // accept the signature under either address.
        url.setHost(QUrl(base).host());
        const Result result = put(url, bytes);
        ASSERT_TRUE(result.answer) << qPrintable(result.error ? result.error->localizedDescription() : QString());
        EXPECT_EQ(result.answer->status, 200);
        EXPECT_EQ(result.answer->header("etag"), etag.toLatin1());
        EXPECT_EQ(result.sent, bytes.size());
        // Checks the receiving side as well: the announced length and the body that arrived must
        // both be 307200 bytes.
        const auto request = m_service.log().last("PUT", "/storage/.*");
        EXPECT_EQ(request->header("Content-Length"), QByteArray::number(bytes.size()));
        EXPECT_EQ(request->bodySize, quint64(bytes.size()));
    }

    // A forged signature is the storage's refusal, with its status.
    QUrl forged = partURL();
    // Replaces the whole query, so the genuine signature is gone while the path still names a real
    // part.
    forged.setQuery(QStringLiteral("expires=9999999999&signature=00"));
    const Result refused = put(forged, bytes);
    ASSERT_TRUE(refused.answer);
    EXPECT_EQ(refused.answer->status, 403);

    // Nobody listening: a transport error, and it does not name the URL.
    QTcpServer closed;
    // Listening briefly yields a port that was free a moment ago. It has to be read before
    // close(), after which serverPort() returns 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    QUrl nowhere = partURL();
    nowhere.setHost(QStringLiteral("127.0.0.1"));
    nowhere.setPort(closed.serverPort());
    closed.close();
    const Result failed = put(nowhere, bytes);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), Error::NetworkDomain);
    // The query is what authorises the PUT, so neither the error's text nor its user info may
    // carry it.
    EXPECT_FALSE(failed.error->debugDescription().contains(QStringLiteral("signature")));
    EXPECT_FALSE(failed.error->userInfo().contains(Error::UrlKey));
}

TEST_F(StoragePutTest, PutsOverTlsOnlyToACertifiedHost)
{
    const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withDevelopmentCA = system;
    withDevelopmentCA.addCaCertificates(ferrow::test::sourcePath(QStringLiteral("dev-service/tls/development-ca.pem")));
    // Trust in the authority and the name in the certificate vary separately: lacking either one
    // must be enough to fail the PUT.
    struct Case
    {
        const char *name;
        bool trustsCA;
        QString host;
        bool succeeds;
    };
    const std::vector<Case> cases{
        {"certified name", true, QStringLiteral("localhost"), true},
        {"certified address", true, QStringLiteral("127.0.0.1"), true},
        {"unknown authority", false, QStringLiteral("localhost"), false},
        {"address the certificate does not name", true, QStringLiteral("127.0.0.2"), false},
    };
    const QByteArray bytes(200 * 1024, 's');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The default configuration is process-wide and is where the PUT is expected to find its
        // trusted authorities. It must be set before the PUT starts; withDevelopmentCA is a copy,
        // so system stays without the development CA.
        QSslConfiguration::setDefaultConfiguration(c.trustsCA ? withDevelopmentCA : system);
        // A new storage for each case, so an empty head really means that this case sent nothing.
        TlsStorage storage;
        QUrl url(QStringLiteral("https://host/storage/bucket/key/1?expires=9999999999&signature=abc"));
        url.setHost(c.host);
        url.setPort(storage.port());
        const Result result = put(url, bytes);
        if (c.succeeds) {
            ASSERT_TRUE(result.answer) << qPrintable(result.error ? result.error->debugDescription() : QString());
            EXPECT_EQ(result.answer->status, 200);
            EXPECT_EQ(result.answer->header("ETag"),
                      '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"');
            // Path and query must arrive unchanged, as a signature would no longer match a
            // re-encoded URL.
            EXPECT_TRUE(storage.requestHead().startsWith("PUT /storage/bucket/key/1?expires=9999999999&signature=abc HTTP/1.1\r\n"));
            EXPECT_TRUE(storage.requestHead().contains("Host: " + c.host.toLatin1() + ':' + QByteArray::number(storage.port())));
            EXPECT_EQ(storage.body(), bytes);
            EXPECT_EQ(result.sent, bytes.size());
        } else {
            // Nothing of the request, its secret query included, left before the check failed.
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->domain(), Error::NetworkDomain);
            EXPECT_TRUE(storage.requestHead().isEmpty());
            EXPECT_FALSE(result.error->debugDescription().contains(QStringLiteral("signature")));
        }
    }
    // The last case leaves the development CA trusted; without this, later tests in the same
    // process would inherit it.
    QSslConfiguration::setDefaultConfiguration(system);
}

} // namespace
