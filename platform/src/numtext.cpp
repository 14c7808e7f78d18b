// Numbers and their texts: the C runtime's number-to-text functions, and
// the one reader of decimal texts.
#include "qkwin/numtext.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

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

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The C locale, made once and kept for the process.
locale_t cLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

namespace qk {

const char *readDecimal(const char *first, const char *last, double &value) {
    const char *p = first;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // from_chars takes no '+' and also reads "inf" and "nan": only a digit, or
    // a point before a digit, starts a number here.
    if (p == last || !(isDigit(*p) || (*p == '.' && p + 1 != last && isDigit(p[1]))))
        return first;
    double v = 0;
    auto [end, ec] = std::from_chars(p, last, v, std::chars_format::general);
    if (ec == std::errc::invalid_argument)
        return first;
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: strtod's infinity or zero (rare, so
        // the number's text is copied to be NUL-terminated).
        std::string text(p, end);
        v = strtod_l(text.c_str(), nullptr, cLocale());
    }
    value = negative ? -v : v;
    return end;
}

double strtodC(const char *text, char **end) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const char *digits = *p == '+' || *p == '-' ? p + 1 : p;
    bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    double value = 0;
    const char *stop = hex ? p : readDecimal(p, p + std::strlen(p), value);
    if (stop == p) // hexadecimal, infinity, NaN or no number: the C library's own reading
        return strtod_l(text, end, cLocale());
    if (end != nullptr)
        *end = const_cast<char *>(stop);
    return value;
}

} // namespace qk
