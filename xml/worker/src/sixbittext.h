// The six-bit text of the token codec: a four-character head carrying the
// length n in three bytes, then four characters for every three bytes (the
// last group filled up with zero bytes), each character '0' plus six bits.
// The decoding half; the encoding is the utility library's string scrambler.
#pragma once

#include <cstddef>

enum class SixBit { Malformed, NoRoom, Decoded };

// Decodes a six-bit text of length characters into out. Malformed: a length
// other than the head announces, or a character outside '0' to 'o'. NoRoom:
// *capacity is below n + 3, set to that. Decoded: *capacity becomes n and a
// NUL follows the bytes.
SixBit decodeSixBit(const char *text, size_t length, unsigned char *out, size_t *capacity);
