/*
 * Checks the form body and the request values that a direct item mail upload is made of, with no
 * service involved. The body tests append fields and files first, then open the body and read it
 * in pieces, comparing the bytes with the expected frame or watching how the read ends. The
 * request tests call static helpers that turn JSON parameters, a storage type, languages and a
 * program name into form fields, a URL and header values.
 */
#include "operation/DirectItemMailRequest.h"
#include "operation/MultipartFormBody.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <sys/stat.h>

using namespace ferrow;

namespace {

QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = test::scratchDir(QStringLiteral("form")) + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// The piece size decides where one read ends and the next begins, so callers can place those
// borders inside headers or between parts. The end of the body and a failure both stop the loop;
// the caller tells them apart by comparing the bytes.
QByteArray readAll(MultipartFormBody &body, qint64 piece)
{
    QByteArray all;
    QByteArray buffer(piece, Qt::Uninitialized);
    for (;;) {
        const qint64 got = body.read(buffer.data(), piece);
        if (got <= 0)
            break;
        all.append(buffer.constData(), got);
    }
    return all;
}

} // namespace

TEST(MultipartFormBodyTest, NamesAreEscapedAsBrowsersDo)
{
    // A quote, CR or LF would break the quoted name in the part's header, so these become %22, %0D
    // and %0A. Spaces, UTF-8 bytes and the percent sign itself stay as they are.
    const struct
    {
        QString name;
        QByteArray escaped;
    } cases[] = {
        {QStringLiteral("plain.txt"), "plain.txt"},
        {QStringLiteral("say \"hi\".txt"), "say %22hi%22.txt"},
        {QStringLiteral("line\r\nbreak.txt"), "line%0D%0Abreak.txt"},
        {QStringLiteral("日本語.pdf"), QStringLiteral("日本語.pdf").toUtf8()},
        {QStringLiteral("100%.txt"), "100%.txt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MultipartFormBody::escapedName(c.name), c.escaped) << c.name.toStdString();
}

TEST(MultipartFormBodyTest, BoundaryIsNineCharactersAndSixteenUpperHexDigits)
{
    const QByteArray boundary = MultipartFormBody::makeBoundary();
    // Nine characters of prefix and sixteen hex digits make 25; mid(9) below skips the prefix.
    ASSERT_EQ(boundary.size(), 25);
    EXPECT_TRUE(boundary.startsWith("Boundary+"));
    for (const char c : boundary.mid(9))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << boundary.toStdString();
    EXPECT_NE(MultipartFormBody::makeBoundary(), boundary);
}

TEST(MultipartFormBodyTest, BodyIsFramedAndItsLengthKnownBeforeReading)
{
    const QString path = writeFile(QStringLiteral("a.txt"), "hello");
    // A fixed boundary makes the whole body predictable to the byte.
    MultipartFormBody body("B");
    body.appendField(QStringLiteral("title"), "T");
    ASSERT_TRUE(body.appendFile(QStringLiteral("files[]"), path));
    // The line break before a boundary belongs to the boundary and not to the part, so the first
    // boundary has none and "T" and "hello" end without extra bytes.
    const QByteArray expected = "--B\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT"
                                "\r\n--B\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.txt\"\r\n"
                                "Content-Type: text/plain\r\n\r\nhello"
                                "\r\n--B--\r\n";
    // Asked before open(), because an upload states its length before the first byte goes out.
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_EQ(body.contentType(), QByteArray("multipart/form-data; boundary=B"));
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    // Pieces of 1 and 7 bytes cut through headers, contents and the borders between parts, while
    // 4096 is more than the whole body. seek(0) lets the same open body serve all three rounds.
    for (const qint64 piece : {qint64(1), qint64(7), qint64(4096)}) {
        ASSERT_TRUE(body.seek(0));
        EXPECT_EQ(readAll(body, piece), expected) << piece;
    }
}

TEST(MultipartFormBodyTest, FileThatChangesSizeWhileReadEndsTheRead)
{
    const struct
    {
        const char *what;
        // The file was appended with 200000 bytes: 100 falls short of that length and 300000 goes
        // past it.
        qint64 newSize;
    } cases[] = {{"shrinks", 100}, {"grows", 300000}};
    for (const auto &c : cases) {
        // Written anew for each case, so the second one starts from 200000 bytes again after the
        // first has cut the file down.
        const QString path = writeFile(QStringLiteral("changing.bin"), QByteArray(200000, 'x'));
        MultipartFormBody body;
        ASSERT_TRUE(body.appendFile(QStringLiteral("files[]"), path));
        ASSERT_TRUE(body.open(QIODevice::ReadOnly));
        QByteArray buffer(1000, Qt::Uninitialized);
        ASSERT_GT(body.read(buffer.data(), buffer.size()), 0);
        ASSERT_TRUE(QFile::resize(path, c.newSize));
        qint64 got = 0;
        while ((got = body.read(buffer.data(), buffer.size())) > 0) {
        }
        // The loop keeps the last result. A 0 would look like the normal end of a body, although
        // its length no longer fits the file, so the read has to end with -1 and failure() has to
        // name the file.
        EXPECT_EQ(got, -1) << c.what;
        ASSERT_TRUE(body.failure()) << c.what;
        EXPECT_TRUE(body.failure()->contains(QStringLiteral("changing.bin"))) << c.what;
    }
}

TEST(MultipartFormBodyTest, RefusesWhatIsNotAReadableRegularFile)
{
    const QString folder = test::scratchDir(QStringLiteral("not-files"));
    const QString fifo = folder + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path : {folder, fifo, folder + QStringLiteral("/missing")}) {
        MultipartFormBody body;
        QString reason;
        EXPECT_FALSE(body.appendFile(QStringLiteral("files[]"), path, {}, &reason)) << path.toStdString();
        EXPECT_FALSE(reason.isEmpty());
        // A refused file must leave nothing behind in the body, not even the header of its part.
        EXPECT_TRUE(body.isEmpty());
    }
}

TEST(DirectItemMailRequestTest, FieldsAreFlattenedWithEachRecipientStartingAtItsAddress)
{
    const QJsonObject parameters{
        {QStringLiteral("title"), QStringLiteral("Report")},
        {QStringLiteral("notify"), true},
        {QStringLiteral("auto_send"), false},
        {QStringLiteral("expires_at"), QJsonValue()},
        {QStringLiteral("destinations"),
         QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("a@example.com")}, {QStringLiteral("lang"), QStringLiteral("en")}},
                    QJsonObject{{QStringLiteral("email"), QStringLiteral("b@example.com")},
                                {QStringLiteral("lang"), QStringLiteral("ja")},
                                {QStringLiteral("download_limit"), 1}}}},
    };
    // The order is that of QJsonObject, which sorts its keys, so title comes last here though it
    // was written first. The address is the exception: it is moved ahead of download_limit and
    // lang, so that each email entry marks where a new recipient starts. True becomes 1, false 0,
    // and null an empty value.
    const QList<QPair<QString, QByteArray>> expected{
        {QStringLiteral("auto_send"), "0"},
        {QStringLiteral("destinations[][email]"), "a@example.com"},
        {QStringLiteral("destinations[][lang]"), "en"},
        {QStringLiteral("destinations[][email]"), "b@example.com"},
        {QStringLiteral("destinations[][download_limit]"), "1"},
        {QStringLiteral("destinations[][lang]"), "ja"},
        {QStringLiteral("expires_at"), ""},
        {QStringLiteral("notify"), "1"},
        {QStringLiteral("title"), "Report"},
    };
    EXPECT_EQ(DirectItemMailRequest::formFields(parameters), expected);
}

TEST(DirectItemMailRequestTest, UrlAcceptLanguageAndUserAgent)
{
    const QUrl api(QStringLiteral("http://api.localhost:1234"));
    // The storage type affects the query alone; the path is the same for both.
    EXPECT_EQ(DirectItemMailRequest::url(api, QStringLiteral("OBJECT STORAGE")).toString(),
              QStringLiteral("http://api.localhost:1234/item_mails/direct?tmp_root_type=WEB"));
    EXPECT_EQ(DirectItemMailRequest::url(api, QStringLiteral("BLOCK STORAGE")).toString(),
              QStringLiteral("http://api.localhost:1234/item_mails/direct"));
    EXPECT_EQ(DirectItemMailRequest::acceptLanguage({QStringLiteral("ja-JP"), QStringLiteral("en")}),
              QByteArray("ja-JP;q=1, en;q=0.9"));
    const QStringList many{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g")};
    // Each place lowers the weight by 0.1, from 1 to 0.5 at the sixth language; the seventh is
    // left out.
    EXPECT_EQ(DirectItemMailRequest::acceptLanguage(many), QByteArray("a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5"));
    const QByteArray agent = DirectItemMailRequest::userAgent(QStringLiteral("FerrowOSX"), QStringLiteral("1.2.3"));
    EXPECT_TRUE(agent.startsWith("FerrowOSX/1.2.3 (Linux ")) << agent.toStdString();
    // The "ë" takes two bytes in UTF-8 but gives one question mark: the replacement goes by
    // character and keeps the name in ASCII.
    EXPECT_TRUE(DirectItemMailRequest::userAgent(QStringLiteral("Fërrow"), QStringLiteral("1")).startsWith("F?rrow/1"));
}
