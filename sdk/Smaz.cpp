#include "Smaz.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kvt {

namespace {

// The published smaz codebook (BSD-licensed, (c) 2006-2009 Salvatore Sanfilippo): the text of
// each code 0-253. It is part of the wire format; peers decode with the same table.
constexpr std::array<std::string_view, 254> Codebook = {
    " ", "the", "e", "t", "a", "of", "o", "and", "i", "n", "s", "e ", "r", " th",
    " t", "in", "he", "th", "h", "he ", "to", "\r\n", "l", "s ", "d", " a", "an",
    "er", "c", " o", "d ", "on", " of", "re", "of ", "t ", ", ", "is", "u", "at",
    "   ", "n ", "or", "which", "f", "m", "as", "it", "that", "\n", "was", "en",
    "  ", " w", "es", " an", " i", "\r", "f ", "g", "p", "nd", " s", "nd ", "ed ",
    "w", "ed", "http://", "for", "te", "ing", "y ", "The", " c", "ti", "r ", "his",
    "st", " in", "ar", "nt", ",", " to", "y", "ng", " h", "with", "le", "al", "to ",
    "b", "ou", "be", "were", " b", "se", "o ", "ent", "ha", "ng ", "their", "\"",
    "hi", "from", " f", "in ", "de", "ion", "me", "v", ".", "ve", "all", "re ",
    "ri", "ro", "is ", "co", "f t", "are", "ea", ". ", "her", " m", "er ", " p",
    "es ", "by", "they", "di", "ra", "ic", "not", "s, ", "d t", "at ", "ce", "la",
    "h ", "ne", "as ", "tio", "on ", "n t", "io", "we", " a ", "om", ", a", "s o",
    "ur", "li", "ll", "ch", "had", "this", "e t", "g ", "e\r\n", " wh", "ere",
    " co", "e o", "a ", "us", " d", "ss", "\n\r\n", "\r\n\r", "=\"", " be", " e",
    "s a", "ma", "one", "t t", "or ", "but", "el", "so", "l ", "e s", "s,", "no",
    "ter", " wa", "iv", "ho", "e a", " r", "hat", "s t", "ns", "ch ", "wh", "tr",
    "ut", "/", "have", "ly ", "ta", " ha", " on", "tha", "-", " l", "ati", "en ",
    "pe", " re", "there", "ass", "si", " fo", "wa", "ec", "our", "who", "its", "z",
    "fo", "rs", ">", "ot", "un", "<", "im", "th ", "nc", "ate", "><", "ver", "ad",
    " we", "ly", "ee", " n", "id", " cl", "ac", "il", "</", "rt", " wi", "div",
    "e, ", " it", "whi", " ma", "ge", "x", "e c", "men", ".com",
};

constexpr int BucketCount = 241;
constexpr int LongestMatch = 7;
constexpr int VerbatimLimit = 256;
constexpr unsigned char VerbatimByte = 254;
constexpr unsigned char VerbatimRun = 255;

// The scheme's hashes: bytes count as signed 8-bit values, the arithmetic is unsigned 32-bit.
// Texts of one byte hash their first byte, of two bytes the first two, longer texts the first
// three.
std::uint32_t bucketOf(const char *text, int length)
{
    const auto byte = [text](int i) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(text[i]))); };
    std::uint32_t hash = byte(0) * 8u;
    if (length >= 2)
        hash += byte(1);
    if (length >= 3)
        hash ^= byte(2);
    return hash % BucketCount;
}

struct Entry
{
    std::string_view text;
    unsigned char code;
};

using Buckets = std::array<std::vector<Entry>, BucketCount>;

const Buckets &compressionBuckets()
{
    static const Buckets buckets = [] {
        Buckets made;
        for (std::size_t code = 0; code < Codebook.size(); ++code) {
            const std::string_view text = Codebook[code];
            made[bucketOf(text.data(), int(text.size()))].push_back({text, static_cast<unsigned char>(code)});
        }
        return made;
    }();
    return buckets;
}

// The code of the codebook text that is exactly the `length` bytes at `input`, or -1.
int codeFor(const char *input, int length)
{
    for (const Entry &entry : compressionBuckets()[bucketOf(input, length)]) {
        if (int(entry.text.size()) == length && std::memcmp(entry.text.data(), input, std::size_t(length)) == 0)
            return entry.code;
    }
    return -1;
}

} // namespace

int smaz_compress(const char *input, int inputLength, char *output, int outputCapacity)
{
    const int capacity = std::max(outputCapacity, 0);
    const int overflow = outputCapacity + 1;
    int written = 0;
    char verbatim[VerbatimLimit];
    int pending = 0;

    // Bytes that no codebook text covers collect here and go out as one run, in front of the
    // next code or when the run is full or the input ends.
    const auto writeRun = [&]() {
        const int needed = pending == 1 ? 2 : 2 + pending;
        if (capacity - written < needed)
            return false;
        if (pending == 1) {
            output[written] = static_cast<char>(VerbatimByte);
            output[written + 1] = verbatim[0];
        } else {
            output[written] = static_cast<char>(VerbatimRun);
            output[written + 1] = static_cast<char>(pending - 1);
            std::memcpy(output + written + 2, verbatim, std::size_t(pending));
        }
        written += needed;
        pending = 0;
        return true;
    };

    int position = 0;
    while (position < inputLength) {
        const int remaining = inputLength - position;
        int code = -1;
        int matched = std::min(LongestMatch, remaining);
        for (; matched > 0; --matched) {
            code = codeFor(input + position, matched);
            if (code >= 0)
                break;
        }

        if (code >= 0) {
            if (pending > 0 && !writeRun())
                return overflow;
            if (capacity - written < 1)
                return overflow;
            output[written++] = static_cast<char>(code);
            position += matched;
        } else {
            verbatim[pending++] = input[position++];
            if ((pending == VerbatimLimit || position == inputLength) && !writeRun())
                return overflow;
        }
    }
    return written;
}

int smaz_decompress(const char *input, int inputLength, char *output, int outputCapacity)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(input);
    const int capacity = std::max(outputCapacity, 0);
    const int overflow = outputCapacity + 1;
    int written = 0;
    int position = 0;

    while (position < inputLength) {
        const unsigned char code = bytes[position];
        const unsigned char *source = nullptr;
        int length = 0;
        int consumed = 0;
        if (code == VerbatimByte) {
            if (inputLength - position < 2)
                return SmazMalformedInput;
            source = bytes + position + 1;
            length = 1;
            consumed = 2;
        } else if (code == VerbatimRun) {
            if (inputLength - position < 2)
                return SmazMalformedInput;
            length = int(bytes[position + 1]) + 1;
            if (inputLength - position - 2 < length)
                return SmazMalformedInput;
            source = bytes + position + 2;
            consumed = 2 + length;
        } else {
            const std::string_view text = Codebook[code];
            source = reinterpret_cast<const unsigned char *>(text.data());
            length = int(text.size());
            consumed = 1;
        }
        if (capacity - written < length)
            return overflow;
        std::memcpy(output + written, source, std::size_t(length));
        written += length;
        position += consumed;
    }
    return written;
}

} // namespace kvt
