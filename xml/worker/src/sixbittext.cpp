#include "sixbittext.h"

namespace {

bool sixBit(char c, unsigned *value) {
    if (c < '0' || c > 'o')
        return false;
    *value = static_cast<unsigned>(c - '0');
    return true;
}

// The three bytes of a group of four characters; false for a character
// outside '0' to 'o'.
bool decodeGroup(const char *in, unsigned char out[3]) {
    unsigned v[4];
    for (int i = 0; i < 4; ++i)
        if (!sixBit(in[i], &v[i]))
            return false;
    out[0] = static_cast<unsigned char>(v[0] | (v[1] >> 4 & 3) << 6);
    out[1] = static_cast<unsigned char>((v[1] & 0x0F) | (v[2] & 0x0F) << 4);
    out[2] = static_cast<unsigned char>(v[3] | (v[2] >> 4 & 3) << 6);
    return true;
}

} // namespace

SixBit decodeSixBit(const char *text, size_t length, unsigned char *out, size_t *capacity) {
    unsigned char head[3];
    if (length < 4 || length % 4 != 0 || !decodeGroup(text, head))
        return SixBit::Malformed;
    size_t n = static_cast<size_t>(head[0]) << 16 | static_cast<size_t>(head[1]) << 8 | head[2];
    if (length != (n + 2) / 3 * 4 + 4)
        return SixBit::Malformed;
    for (size_t i = 4; i < length; ++i) {
        unsigned v;
        if (!sixBit(text[i], &v))
            return SixBit::Malformed;
    }
    if (*capacity < n + 3) {
        *capacity = n + 3;
        return SixBit::NoRoom;
    }
    for (size_t i = 4, at = 0; i < length; i += 4, at += 3)
        decodeGroup(text + i, out + at); // the last group may fill up to two bytes past n
    out[n] = 0;
    *capacity = n;
    return SixBit::Decoded;
}
