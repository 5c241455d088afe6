// The one reader of HTTP/1.1 answers that the session's kept connections and the storage
// transfer share: every framing read the same whether the bytes come at once or one at a time,
// and each bound failing with the text that names it.

#include "KVTHTTPAnswerReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kvt::KVTHTTPAnswerReader;
using Step = KVTHTTPAnswerReader::Step;

namespace {

struct Read
{
    std::vector<Step> steps; // every step but More, in order
    KVTHTTPAnswerReader reader;
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), then the connection's end.
void feed(Read &read, const std::string &bytes, size_t piece)
{
    const size_t step = piece == 0 ? bytes.size() : piece;
    const auto readOn = [&read](bool ended) {
        for (;;) {
            const Step got = read.reader.next(ended);
            if (got == Step::More || (!read.steps.empty() && (read.steps.back() == Step::Done || read.steps.back() == Step::Failed)))
                return;
            read.steps.push_back(got);
        }
    };
    for (size_t at = 0; at < bytes.size(); at += step) {
        read.reader.append(QByteArray::fromStdString(bytes.substr(at, step)));
        readOn(false);
    }
    readOn(true);
}

TEST(AnswerReaderTest, EveryFramingIsReadAlikeWhetherItComesWholeOrAByteAtATime)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        std::vector<Step> steps;
        QByteArray body;
        bool keeps;
        bool excess = false;
        bool headRequest = false;
    };
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {Step::Head, Step::Done}, "hello", true},
        {"chunked with trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nT: t\r\n\r\n",
         {Step::Head, Step::BodyEnd, Step::Done}, "hello", true},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", {Step::Head, Step::Done}, "", true},
        {"until the connection's end", "HTTP/1.1 200 OK\r\n\r\nhello", {Step::Head, Step::Done}, "hello", false},
        {"closing", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", {Step::Head, Step::Done}, "", false},
        {"older protocol kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
         {Step::Head, Step::Done}, "", true},
        {"bytes beyond the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", {Step::Head, Step::Done}, "ok", true, true},
        {"head request", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", {Step::Head, Step::Done}, "", true, false, true},
    };
    for (const Case &c : cases) {
        for (const size_t piece : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + (piece ? ", a byte at a time" : ", at once"));
            Read read{{}, KVTHTTPAnswerReader(1024, c.headRequest)};
            feed(read, c.bytes, piece);
            EXPECT_EQ(read.steps, c.steps) << read.reader.failure().toStdString();
            EXPECT_EQ(read.reader.body(), c.body);
            EXPECT_EQ(read.reader.keepsConnection(), c.keeps);
            EXPECT_EQ(read.reader.hasExcess(), c.excess);
        }
    }
}

TEST(AnswerReaderTest, AnAnswerBeyondABoundFailsWithTheBoundsText)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        QString failure;
        bool oversized;
    };
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::vector<Case> cases = {
        {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n", QStringLiteral("The answer's body is longer than 1024 bytes."), true},
        {"chunks", chunked + "401\r\n", QStringLiteral("The answer's body is longer than 1024 bytes."), true},
        {"until the end", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1025, 'x'), QStringLiteral("The answer's body is longer than 1024 bytes."), true},
        {"head", "HTTP/1.1 200 OK\r\nX: " + std::string(64 * 1024, 'h'), QStringLiteral("The answer's head is longer than 65536 bytes."), true},
        {"trailers", chunked + "0\r\nX: " + std::string(64 * 1024, 't'), QStringLiteral("The answer's head is longer than 65536 bytes."), true},
        {"chunk-size line", chunked + std::string(4097, '0'), QStringLiteral("A chunk-size line of the answer is longer than 4096 bytes."), true},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", QStringLiteral("The answer is not HTTP/1."), false},
        {"malformed length", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\n", QStringLiteral("The answer's length is malformed."), false},
        {"malformed chunk", chunked + "zz\r\n", QStringLiteral("The answer's chunk is malformed."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read read{{}, KVTHTTPAnswerReader(1024)};
        feed(read, c.bytes, 0);
        ASSERT_FALSE(read.steps.empty());
        EXPECT_EQ(read.steps.back(), Step::Failed);
        EXPECT_EQ(read.reader.failure(), c.failure);
        EXPECT_EQ(read.reader.oversized(), c.oversized);
        EXPECT_TRUE(read.reader.body().isEmpty());
    }
}

// An answer that never ends fails at the body's bound, and what it held up to then stays within
// the bound: the room kept for the body never goes past it, whatever the framing. The bound is no
// power of two, so a room grown by plain doubling would pass it.
TEST(AnswerReaderTest, AnEndlessAnswerHoldsNoMoreThanItsBoundWhileItIsRead)
{
    const qint64 bound = 3 * 1024 * 1024 + 1000;
    const std::string block(64 * 1024, 'x');
    const struct
    {
        const char *name;
        std::string head;
        std::string filler;
    } cases[] = {
        {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10000\r\n" + block + "\r\n"},
        {"small chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3e8\r\n" + std::string(1000, 'y') + "\r\n"},
        {"until the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", block},
        {"a length at the bound", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bound) + "\r\n\r\n", block},
    };
    // One read of the connection: 48 fillers at a time.
    const qsizetype read = qsizetype(48 * 1024 + 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KVTHTTPAnswerReader reader(bound);
        std::string stream = c.head;
        qint64 fed = 0;
        Step step = Step::More;
        while (step != Step::Failed && step != Step::Done && fed < 4 * bound) {
            while (stream.size() < size_t(read))
                stream += c.filler;
            reader.append(QByteArray::fromStdString(stream.substr(0, size_t(read))));
            stream.erase(0, size_t(read));
            fed += read;
            while ((step = reader.next()) == Step::Head) {
            }
            ASSERT_LE(reader.body().capacity(), bound) << "after " << fed << " bytes";
        }
        if (std::string(c.name).starts_with("a length")) {
            // Whole at the bound, in a room no larger.
            EXPECT_EQ(step, Step::Done);
            EXPECT_EQ(reader.body().size(), bound);
        } else {
            EXPECT_EQ(step, Step::Failed);
            EXPECT_TRUE(reader.oversized());
            EXPECT_EQ(reader.failure(), KVTHTTPAnswerReader::bodyTooLong(bound));
        }
    }
}

} // namespace
