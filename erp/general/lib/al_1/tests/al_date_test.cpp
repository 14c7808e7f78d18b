#include "al_date.h"
#include "al_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(AlDate, DayNumbersAtBothEndsAndLeapYears) {
    EXPECT_EQ(al_date_to_num(1, 1, 1), 1);
    EXPECT_EQ(al_date_to_num(9999, 12, 31), AL_DATE_MAX);
    EXPECT_EQ(al_date_to_num(2000, 2, 29) - al_date_to_num(2000, 1, 1), 59);
    EXPECT_EQ(al_date_to_num(1900, 2, 29), -1);
    EXPECT_EQ(al_date_to_num(2002, 13, 1), -1);
    EXPECT_EQ(al_date_to_num(2002, 4, 31), -1);
    EXPECT_EQ(al_date_to_num(1970, 1, 1), 719163);
    // Years beyond 9999 are not refused; beyond any day number they give -1, without overflow.
    EXPECT_EQ(al_date_to_num(10000, 1, 1), AL_DATE_MAX + 1);
    EXPECT_EQ(al_date_to_num(20002000, 2, 29), -1);
    EXPECT_EQ(al_date_to_num(INT32_MIN, 1, 1), -1);

    int y = 7, m = 7, d = 7;
    EXPECT_EQ(al_num_to_date(0, &y, &m, &d), -1);
    EXPECT_EQ(al_num_to_date(AL_DATE_MAX + 1, &y, &m, &d), -1);
    EXPECT_EQ(y * 10000 + m * 100 + d, 70707);
    struct {
        int32_t n;
        int y, m, d;
    } cases[] = {{1, 1, 1, 1},
                 {365, 1, 12, 31},
                 {366, 2, 1, 1},
                 {AL_DATE_MAX, 9999, 12, 31},
                 {al_date_to_num(2000, 12, 31), 2000, 12, 31},
                 {al_date_to_num(2000, 3, 1), 2000, 3, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(al_num_to_date(c.n, &y, &m, &d), 0) << c.n;
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.n;
    }
    // Every day of a leap and a plain year round-trips.
    for (int32_t n = al_date_to_num(1999, 1, 1); n <= al_date_to_num(2000, 12, 31); n++) {
        ASSERT_EQ(al_num_to_date(n, &y, &m, &d), 0);
        ASSERT_EQ(al_date_to_num(y, m, d), n);
    }
}

TEST(AlDate, DateTexts) {
    char out[32];
    int32_t n = al_date_to_num(2000, 1, 1);
    EXPECT_EQ(al_date_to_text(n, "DD-MM-YYYY", out), 10);
    EXPECT_STREQ(out, "01-01-2000");
    al_date_to_text(n, "YYMMDD", out);
    EXPECT_STREQ(out, "000101");
    al_date_to_text(0, "DD-MM-YY", out);
    EXPECT_STREQ(out, "  -  -  ");
    al_date_to_text(AL_DATE_MAX, "YYYY/MM/DD", out);
    EXPECT_STREQ(out, "9999/12/31");
}

// The receiving side: the first character seeds the generator, then each shift is undone and the
// escapes are read back.
std::string unscramble(const char *s) {
    al_srand(static_cast<uint32_t>(s[0] - 33));
    std::string text;
    for (int i = 1; i < 32; i++) {
        int c = static_cast<unsigned char>(s[i]) - kl_rand93();
        text += static_cast<char>(c < 33 ? c + 94 : c);
    }
    text.erase(text.find_last_not_of('\\') + 1);
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "><") == 0) {
            size_t end = text.find('}', i);
            plain += static_cast<char>(std::stoi(text.substr(i + 2, end - i - 2)));
            i = end;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

TEST(AlScramble, ThirtyTwoPrintableCharactersThatRoundTrip) {
    const char *passwords[] = {"",       "secret",          "with space",
                               "ends\\", "caf\xc3\xa9\xff", "abcdefghijklmnopqrstuvwxyz01234"};
    for (const char *p : passwords) {
        char out[40];
        ASSERT_EQ(al_scramble_password(p, out), 0) << p;
        ASSERT_EQ(strlen(out), 32u);
        for (int i = 0; i < 32; i++)
            EXPECT_TRUE(out[i] >= 33 && out[i] <= 126) << p;
        EXPECT_EQ(unscramble(out), p);
    }
}

TEST(AlScramble, EscapesCountTowardsTheLimit) {
    char out[40];
    EXPECT_EQ(al_scramble_password("abcdefghijklmnopqrstuvwxyz012345", out), -1);
    // A space takes five characters: 26 + 5 fits, 27 + 5 does not.
    EXPECT_EQ(al_scramble_password("abcdefghijklmnopqrstuvwxyz ", out), 0);
    EXPECT_EQ(al_scramble_password("abcdefghijklmnopqrstuvwxyz0 ", out), -1);
    // A trailing backslash is escaped: 27 + 5 does not fit, 26 + 5 does.
    EXPECT_EQ(al_scramble_password("abcdefghijklmnopqrstuvwxyz\\", out), 0);
    EXPECT_EQ(al_scramble_password("abcdefghijklmnopqrstuvwxyz0\\", out), -1);
}

} // namespace
