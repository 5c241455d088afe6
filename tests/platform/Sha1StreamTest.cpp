#include "core/Sha1Stream.h"

#include <QCryptographicHash>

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
