#include "core/Sha1Pipeline.h"
#include "core/Sha1Stream.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

using ferrow::Sha1Stream;

namespace {

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace

TEST(Sha1StreamTest, PiecesGiveTheDigestOfTheWhole)
{
    QByteArray data;
    for (int i = 0; i < 100000; ++i)
        data.append(char(i * 7));
    for (const qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(4096), data.size()}) {
        Sha1Stream stream;
        for (qsizetype at = 0; at < data.size(); at += piece)
            stream.addData(data.constData() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(stream.result(), sha1(data)) << piece;
        EXPECT_EQ(stream.length(), data.size());
    }
    EXPECT_EQ(Sha1Stream().result(), sha1({}));
}

TEST(Sha1StreamTest, ACopyGoesOnOnItsOwn)
{
    Sha1Stream kept;
    kept.addData("abc", 3);
    Sha1Stream copy = kept;
    copy.addData("def", 3);
    // Reading a digest does not end the stream.
    EXPECT_EQ(kept.result(), sha1("abc"));
    kept.addData("xyz", 3);
    EXPECT_EQ(kept.result(), sha1("abcxyz"));
    EXPECT_EQ(copy.result(), sha1("abcdef"));

    Sha1Stream moved = std::move(copy);
    EXPECT_EQ(moved.result(), sha1("abcdef"));
    EXPECT_EQ(copy.length(), 0); // NOLINT: a moved-from stream starts afresh
    EXPECT_EQ(copy.result(), sha1({}));

    moved.reset();
    EXPECT_EQ(moved.result(), sha1({}));
}

TEST(Sha1PipelineTest, PiecesFilledInTurnGiveTheDigestOfTheWhole)
{
    QByteArray data;
    for (int i = 0; i < 300000; ++i)
        data.append(char(i * 13 + i / 7));
    // One piece makes each fill wait for the digest; several let the filler run ahead.
    for (const int pieces : {1, 2, 4}) {
        for (const qsizetype pieceSize : {qsizetype(1000), qsizetype(65536)}) {
            Sha1Stream stream;
            stream.addData("kept", 4); // what the stream held before goes first
            ferrow::Sha1Pipeline pipeline(stream, pieceSize, pieces);
            qsizetype at = 0;
            for (qsizetype round = 0; at < data.size(); ++round) {
                // Lengths that vary, short of the piece too, and an empty hand-over now and then.
                const qsizetype length = std::min({data.size() - at, pieceSize, qsizetype(round % 5 == 4 ? 0 : 1 + (round * 977) % pieceSize)});
                char *piece = pipeline.piece();
                EXPECT_EQ(pipeline.piece(), piece); // the same until handed over
                std::memcpy(piece, data.constData() + at, size_t(length));
                pipeline.add(length);
                at += length;
            }
            pipeline.finish();
            EXPECT_EQ(stream.result(), sha1("kept" + data)) << pieces << " " << pieceSize;
            EXPECT_EQ(stream.length(), data.size() + 4);
        }
    }
}

TEST(Sha1PipelineTest, GivenUpWithPiecesWaitingItEndsAndLeavesTheStreamUsable)
{
    Sha1Stream stream;
    {
        ferrow::Sha1Pipeline pipeline(stream, 1 << 20, 2);
        for (int i = 0; i < 2; ++i) {
            std::memset(pipeline.piece(), 'x', 1 << 20);
            pipeline.add(1 << 20);
        }
    }
    stream.reset();
    stream.addData("abc", 3);
    EXPECT_EQ(stream.result(), sha1("abc"));
}
