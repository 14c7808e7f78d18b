/*
 * Tests _itoa, _ltoa and _ultoa. Radix 10 writes a sign. Other radices write the value's bits as
 * unsigned. A radix of 1 or 37 gives an empty string.
 */
#include "qkwin/numtext.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(NumText, RadixSignAndWidth) {
    // Every case writes into the same buffer, which works because each result is copied into its
    // std::string as it is made.
    char buf[72];
    struct Case {
        std::string got, want;
    } cases[] = {
        {_itoa(0, buf, 10), "0"},
        {_itoa(-42, buf, 10), "-42"},
        {_itoa(INT_MIN, buf, 10), "-2147483648"},
        {_itoa(-1, buf, 16), "ffffffff"}, // the int's bits outside radix 10
        {_itoa(255, buf, 2), "11111111"},
        {_ltoa(LONG_MIN, buf, 10), "-9223372036854775808"},
        {_ltoa(-1, buf, 16), "ffffffffffffffff"},
        {_ltoa(35, buf, 36), "z"},
        {_ultoa(ULONG_MAX, buf, 10), "18446744073709551615"},
        {_ultoa(4096, buf, 8), "10000"},
        {_ultoa(7, buf, 1), ""},
        {_itoa(7, buf, 37), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

} // namespace
