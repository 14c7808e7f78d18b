// Number-to-text functions of the C runtime.
#include "qkwin/numtext.h"

namespace {

char *writeUnsigned(unsigned long value, char *buffer, int radix, bool negative) {
    if (radix < 2 || radix > 36) {
        *buffer = 0;
        return buffer;
    }
    char digits[72];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= static_cast<unsigned>(radix);
    } while (value);
    char *p = buffer;
    if (negative)
        *p++ = '-';
    while (n)
        *p++ = digits[--n];
    *p = 0;
    return buffer;
}

} // namespace

extern "C" {

char *_itoa(int value, char *buffer, int radix) {
    if (radix == 10 && value < 0)
        return writeUnsigned(0ul - static_cast<unsigned long>(static_cast<long>(value)), buffer, radix, true);
    return writeUnsigned(static_cast<unsigned>(value), buffer, radix, false);
}

char *_ltoa(long value, char *buffer, int radix) {
    if (radix == 10 && value < 0)
        return writeUnsigned(0ul - static_cast<unsigned long>(value), buffer, radix, true);
    return writeUnsigned(static_cast<unsigned long>(value), buffer, radix, false);
}

char *_ultoa(unsigned long value, char *buffer, int radix) {
    return writeUnsigned(value, buffer, radix, false);
}

} // extern "C"
