#include "FanOutPipeline.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace ferrow::dev;

namespace {

QByteArray bytePattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char((index * 11 + index / 509) & 0xff);
    return bytes;
}

} // namespace

// Every stage sees every byte once and in order, whether it was received into the pipeline's own
// space or copied in, across several turns of the ring.
TEST(FanOutPipelineTest, EveryStageSeesTheWholeStreamInOrder)
{
    const QByteArray data = bytePattern(qsizetype(FanOutPipeline::SlotSize * FanOutPipeline::SlotCount * 3 + 4321));
    QByteArray first, second;
    {
        FanOutPipeline pipeline({
            [&first](const char *bytes, size_t size) {
                first.append(bytes, qsizetype(size));
                return true;
            },
            [&second](const char *bytes, size_t size) {
                second.append(bytes, qsizetype(size));
                return true;
            },
        });
        qsizetype at = 0;
        bool copied = false;
        while (at < data.size()) {
            const auto [into, room] = pipeline.space();
            const qsizetype length = std::min<qsizetype>({qsizetype(room), 300007, data.size() - at});
            if (copied) {
                ASSERT_TRUE(pipeline.accept(data.constData() + at, size_t(length)));
            } else {
                std::memcpy(into, data.constData() + at, size_t(length));
                ASSERT_TRUE(pipeline.accept(into, size_t(length)));
            }
            copied = !copied;
            at += length;
        }
        ASSERT_TRUE(pipeline.finish());
    }
    EXPECT_TRUE(first == data);
    EXPECT_TRUE(second == data);
}

// A stage that fails is reported to the receiver, which is never held up by it, while the other
// stages are left to drain.
TEST(FanOutPipelineTest, AFailedStageIsReportedAndNeverBlocksTheReceiver)
{
    std::atomic<int> failing{0};
    FanOutPipeline pipeline({
        [&failing](const char *, size_t) {
            ++failing;
            return false;
        },
        [](const char *, size_t) { return true; },
    });
    const QByteArray piece = bytePattern(qsizetype(FanOutPipeline::SlotSize));
    bool accepted = true;
    for (size_t round = 0; round < FanOutPipeline::SlotCount * 4; ++round)
        accepted = pipeline.accept(piece.constData(), size_t(piece.size())) && accepted;
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(pipeline.finish());
    EXPECT_EQ(failing.load(), 1);
}
