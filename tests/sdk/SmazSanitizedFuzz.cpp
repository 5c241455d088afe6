// Random and damaged input for the decompressor, built with the address and undefined-behaviour
// sanitizers: every input sits in a heap block of exactly its size, so one byte read past its
// end stops the program. Exits 0 when every answer was in range.

#include "Smaz.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

int main()
{
    std::mt19937 random(1113);
    std::uniform_int_distribution<int> byte(0, 255);
    int failures = 0;
    for (int round = 0; round < 200000; ++round) {
        const int length = round % 97;
        std::unique_ptr<char[]> input(new char[std::size_t(length > 0 ? length : 1)]);
        for (int i = 0; i < length; ++i)
            input[std::size_t(i)] = char(byte(random));
        if (length > 0 && round % 3 == 0)
            input[std::size_t(length - 1)] = char(round % 2 ? 254 : 255);
        if (length > 1 && round % 5 == 0)
            input[std::size_t(length - 2)] = char(255);

        const int capacity = round % 400;
        std::unique_ptr<char[]> output(new char[std::size_t(capacity > 0 ? capacity : 1)]);
        const int result = kvt::smaz_decompress(input.get(), length, output.get(), capacity);
        if (!(result == kvt::SmazMalformedInput || (result >= 0 && result <= capacity + 1))) {
            std::fprintf(stderr, "round %d: answer %d out of range\n", round, result);
            ++failures;
        }

        // Compressing the same bytes into a tight buffer must not write past it either.
        const int result2 = kvt::smaz_compress(input.get(), length, output.get(), capacity);
        if (result2 < 0 || result2 > capacity + 1) {
            std::fprintf(stderr, "round %d: compression answer %d out of range\n", round, result2);
            ++failures;
        }
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
