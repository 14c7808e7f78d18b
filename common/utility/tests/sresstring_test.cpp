/*
 * Checks SResString, which fills the numbered markers "%1", "%2" and so on in a message with
 * variables in the order they were added, and SPrintfToNumbered and SFormatMessage, which turn
 * printf-style templates into that numbered form. The helper formatted builds a message from a
 * text, adds each variable and returns what format() gives as a std::string. The case tables then
 * fix how markers, carets and stray "%" signs come out.
 */
#include "sresstring.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Variables are added in vector order, so the first string fills "%1", the second "%2", and so on.
std::string formatted(const char *text, const std::vector<std::string> &variables) {
    SResString message{SAnsiString(text)};
    for (const std::string &v : variables)
        message.addVariable(SAnsiString(v.c_str()));
    return message.format().c_str();
}

TEST(SResString, MarkersAndCarets) {
    struct Case {
        const char *text;
        std::vector<std::string> variables;
        const char *expected;
    };
    // Twelve variables let "%12" reach a variable, which shows that both digits are read as one
    // number and not as "%1" followed by "2".
    const std::vector<std::string> twelve{"v1", "v2", "v3", "v4",  "v5",  "v6",
                                          "v7", "v8", "v9", "v10", "v11", "v12"};
    // Per the cases, "^^" yields one "^", a caret before ordinary text or at the end is dropped,
    // and a marker whose number is out of range still uses up all its digits, so "x%9999…y" yields
    // "xy".
    const Case cases[] = {
        {"%1 and %2", {"a", "b"}, "a and b"},
        {"%2%1%2", {"a", "b"}, "bab"},
        // A marker without its variable is dropped.
        {"%1 and %3", {"a", "b"}, "a and "},
        {"%10", {"a"}, ""},
        {"x%99999999999999999999999999y", {"a"}, "xy"},
        {"%12 %1", twelve, "v12 v1"},
        // "%" before a zero, a letter or another "%" stays.
        {"%0 %a %% %", {"a"}, "%0 %a %% %"},
        {"%1%", {"a"}, "a%"},
        {"a^^b", {}, "a^b"},
        {"a^b^", {}, "ab"},
        {"%^1", {"a"}, "%^1"},
        {"", {"a"}, ""},
    };
    // The text streamed after the check names the failing case.
    for (const Case &c : cases)
        EXPECT_EQ(formatted(c.text, c.variables), c.expected) << c.text;
}

TEST(SResString, IntegerVariablesAndGrowth) {
    SResString numbers{SAnsiString("%1|%2|%3|%4|%5|%6")};
    // addVariable returns the message, so the calls chain. LONG_MIN and LONG_MAX test both ends of
    // long formatting, and the expected digits show a 64-bit long.
    numbers.addVariable(-5).addVariable(0L).addVariable(LONG_MIN).addVariable(LONG_MAX).addVariable(7);
    numbers.addVariable(123);
    EXPECT_STREQ(numbers.format().c_str(), "-5|0|-9223372036854775808|9223372036854775807|7|123");

    // The further variables grow past their first capacity and its doubling.
    SResString many{SAnsiString("%6 %15 %16 %31 %70")};
    // SAnsiString(i) writes the long as decimal text, so variable i is "v" followed by i, and each
    // marker can be checked against its own index.
    for (long i = 1; i <= 70; ++i)
        many.addVariable(SAnsiString("v") + SAnsiString(i));
    EXPECT_EQ(many.getVariableCount(), 70);
    EXPECT_STREQ(many.format().c_str(), "v6 v15 v16 v31 v70");
}

// A trail byte that looks like "^" belongs to its character.
class SResStringDbcs : public utiltest::LocaleFixture {};

TEST_F(SResStringDbcs, CaretInsideDoubleByteCharacterStays) {
    // Code page 932 makes 0x83 a lead byte, so the 0x5E after it belongs to that character and is
    // kept. The plain "^" that follows is dropped, and "%1" still becomes "x".
    setAcp("932");
    EXPECT_EQ(formatted("\x83\x5E^%1", {"x"}), "\x83\x5Ex");
}

// Each printf-style conversion becomes the next number in order, whatever its flags or width. A
// text with nothing that reads as a printf conversion is returned unchanged, as the second group
// of cases shows.
TEST(SPrintfToNumbered, RewriteTable) {
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"no markers", "no markers"},
        {"%s is %d", "%1 is %2"},
        {"%5.2f|%ld|%hd|%Lg|%x|%c|%p|%.3s|%n", "%1|%2|%3|%4|%5|%6|%7|%8|%9"},
        {"%2%1x", "%1%2"},
        {"%-5s", "%1-5s"}, // flags are text
        {"%%d", "%1%2"},   // a doubled "%" gives two markers
        {"a%qb", "a%1qb"}, // an unknown conversion stays as text
        {"%5.", "%1"},
        // Not printf-style: used unchanged.
        {"100%", "100%"},
        {"%%", "%%"},
        {"width %5", "width %5"},
        {"%1 and %2", "%1 and %2"},
        {"50% off", "50% off"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(SPrintfToNumbered(SAnsiString(c.text)).c_str(), c.expected) << c.text;
}

// A printf template and the equivalent numbered one give the same text. The twelve "%s" show that
// arguments past the ninth still reach their markers.
TEST(SFormatMessage, PrintfAndNumberedAgree) {
    EXPECT_STREQ(SFormatMessage("File %s, line %d", "x.cpp", "7").c_str(), "File x.cpp, line 7");
    EXPECT_STREQ(SFormatMessage(SAnsiString("File %1, line %2"), "x.cpp", "7").c_str(), "File x.cpp, line 7");
    // Arguments end at the first absent one.
    EXPECT_STREQ(SFormatMessage("%s-%s-%s", "a", SMessageArg(), "c").c_str(), "a--");
    EXPECT_STREQ(
        SFormatMessage("%s%s%s%s%s%s%s%s%s%s%s%s", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C")
            .c_str(),
        "123456789ABC");
}

} // namespace
