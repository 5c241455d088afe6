// The reader against in-memory archives: every result code, the format's edge cases and the
// hostile inputs an archive from outside may hold.

#include "MemoryOperations.h"
#include "TarBuilder.h"
#include "TarReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

constexpr size_t MiB4 = 4 * 1024 * 1024;

struct Outcome
{
    int openCode = 0;
    std::vector<int> codes; // each tarReaderNextEntry result, the last one non-zero
    uint64_t consumed = 0;
    int progressCalls = 0;

    int last() const { return codes.empty() ? openCode : codes.back(); }
};

struct ProgressCounter
{
    int calls = 0;
    int stopAfter = -1; // answer non-zero on this call (1-based)
};

int countProgress(TarReaderState *, void *context)
{
    auto *counter = static_cast<ProgressCounter *>(context);
    ++counter->calls;
    return counter->calls == counter->stopAfter ? 1 : 0;
}

// The reader reaches `memory` through its callbacks.
Outcome extract(MemoryOperations & /*memory*/, const char *destination = "/d", int stopAfter = -1,
                const OperationSet &operations = MemoryOperations::operationSet())
{
    Outcome outcome;
    TarReaderState *state = tarReaderOpen("/a.ferrowz", destination, &operations, &outcome.openCode);
    if (!state)
        return outcome;
    ProgressCounter counter{0, stopAfter};
    // A bound keeps a reader that fails to advance from hanging the test.
    for (int i = 0; i < 100000; ++i) {
        outcome.codes.push_back(tarReaderNextEntry(state, countProgress, &counter));
        if (outcome.codes.back() != TarResultOk)
            break;
    }
    outcome.consumed = state->consumed;
    outcome.progressCalls = counter.calls;
    EXPECT_EQ(tarReaderClose(state), 0);
    return outcome;
}

TEST(TarReader, EmptyArchiveEndsAtOnceCountingBothEndBlocks)
{
    // Only the typeflag decides: the rest of the block is not looked at.
    QByteArray block(512, '\0');
    block[0] = 'z';
    MemoryOperations memory(block);
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.codes, std::vector<int>{TarResultEndOfArchive});
    EXPECT_EQ(outcome.consumed, 1024u);
    EXPECT_TRUE(memory.files.empty());
    EXPECT_TRUE(memory.folders.empty());
    EXPECT_EQ(memory.liveAllocations, 0);
    EXPECT_EQ(memory.openHandles, 0);
}

TEST(TarReader, ExtractsFoldersAndFilesWithTimes)
{
    MemoryOperations memory(TarBuilder()
                                .folder("dir/", 1111)
                                .file("dir/a.txt", "hello", 2222)
                                .file("dir/empty", {}, 3333)
                                .end()
                                .bytes());
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.codes, (std::vector<int>{0, 0, 0, TarResultEndOfArchive}));
    EXPECT_EQ(outcome.consumed, uint64_t(memory.archive.size()));
    EXPECT_EQ(memory.folders.at("/d/dir/"), 1111u);
    EXPECT_EQ(memory.files.at("/d/dir/a.txt").data, "hello");
    EXPECT_EQ(memory.files.at("/d/dir/a.txt").mtime, 2222u);
    // An empty file is created and stamped, with no progress call.
    EXPECT_TRUE(memory.files.at("/d/dir/empty").data.isEmpty());
    EXPECT_TRUE(memory.files.at("/d/dir/empty").timestamped);
    EXPECT_EQ(memory.files.at("/d/dir/empty").mtime, 3333u);
    EXPECT_EQ(outcome.progressCalls, 1);
    EXPECT_EQ(memory.openHandles, 0);
}

TEST(TarReader, TimeStampIsSetAfterTheFileIsClosed)
{
    MemoryOperations memory(TarBuilder().file("f", "x").end().bytes());
    extract(memory);
    const auto close = std::find(memory.calls.begin(), memory.calls.end(), "close /d/f");
    const auto time = std::find(memory.calls.begin(), memory.calls.end(), "time /d/f");
    ASSERT_NE(close, memory.calls.end());
    ASSERT_NE(time, memory.calls.end());
    EXPECT_LT(close, time);
}

TEST(TarReader, LargeFileMovesInBufferSizedChunks)
{
    const QByteArray content(int(MiB4 + 1), 'q');
    MemoryOperations memory(TarBuilder().file("big", content).end().bytes());
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.last(), TarResultEndOfArchive);
    EXPECT_EQ(memory.reads, (std::vector<size_t>{512, MiB4, 512, 512}));
    EXPECT_EQ(memory.writes, (std::vector<size_t>{MiB4, 1}));
    EXPECT_EQ(outcome.progressCalls, 2);
    EXPECT_EQ(memory.files.at("/d/big").data, content);
}

// With a copy operation the data goes from the archive to the file without the buffer; chunks,
// progress, the dropped padding and the failures stay the same.
TEST(TarReader, ACopyOperationMovesTheSameChunks)
{
    const QByteArray content(int(MiB4 + 1), 'q');
    const QByteArray archive = TarBuilder().file("big", content).end().bytes();
    MemoryOperations buffered(archive);
    const Outcome expected = extract(buffered);
    MemoryOperations memory(archive);
    const Outcome outcome = extract(memory, "/d", -1, MemoryOperations::operationSetWithCopy());
    EXPECT_EQ(outcome.codes, expected.codes);
    EXPECT_EQ(outcome.consumed, expected.consumed);
    EXPECT_EQ(outcome.progressCalls, 2);
    EXPECT_EQ(memory.copies, (std::vector<size_t>{MiB4, 1}));
    EXPECT_EQ(memory.reads, (std::vector<size_t>{512, 511, 512}));
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_EQ(memory.files.at("/d/big").data, content);

    const struct
    {
        const char *name;
        QByteArray archive;
        size_t writeLimit;
        int code;
    } failures[] = {
        {"archive ends in the data", archive.left(512 + 1000), SIZE_MAX, TarResultUnexpectedEOF},
        {"archive ends in the padding", archive.left(512 + int(MiB4) + 100), SIZE_MAX, TarResultUnexpectedEOF},
        {"short write", archive, 2, TarResultOutputFileOpenFailed},
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.name);
        MemoryOperations failing(c.archive);
        failing.writeLimit = c.writeLimit;
        EXPECT_EQ(extract(failing, "/d", -1, MemoryOperations::operationSetWithCopy()).last(), c.code);
        EXPECT_FALSE(failing.files.at("/d/big").timestamped);
    }
}

TEST(TarReader, ShortReadsOfTheCallbackAreCompleted)
{
    const QByteArray content(5000, 'r');
    MemoryOperations memory(TarBuilder().file("f", content).end().bytes());
    memory.readChunkLimit = 100;
    EXPECT_EQ(extract(memory).last(), TarResultEndOfArchive);
    EXPECT_EQ(memory.files.at("/d/f").data, content);
}

TEST(TarReader, PrefixAndNameFillingTheirFieldsJoinTo256Bytes)
{
    const QByteArray prefix(155, 'p');
    const QByteArray name(100, 'n');
    const QByteArray block = TarBuilder::headerBlock({name, prefix, 0, 7, '0', {}});
    TarEntry entry;
    tarParseHeader(reinterpret_cast<const unsigned char *>(block.constData()), &entry);
    EXPECT_EQ(std::string(entry.path), (prefix + '/' + name).toStdString());
    EXPECT_EQ(std::strlen(entry.path), 256u);
    EXPECT_EQ(entry.mtime, 7u);
    EXPECT_EQ(entry.typeflag, '0');
}

TEST(TarReader, ParsesOctalUpToTheFirstNonDigit)
{
    struct Case { QByteArray field; uint64_t size; };
    const Case cases[] = {
        {"00000000017", 15},
        {"17 ", 15},
        {" 17", 0},              // no leading blanks are skipped
        {"178", 15},             // 8 ends the number
        {"777777777777", 68719476735ull},
        {"\x80\0\0\0\0\0\0\0\0\0\0\x01", 0}, // no base-256 form
    };
    for (const Case &c : cases) {
        const QByteArray block = TarBuilder::headerBlock({"f", {}, 0, 0, '0', c.field});
        TarEntry entry;
        tarParseHeader(reinterpret_cast<const unsigned char *>(block.constData()), &entry);
        EXPECT_EQ(entry.size, c.size) << c.field.toHex().constData();
    }
}

TEST(TarReader, PaxPathAndSizeApplyToTheNextHeaderOnly)
{
    const QByteArray longName = QByteArray(200, 'L');
    MemoryOperations memory(TarBuilder()
                                .pax(TarBuilder::paxRecord("path", longName))
                                .file("ignored-name", "one")
                                .file("second", "two")
                                .pax(TarBuilder::paxRecord("size", "3"))
                                .header({"sized", {}, 0, 5, '0', {}})
                                .data("abc")
                                .pax(TarBuilder::paxRecord("path", "paxdir") + TarBuilder::paxRecord("size", "99"))
                                .folder("ignored-folder")
                                .end()
                                .bytes());
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.last(), TarResultEndOfArchive);
    EXPECT_EQ(memory.files.at("/d/" + longName.toStdString()).data, "one");
    EXPECT_EQ(memory.files.at("/d/second").data, "two");
    EXPECT_EQ(memory.files.at("/d/sized").data, "abc");
    EXPECT_EQ(memory.folders.count("/d/paxdir"), 1u);
    EXPECT_EQ(memory.files.count("/d/ignored-name"), 0u);
}

TEST(TarReader, DestinationEndingInSlashGetsNoSecondSlash)
{
    MemoryOperations memory(TarBuilder().file("f", "x").end().bytes());
    extract(memory, "/d/");
    EXPECT_EQ(memory.files.count("/d/f"), 1u);
}

TEST(TarReader, JoinedPathLimitIs4095Bytes)
{
    char joined[TarPathCapacity];
    const std::string destination = "/d";
    const std::string fits(4095 - destination.size() - 1, 'a');
    EXPECT_EQ(tarJoinPath(destination.c_str(), fits.c_str(), joined, sizeof joined), TarResultOk);
    EXPECT_EQ(std::strlen(joined), 4095u);
    const std::string tooLong = fits + "a";
    EXPECT_EQ(tarJoinPath(destination.c_str(), tooLong.c_str(), joined, sizeof joined), TarResultPathTooLong);
    EXPECT_EQ(tarJoinPath("/d/", fits.c_str(), joined, sizeof joined), TarResultOk);
    EXPECT_EQ(std::string(joined), "/d/" + fits);

    // Through a pax path: 4,095 joined bytes extract, one more fails with 10 and opens nothing.
    const QByteArray name(4092, 'b');
    MemoryOperations ok(TarBuilder().pax(TarBuilder::paxRecord("path", name)).file("f", "x").end().bytes());
    EXPECT_EQ(extract(ok).last(), TarResultEndOfArchive);
    MemoryOperations tooLongArchive(
        TarBuilder().pax(TarBuilder::paxRecord("path", name + 'b')).file("f", "x").end().bytes());
    EXPECT_EQ(extract(tooLongArchive).last(), TarResultPathTooLong);
    EXPECT_TRUE(tooLongArchive.files.empty());
}

TEST(TarReader, ProgressCallbackCancels)
{
    MemoryOperations memory(TarBuilder().file("big", QByteArray(int(MiB4 * 2), 'c')).end().bytes());
    const Outcome outcome = extract(memory, "/d", 1);
    EXPECT_EQ(outcome.last(), TarResultCancelled);
    EXPECT_EQ(outcome.progressCalls, 1);
    EXPECT_TRUE(memory.files.at("/d/big").closed);
    EXPECT_FALSE(memory.files.at("/d/big").timestamped);
    EXPECT_EQ(memory.openHandles, 0);
}

// Archives that must fail with a given code, whatever they hold.
struct BadArchive
{
    const char *name;
    QByteArray bytes;
    int code;
};

QByteArray paxThenFile(const QByteArray &records, uint64_t headerSize = 1)
{
    return TarBuilder().pax(records).header({"f", {}, headerSize, 0, '0', {}}).data("x").end().bytes();
}

QByteArray paxWithSizeField(const QByteArray &records, uint64_t declared)
{
    TarBuilder builder;
    builder.header({"PaxHeaders/x", {}, declared, 0, 'x', {}}).data(records);
    return builder.file("f", "x").end().bytes();
}

std::vector<BadArchive> badArchives()
{
    const QByteArray fileHeader = TarBuilder::headerBlock({"f", {}, 1000, 0, '0', {}});
    return {
        {"no end block", TarBuilder().file("f", "x").bytes(), TarResultUnexpectedEOF},
        {"short header", QByteArray(100, 'a'), TarResultUnexpectedEOF},
        {"empty input", QByteArray(), TarResultUnexpectedEOF},
        {"truncated data", TarBuilder().raw(fileHeader).raw(QByteArray(600, 'd')).bytes(), TarResultUnexpectedEOF},
        {"data without padding", TarBuilder().raw(fileHeader).raw(QByteArray(1000, 'd')).bytes(),
         TarResultUnexpectedEOF},
        {"truncated pax data", TarBuilder().header({"x", {}, 600, 0, 'x', {}}).raw(QByteArray(512, ' ')).bytes(),
         TarResultUnexpectedEOF},
        {"pax without following header", TarBuilder().pax(TarBuilder::paxRecord("path", "p")).bytes(),
         TarResultUnexpectedEOF},
        {"huge size", TarBuilder().header({"f", {}, 077777777777ull, 0, '0', {}}).data("x").end().bytes(),
         TarResultUnexpectedEOF},
        {"huge pax size", paxThenFile(TarBuilder::paxRecord("size", "18446744073709551615"), 0),
         TarResultUnexpectedEOF},
        {"hard link", TarBuilder().header({"l", {}, 0, 0, '1', {}}).end().bytes(), TarResultUnknownHeaderType},
        {"symbolic link", TarBuilder().header({"l", {}, 0, 0, '2', {}}).end().bytes(), TarResultUnknownHeaderType},
        {"global pax", TarBuilder().header({"g", {}, 0, 0, 'g', {}}).end().bytes(), TarResultUnknownHeaderType},
        {"GNU long name", TarBuilder().header({"././@LongLink", {}, 0, 0, 'L', {}}).end().bytes(),
         TarResultUnknownHeaderType},
        {"pax then link", TarBuilder().pax(TarBuilder::paxRecord("path", "p")).header({"l", {}, 0, 0, '2', {}})
                              .end().bytes(), TarResultUnknownHeaderType},
        {"pax then pax", TarBuilder().pax(TarBuilder::paxRecord("path", "p")).pax(TarBuilder::paxRecord("path", "q"))
                             .file("f", "x").end().bytes(), TarResultBadTarStructure},
        {"pax then end", TarBuilder().pax(TarBuilder::paxRecord("path", "p")).end().bytes(), TarResultBadTarStructure},
        {"pax unknown key", paxThenFile(TarBuilder::paxRecord("mtime", "1700000000.5")), TarResultPaxHeaderMalformed},
        {"pax length zero", paxThenFile("0 size=1\n"), TarResultPaxHeaderMalformed},
        {"pax length too short", paxThenFile("3 path=abc\n"), TarResultPaxHeaderMalformed},
        {"pax length past data", paxThenFile("99 path=abc\n"), TarResultPaxHeaderMalformed},
        {"pax length past declared size", paxWithSizeField("12 path=abc\n", 8), TarResultPaxHeaderMalformed},
        {"pax length overflows", paxThenFile("99999999999999999999999 path=abc\n"), TarResultPaxHeaderMalformed},
        {"pax length wraps to fit", paxThenFile("18446744073709551627 path=a\n"), TarResultPaxHeaderMalformed},
        {"pax without length", paxThenFile(" path=abc\n"), TarResultPaxHeaderMalformed},
        {"pax without blank", paxThenFile("11path=abc\n"), TarResultPaxHeaderMalformed},
        {"pax length longer than the value", paxThenFile("12 size=1\n\n\n"), TarResultPaxHeaderMalformed},
        {"pax no line feed", paxThenFile("12 path=abcd"), TarResultPaxHeaderMalformed},
        {"pax size with junk", paxThenFile(TarBuilder::paxRecord("size", "12x")), TarResultPaxHeaderMalformed},
        {"pax size overflows", paxThenFile(TarBuilder::paxRecord("size", "18446744073709551616"), 0),
         TarResultPaxHeaderMalformed},
        {"pax size disagrees with header", paxThenFile(TarBuilder::paxRecord("size", "5"), 1),
         TarResultPaxHeaderMalformed},
        {"pax path with NUL", paxThenFile(TarBuilder::paxRecord("path", QByteArray("ok\0../../x", 10))),
         TarResultPaxHeaderMalformed},
        {"pax path of 4096 bytes", paxThenFile(TarBuilder::paxRecord("path", QByteArray(4096, 'p'))),
         TarResultPaxHeaderMalformed},
        {"pax data over the buffer", paxWithSizeField(QByteArray(int(MiB4 + 1), '\n'), MiB4 + 1),
         TarResultPaxHeaderMalformed},
        {"parent reference", TarBuilder().file("../escape", "x").end().bytes(), TarResultBadTarStructure},
        {"inner parent reference", TarBuilder().file("a/../../escape", "x").end().bytes(), TarResultBadTarStructure},
        {"parent folder", TarBuilder().folder("..").end().bytes(), TarResultBadTarStructure},
        {"parent folder slash", TarBuilder().folder("a/../").end().bytes(), TarResultBadTarStructure},
        {"absolute file", TarBuilder().file("/etc/escape", "x").end().bytes(), TarResultBadTarStructure},
        {"absolute folder", TarBuilder().folder("/").end().bytes(), TarResultBadTarStructure},
        {"empty component", TarBuilder().file("a//b", "x").end().bytes(), TarResultBadTarStructure},
        {"file with trailing slash", TarBuilder().file("a/", "x").end().bytes(), TarResultBadTarStructure},
        {"empty name", TarBuilder().file("", "x").end().bytes(), TarResultBadTarStructure},
        {"prefix escapes", TarBuilder().header({"x", "..", 1, 0, '0', {}}).data("x").end().bytes(),
         TarResultBadTarStructure},
        {"pax path escapes", paxThenFile(TarBuilder::paxRecord("path", "../../escape")), TarResultBadTarStructure},
        {"pax path absolute", paxThenFile(TarBuilder::paxRecord("path", "/tmp/escape")), TarResultBadTarStructure},
    };
}

TEST(TarReader, RefusesBadArchivesWithTheirCode)
{
    for (const BadArchive &bad : badArchives()) {
        SCOPED_TRACE(bad.name);
        MemoryOperations memory(bad.bytes);
        const Outcome outcome = extract(memory);
        EXPECT_EQ(outcome.last(), bad.code);
        EXPECT_EQ(memory.liveAllocations, 0);
        EXPECT_EQ(memory.openHandles, 0);
        for (const auto &[path, output] : memory.files)
            EXPECT_EQ(path.find(".."), std::string::npos) << path;
    }
}

TEST(TarReader, ReportsFailuresOfTheOperations)
{
    const QByteArray archive = TarBuilder().folder("dir/").file("dir/f", "data").end().bytes();
    struct Case
    {
        const char *name;
        std::function<void(MemoryOperations &)> setUp;
        int code;
    };
    const Case cases[] = {
        {"state allocation", [](MemoryOperations &m) { m.failAllocation = 0; }, TarResultAllocateFailed},
        {"buffer allocation", [](MemoryOperations &m) { m.failAllocation = 1; }, TarResultAllocateFailed},
        {"archive open", [](MemoryOperations &m) { m.failOpenArchive = true; }, TarResultTarFileOpenFailed},
        {"output open", [](MemoryOperations &m) { m.failOpenOutput = true; }, TarResultOutputFileOpenFailed},
        {"folder creation", [](MemoryOperations &m) { m.failCreateFolder = true; }, TarResultCreateFolderFailed},
        {"short write", [](MemoryOperations &m) { m.writeLimit = 2; }, TarResultOutputFileOpenFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryOperations memory(archive);
        c.setUp(memory);
        const Outcome outcome = extract(memory);
        EXPECT_EQ(outcome.last(), c.code);
        EXPECT_EQ(memory.liveAllocations, 0);
        EXPECT_EQ(memory.openHandles, 0);
        if (auto it = memory.files.find("/d/dir/f"); it != memory.files.end()) {
            EXPECT_FALSE(it->second.timestamped) << "a failed file must not look finished";
        }
    }
}

TEST(TarReader, ExistingFolderFailsWithCreateFolderFailed)
{
    MemoryOperations memory(TarBuilder().folder("a").folder("a").end().bytes());
    EXPECT_EQ(extract(memory).codes, (std::vector<int>{0, TarResultCreateFolderFailed}));
}

// Random damage to a valid archive must end in a code, never a crash, a hang or a write outside.
TEST(TarReader, SurvivesRandomDamage)
{
    const QByteArray seed = TarBuilder()
                                .folder("dir/")
                                .pax(TarBuilder::paxRecord("path", "dir/" + QByteArray(150, 'n')) +
                                     TarBuilder::paxRecord("size", "700"))
                                .header({"f", {}, 0, 1, '0', {}})
                                .data(QByteArray(700, 'd'))
                                .file("dir/small", "abc")
                                .end()
                                .bytes();
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seed;
        const int edits = 1 + int(random() % 8);
        for (int i = 0; i < edits; ++i) {
            const int at = int(random() % uint32_t(bytes.size()));
            switch (random() % 4) {
            case 0: bytes[at] = char(random()); break;
            case 1: bytes[at] = "0123456789 =\n/.x5"[random() % 17]; break;
            case 2: bytes.truncate(at); break;
            default: bytes.insert(at, QByteArray(int(random() % 40), char(random()))); break;
            }
            if (bytes.isEmpty())
                break;
        }
        MemoryOperations memory(bytes);
        const Outcome outcome = extract(memory);
        ASSERT_NE(outcome.last(), TarResultOk) << "round " << round;
        ASSERT_EQ(memory.openHandles, 0) << "round " << round;
        ASSERT_EQ(memory.liveAllocations, 0) << "round " << round;
        for (const auto &[path, output] : memory.files) {
            ASSERT_EQ(path.rfind("/d/", 0), 0u) << path;
            ASSERT_EQ(path.find("/../"), std::string::npos) << path;
        }
    }
}

} // namespace
