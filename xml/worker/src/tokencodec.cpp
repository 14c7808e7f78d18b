// The token codec: the string scrambler of the utility library for the "z"
// form, its first table for the older form; the decoder is the inverse of
// its groups.
#include "scramblers.h"

#include "sixbittext.h"
#include "sscrambler.h"

#include <cstring>

namespace {

constexpr int kMarkedVariant = 2;
constexpr int kOlderVariant = 1;

} // namespace

bool encodeToken(const unsigned char *token, size_t length, char *out, size_t *capacity) {
    if (length == 0) {
        if (*capacity > 0)
            out[0] = '\0';
        *capacity = 0;
        return true;
    }
    return scrambleBytes(token, length, out, capacity);
}

bool decodeToken(const char *text, size_t length, unsigned char *out, size_t *capacity) {
    if (text == nullptr)
        return false;
    if (length > 0 && text[0] == 'z') {
        switch (decodeSixBit(text + 1, length - 1, out, capacity)) {
        case SixBit::Decoded:
            xorWithTable(out, *capacity, kMarkedVariant);
            return true;
        case SixBit::NoRoom:
            return false;
        case SixBit::Malformed:
            break;
        }
    }
    switch (decodeSixBit(text, length, out, capacity)) {
    case SixBit::Decoded:
        xorWithTable(out, *capacity, kOlderVariant);
        return true;
    case SixBit::NoRoom:
        return false;
    case SixBit::Malformed:
        break;
    }
    if (*capacity < length) {
        *capacity = length;
        return false;
    }
    std::memcpy(out, text, length);
    xorWithTable(out, length, kOlderVariant);
    if (*capacity > length)
        out[length] = 0;
    *capacity = length;
    return true;
}
