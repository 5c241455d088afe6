/*
 * Pins down the byte format of the text compressor and the answers of both directions. A code
 * stands for a codebook text, 254 announces one verbatim byte, and 255 announces a run, followed
 * by its length less one. The helpers wrap the raw pointer functions in byte arrays, so that the
 * tests compare whole values. Fixed vectors come first, then full outputs and cut-off input, then
 * random data from fixed seeds, so that a failing round can be repeated.
 */
#include "Smaz.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>

using namespace kvt;

namespace {

QByteArray compress(const QByteArray &input, int capacity = 4096)
{
    QByteArray output(capacity, '\0');
    const int length = smaz_compress(input.constData(), int(input.size()), output.data(), capacity);
    // An answer above the capacity is the signal for a full output, not a length, so the buffer
    // must not be cut to it.
    if (length > capacity)
        return QByteArray("overflow");
    return output.left(length);
}

// Decompresses from a heap copy of exactly the input's size, so that a read past its end is
// caught by the address sanitizer.
int decompress(const QByteArray &input, QByteArray *output, int capacity = 4096)
{
    std::vector<char> exact(input.begin(), input.end());
    output->fill('\0', capacity);
    const int length = smaz_decompress(exact.data(), int(exact.size()), output->data(), capacity);
    // Cuts the output only for a real length. After an overflow or malformed answer it keeps its
    // full capacity, and its content means nothing.
    if (length >= 0 && length <= capacity)
        output->truncate(length);
    return length;
}

// Takes ints because values such as 253 would be a narrowing error in a braced list where char is
// signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

} // namespace

TEST(SmazTest, CompressesTheVectorsOfTheScheme)
{
    EXPECT_EQ(compress("the"), bytes({1}));
    EXPECT_EQ(compress(" "), bytes({0}));
    EXPECT_EQ(compress(".com"), bytes({253}));
    EXPECT_EQ(compress("Q"), bytes({254, 'Q'}));
    // The longest text wins: "the" rather than "th" + "e".
    EXPECT_EQ(compress("the end"), compress("the") + compress(" end"));
    // Bytes without a codebook text gather in front of the next code.
    EXPECT_EQ(compress("QZthe"), bytes({255, 1, 'Q', 'Z', 1}));

    // A run holds at most 256 bytes, as its length less one must fit a byte. So 300 splits into
    // 256, written as 255, and 44, written as 43.
    const QByteArray many(300, 'Q');
    const QByteArray expected = bytes({255, 255}) + QByteArray(256, 'Q') + bytes({255, 43}) + QByteArray(44, 'Q');
    EXPECT_EQ(compress(many), expected);
}

TEST(SmazTest, DecompressesCodesAndRuns)
{
    QByteArray output;
    EXPECT_EQ(decompress(bytes({253}), &output), 4);
    EXPECT_EQ(output, ".com");
    // Adds up to 3 for "the", 1 for the space, 1 for Q and 2 for the run: 7.
    EXPECT_EQ(decompress(bytes({1, 0, 254, 'Q', 255, 1, 'x', 'y'}), &output), 7);
    EXPECT_EQ(output, "the Qxy");
    EXPECT_EQ(decompress(QByteArray(), &output), 0);
}

TEST(SmazTest, ReportsAFullOutputAsCapacityPlusOne)
{
    QByteArray output;
    EXPECT_EQ(decompress(bytes({253}), &output, 3), 4);
    // The 9 announces ten bytes, one more than the capacity of 9, so the answer is 10.
    EXPECT_EQ(decompress(bytes({255, 9, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}), &output, 9), 10);

    char small[4];
    const QByteArray input(10, 'Q');
    EXPECT_EQ(smaz_compress(input.constData(), int(input.size()), small, 4), 5);
    // Even with no room at all the answer is capacity plus one, here 1.
    EXPECT_EQ(smaz_compress("the", 3, small, 0), 1);
}

TEST(SmazTest, RefusesInputThatAnnouncesMoreThanItHolds)
{
    QByteArray output;
    EXPECT_EQ(decompress(bytes({254}), &output), SmazMalformedInput);
    EXPECT_EQ(decompress(bytes({1, 255}), &output), SmazMalformedInput);
    // Announces eleven bytes and holds two; the next case announces 256 and is a single byte
    // short.
    EXPECT_EQ(decompress(bytes({255, 10, 'a', 'b'}), &output), SmazMalformedInput);
    EXPECT_EQ(decompress(bytes({255, 255}) + QByteArray(255, 'x'), &output), SmazMalformedInput);
}

TEST(SmazTest, RoundTripsTextAndBinary)
{
    const QByteArray text = "Nothing is more difficult, and therefore more precious, than to be able to decide";
    QByteArray output;
    const QByteArray packed = compress(text);
    EXPECT_LT(packed.size(), text.size());
    ASSERT_EQ(decompress(packed, &output), text.size());
    EXPECT_EQ(output, text);

    QRandomGenerator random(4113);
    for (int round = 0; round < 500; ++round) {
        QByteArray input(int(random.bounded(0, 700)), '\0');
        for (char &c : input)
            c = char(random.bounded(256));
        // At worst each byte takes two, so 699 bytes need at most 1398 and the default capacity of
        // 4096 is enough.
        const QByteArray compressed = compress(input);
        ASSERT_NE(compressed, QByteArray("overflow"));
        ASSERT_EQ(decompress(compressed, &output), input.size());
        ASSERT_EQ(output, input);
    }
}

// Thousands of random and damaged inputs: every answer is a length within the buffer, the
// overflow signal or the malformed signal, and nothing is read past the input (run under the
// address sanitizer by the smaz_sanitized_fuzz test too).
TEST(SmazTest, SurvivesRandomAndDamagedInput)
{
    QRandomGenerator random(1113);
    QByteArray output;
    for (int round = 0; round < 5000; ++round) {
        QByteArray input;
        if (round % 2 == 0) {
            input.resize(int(random.bounded(0, 64)));
            for (char &c : input)
                c = char(random.bounded(256));
            // Favour the verbatim codes, where damage matters.
            if (!input.isEmpty() && random.bounded(2) == 0)
                input[input.size() - 1] = char(random.bounded(2) == 0 ? 254 : 255);
        } else {
            // Odd rounds start from a valid stream, cut it anywhere from nothing to its full
            // length and overwrite one byte, which reaches deeper than pure noise.
            QByteArray plain(int(random.bounded(1, 300)), '\0');
            for (char &c : plain)
                c = char(random.bounded(256));
            input = compress(plain);
            input.truncate(int(random.bounded(input.size() + 1)));
            if (!input.isEmpty())
                input[int(random.bounded(input.size()))] = char(random.bounded(256));
        }
        // Ranges from 0 to 599, so that outputs which are too small come up as well.
        const int capacity = int(random.bounded(0, 600));
        const int result = decompress(input, &output, capacity);
        ASSERT_TRUE(result == SmazMalformedInput || (result >= 0 && result <= capacity + 1)) << result;
    }
}
