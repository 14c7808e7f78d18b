// A decimal text: readDecimal reads what strtod in the C locale reads of a
// decimal number, to the same end and the same bits; strtodC is strtod in the
// C locale for any text.
#include "fuzzsupport.h"

#include "qkwin/numtext.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

using qk::fuzz::check;

locale_t cLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, std::strlen(text.c_str())); // up to a NUL, as the C library reads it
    char *end = nullptr;
    const double want = strtod_l(text.c_str(), &end, cLocale());
    char *got_end = nullptr;
    const double got = qk::strtodC(text.c_str(), &got_end);
    check(got_end == end && sameBits(got, want));

    const char *first = text.c_str();
    double value = 0;
    const char *stop = qk::readDecimal(first, first + text.size(), value);
    if (stop == first)
        return 0;
    // A hexadecimal text is strtod's, not a decimal number: readDecimal reads its "0".
    const char *digits = first[0] == '+' || first[0] == '-' ? first + 1 : first;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return 0;
    // A decimal number: strtod reads the same text to the same double.
    check(first[0] != ' ' && end == stop && sameBits(value, want));
    // Cut anywhere, the text reads as the C library reads the cut text.
    const size_t cut = size % (text.size() + 1);
    const std::string part = text.substr(0, cut);
    char *part_end = nullptr;
    const double part_want = strtod_l(part.c_str(), &part_end, cLocale());
    const char *part_stop = qk::readDecimal(part.c_str(), part.c_str() + part.size(), value);
    if (part_stop != part.c_str())
        check(part_stop == part_end && sameBits(value, part_want));
    return 0;
}
