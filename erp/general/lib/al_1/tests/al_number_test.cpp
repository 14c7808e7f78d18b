/*
 * Checks the numeric helpers: al_atof reading decimal text with a point or a comma, a random
 * comparison against strtod, rounding by decimals and mode, number-to-text conversion, al_ltos and
 * al_strrpos, and al_edit masks that use the separators and overflow character from al_user. The
 * edit-mask test changes those al_user settings and sets only the overflow character back.
 */
#include "al_number.h"
#include "al_user.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

TEST(AlNumber, ReadingNumbers) {
    // Blanks around the number are skipped and a comma works as the point; an exponent without
    // digits, or any trailing character, makes the whole text read as 0.
    EXPECT_EQ(al_atof(" 12,5 "), 12.5);
    EXPECT_EQ(al_atof("1.5e2"), 150);
    EXPECT_EQ(al_atof("-2.5E-1"), -0.25);
    EXPECT_EQ(al_atof("1e"), 0);
    EXPECT_EQ(al_atof("12x"), 0);
    EXPECT_EQ(al_atof("1234567890123456"), 1234567890123456.0);
}

// The number of a text is the nearest double, as strtod reads it, whatever
// the separator; the text's syntax stays the runtime's own.
TEST(AlNumber, NumbersAreTheNearestDouble) {
    // A fixed seed makes any failure repeat. Each text takes up to 17 digits, cut to a random
    // length, with the point at a random place: digits "40213" with the point at 2 give "40.213".
    // A point at 0 gets a leading "0".
    std::mt19937_64 random(2127);
    int wrong = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string digits = std::to_string(random() % 100000000000000000ull);
        digits = digits.substr(0, 1 + random() % digits.size());
        size_t point = random() % (digits.size() + 1);
        std::string text = digits.substr(0, point) + "." + digits.substr(point);
        if (point == 0)
            text = "0" + text;
        double want = std::strtod(text.c_str(), nullptr);
        std::string comma = text;
        comma[comma.find('.')] = ',';
        // The bits are compared, so even a sign or one-unit difference counts; the negative comma
        // form, such as " -40,213 ", must give exactly -want.
        if (std::bit_cast<uint64_t>(al_atof(text.c_str())) != std::bit_cast<uint64_t>(want) ||
            std::bit_cast<uint64_t>(al_atof((" -" + comma + " ").c_str())) !=
                std::bit_cast<uint64_t>(-want)) {
            // Only the first five wrong texts are reported; the count catches the rest.
            if (++wrong <= 5)
                ADD_FAILURE() << text << " reads as another double than strtod gives";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(al_atof("27.128911"), 27.128911);
    EXPECT_EQ(al_atof("8839,8916"), 8839.8916);
    EXPECT_EQ(al_atof("1.7976931348623157e308"), 1.7976931348623157e308);
    // Overflow gives HUGE_VAL, the smallest subnormal reads exactly, and 1e-400 underflows to 0.
    EXPECT_EQ(al_atof("1e309"), HUGE_VAL);
    EXPECT_EQ(al_atof("4.9406564584124654e-324"), 4.9406564584124654e-324);
    EXPECT_EQ(al_atof("1e-400"), 0);
    EXPECT_TRUE(std::signbit(al_atof("-0")));
    EXPECT_EQ(al_atof("."), 0);
    EXPECT_EQ(al_atof(",5"), 0.5);
    EXPECT_EQ(al_atof("5."), 5);
    EXPECT_EQ(al_atof("1e+"), 0);
    EXPECT_EQ(al_atof("1 2"), 0);
}

// Mode 1 rounds halves away from zero (2.345 to 2.35, 2.5 to 3). Mode 2 rounds any remainder up in
// size (1.201 to 1.21, -1.201 to -1.21). Mode 0 cuts (2.95 to 2) yet takes 2.999999999999 to 3,
// and mode 7 cuts like mode 0. Negative decimals round left of the point: 1234.5 becomes 1200.
TEST(AlNumber, RoundingTable) {
    struct {
        double value;
        int decimals, mode;
        double expected;
    } cases[] = {
        {2.345, 2, 1, 2.35},       {-2.345, 2, 1, -2.35}, {1.2, 2, 2, 1.2},      {1.201, 2, 2, 1.21},
        {2.999999999999, 0, 0, 3}, {2.95, 0, 0, 2},       {2.5, 0, 1, 3},        {2.4, 0, 1, 2},
        {-2.95, 0, 0, -2},         {-1.201, 2, 2, -1.21}, {1234.5, -2, 1, 1200}, {2.95, 0, 7, 2},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(al_round(c.value, c.decimals, c.mode), c.expected)
            << c.value << " " << c.decimals << " " << c.mode;
    // More decimals than a large value holds: unchanged, and no result.
    double r = 7;
    // al_round_to returns -1 and leaves its target alone when the decimals do not fit the value or
    // the target is null; al_round then gives the value back unchanged.
    EXPECT_EQ(al_round_to(&r, 1e15, 1, 1), -1);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(al_round(1e15 + 0.5, 1, 1), 1e15 + 0.5);
    EXPECT_EQ(al_round_to(nullptr, 1, 1, 1), -1);
    // The cases fit 15 minus the count of integer digits, counting at least one: 123.4 gives 15 -
    // 3 = 12, 0.5 gives 14, and 1e15, with 16 digits, gives -1.
    EXPECT_EQ(al_sig_decimals(123.4), 12);
    EXPECT_EQ(al_sig_decimals(0.5), 14);
    EXPECT_EQ(al_sig_decimals(1e15), -1);
    // al_dblcmp returns 0 for values within the tolerance, and otherwise 1 or -1 by which is
    // larger.
    EXPECT_EQ(al_dblcmp(1.0, 1.0 + 1e-10, 1e-6), 0);
    EXPECT_EQ(al_dblcmp(1.1, 1.0, 0.1), 1);
    EXPECT_EQ(al_dblcmp(1.0, 1.1, 0.1), -1);
}

// With -1 decimals the shortest text comes out, so 0.1 + 0.2 gives "0.3". Values that round to
// zero print "0" with no sign, and 0 decimals rounds 12.5 to "13".
TEST(AlNumber, TextsOfNumbers) {
    char out[400];
    struct {
        double value;
        int decimals;
        const char *expected;
    } cases[] = {{0.1 + 0.2, -1, "0.3"},
                 {100, -1, "100"},
                 {1e-8, 10, "0"},
                 {-2.5, 2, "-2.5"},
                 {0.000123, -1, "0.000123"},
                 {-0.0000001, -1, "0"},
                 {1234567890123.25, 2, "1234567890123.25"},
                 {12.5, 0, "13"}};
    for (const auto &c : cases) {
        al_dbl_to_text(c.value, out, c.decimals);
        EXPECT_STREQ(out, c.expected) << c.value;
    }
    // INT32_MIN must print in full even though its negation does not fit in 32 bits.
    al_ltos(INT32_MIN, out);
    EXPECT_STREQ(out, "-2147483648");
    al_ltos(0, out);
    EXPECT_STREQ(out, "0");
    al_ltos(407, out);
    EXPECT_STREQ(out, "407");
    // al_strrpos gives the 1-based position of the last match, or 0 when there is none or the
    // pattern is empty: the last "bc" in "abcabc" starts at 5.
    EXPECT_EQ(al_strrpos("abcabc", "bc"), 5);
    EXPECT_EQ(al_strrpos("abcabc", ""), 0);
    EXPECT_EQ(al_strrpos("ab", "abc"), 0);
    EXPECT_EQ(al_strrpos("abc", "abc"), 1);
}

// The cases show the mask letters. 9 always prints a digit, Z blanks a leading zero, T prints the
// thousands separator unless blanked, V marks the decimal position without printing it, and VD
// prints the radix character. * fills, and -, + or parentheses place the sign. A number that does
// not fit returns null and leaves an overflow text.
TEST(AlNumber, EditMasks) {
    al_user()->thousep = '.';
    al_user()->radixchar = ',';
    al_user()->overflow_ch = '\0';
    struct {
        const char *number, *mask, *expected;
        bool fits;
    } cases[] = {
        {"1234.5", "ZZZZ9V99", " 123450", true},
        {"1234.5", "ZZ9V99", "!!!!!", false},
        {"-12", "ZZ9-", " 12-", true},
        {"12", "ZZ9-", " 12 ", true},
        {"-12", "(ZZ9)", " (12)", true},
        {"12", "(ZZ9)", "  12 ", true},
        {"-12", "-ZZ9", " -12", true},
        {"-12", "ZZ9", "-12", true},
        {"-123", "ZZ9", "!!!", false},
        {"12", "+ZZ9", " +12", true},
        {"1234567", "ZTZZZTZZ9", "1.234.567", true},
        {"4567", "ZTZZZTZZ9", "    4.567", true},
        {"5", "*ZZZ9", "***5", true},
        {"0", "ZZ9", "  0", true},
        {"3.14159", "ZZ9VD99", "  3,14", true},
        {"3", "ZZ9VD99", "  3,00", true},
        {"  0042 ", "9999", "0042", true},
        {"1x", "ZZ9", "!", false},
    };
    for (const auto &c : cases) {
        char out[32];
        char *result = al_edit(c.number, c.mask, out);
        EXPECT_EQ(result != nullptr, c.fits) << c.number << " " << c.mask;
        EXPECT_STREQ(out, c.expected) << c.number << " " << c.mask;
    }
    // With an overflow character set, the overflow text is filled with it: "99999" in ZZ9 gives
    // "###".
    al_user()->overflow_ch = '#';
    char out[32];
    EXPECT_EQ(al_edit("99999", "ZZ9", out), nullptr);
    EXPECT_STREQ(out, "###");
    al_user()->overflow_ch = '\0';
}

} // namespace
