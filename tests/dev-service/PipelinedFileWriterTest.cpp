#include "Crc32c.h"
#include "PipelinedFileWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <fcntl.h>

using namespace ferrow::dev;

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char((index * 7 + index / 251) & 0xff);
    return bytes;
}

} // namespace

// Pieces received into the writer's own space and pieces copied in from elsewhere land in order,
// across several turns of the ring, and the check covers exactly what was written.
TEST(PipelinedFileWriterTest, WritesEveryPieceInOrderAndChecksIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("received"));
    const QByteArray data = pattern(qsizetype(PipelinedFileWriter::SlotSize * PipelinedFileWriter::SlotCount * 3 + 12345));

    Crc32c check;
    {
        PipelinedFileWriter out(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), check);
        qsizetype at = 0;
        bool copied = false;
        while (at < data.size()) {
            const auto [into, room] = out.space();
            const qsizetype length = std::min<qsizetype>({qsizetype(room), 70001, data.size() - at});
            // Every other piece arrives somewhere else and has to be copied in.
            if (copied) {
                ASSERT_TRUE(out.accept(data.constData() + at, size_t(length)));
            } else {
                std::memcpy(into, data.constData() + at, size_t(length));
                ASSERT_TRUE(out.accept(into, size_t(length)));
            }
            copied = !copied;
            at += length;
        }
        ASSERT_TRUE(out.finish());
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), data);
    Crc32c expected;
    expected.add(data.constData(), size_t(data.size()));
    EXPECT_EQ(check.hex(), expected.hex());
}

// A descriptor that cannot be written fails the transfer instead of hanging the reader once the
// ring is full.
TEST(PipelinedFileWriterTest, AFailedWriteIsReportedAndNeverBlocksTheReader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read-only"));
    QFile(path).open(QIODevice::WriteOnly);
    Crc32c check;
    PipelinedFileWriter out(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC), check);
    const QByteArray piece = pattern(qsizetype(PipelinedFileWriter::SlotSize));
    bool accepted = true;
    for (size_t round = 0; round < PipelinedFileWriter::SlotCount * 4; ++round)
        accepted = out.accept(piece.constData(), size_t(piece.size())) && accepted;
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(out.finish());
}
