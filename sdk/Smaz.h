#pragma once

namespace kvt {

// The smaz small-string compression scheme (Salvatore Sanfilippo's published codebook of 254
// texts, codes 254 and 255 for verbatim bytes), as the service uses it inside path identifiers.
// Both functions write at most `outputCapacity` bytes and answer the number written, or
// `outputCapacity + 1` when the output does not fit.

int smaz_compress(const char *input, int inputLength, char *output, int outputCapacity);

// Answered by smaz_decompress for input that announces more verbatim bytes than it holds (a
// damaged identifier); nothing past the input's end is read.
constexpr int SmazMalformedInput = -1;

int smaz_decompress(const char *input, int inputLength, char *output, int outputCapacity);

} // namespace kvt
