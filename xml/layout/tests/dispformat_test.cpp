// Translation of layout types, field types, names, fonts, character sets and
// display formats.
#include "dispformat.h"

#include <gtest/gtest.h>

using namespace lay;

// Section names map to short kind codes by exact match, so the lowercase "detail" gets the empty
// string instead of "DTL".
TEST(DispFormat, KindsTypesAndOrders) {
    EXPECT_STREQ(sectionKindOf("Before.report"), "RH");
    EXPECT_STREQ(sectionKindOf("Header"), "PH");
    EXPECT_STREQ(sectionKindOf("Before.field"), "GH");
    EXPECT_STREQ(sectionKindOf("Detail"), "DTL");
    EXPECT_STREQ(sectionKindOf("After.field"), "GF");
    EXPECT_STREQ(sectionKindOf("Footer"), "PF");
    EXPECT_STREQ(sectionKindOf("After.report"), "RF");
    EXPECT_STREQ(sectionKindOf("detail"), "");

    // Numeric types map to 'N'. String-like types, including "UTC Date/Time" and "Report
    // Description", map to 'S'. Date and Time map to 'D' and Text to 'M'. An unknown or lowercase
    // name gives 0.
    const struct {
        const char *type;
        char letter;
    } types[] = {{"Byte", 'N'},          {"Double", 'N'},
                 {"String", 'S'},        {"Multibyte String", 'S'},
                 {"UTC Date/Time", 'S'}, {"Report Description", 'S'},
                 {"Date", 'D'},          {"Time", 'D'},
                 {"Text", 'M'},          {"Currency", 0},
                 {"string", 0},          {"", 0}};
    for (const auto &t : types)
        EXPECT_EQ(typeLetterOf(t.type), t.letter) << t.type;

    // "YYDDMM" gives the same code as "DDMMYY", not the 0 of "YYMMDD", so the code is not decided
    // by where the year stands.
    EXPECT_EQ(dateOrderCode("DDMMYY"), 1);
    EXPECT_EQ(dateOrderCode("MMDDYY"), 2);
    EXPECT_EQ(dateOrderCode("YYMMDD"), 0);
    EXPECT_EQ(dateOrderCode("YYDDMM"), 1);
}

TEST(DispFormat, Names) {
    // engineSafeName trims the outer spaces and turns each '.', '[', ']', '!' and '`' into '_'. A
    // name of blanks comes back empty.
    EXPECT_EQ(engineSafeName(" sales.orders[1] "), "sales_orders_1_");
    EXPECT_EQ(engineSafeName("a!b`c"), "a_b_c");
    EXPECT_EQ(engineSafeName("   "), "");
    // In CP932 the trail byte of 0x83 0x5B looks like '[' and stays.
    EXPECT_EQ(engineSafeName("\x83\x5B.x", 932), "\x83\x5B_x");
    // Under 1252 both bytes are single characters, so the second byte is replaced as well, and two
    // underscores stand before x.
    EXPECT_EQ(engineSafeName("\x83\x5B.x", 1252), "\x83_"
                                                  "_x");

    // Generated names append a tag and the counter to the safe form of the base. "Total." becomes
    // "Total_", and "_KXLabel_3" is added to it, which leaves a double underscore.
    EXPECT_EQ(labelName("Total.", 3), "Total__KXLabel_3");
    EXPECT_EQ(summaryName("amt", 12), "amt_KXSummary_12");
    EXPECT_EQ(numOfRecName("KX", 1), "KX_KXNumOfRec_1");
    // The largest 16-bit counter value, 65535, appears in full in the name.
    EXPECT_EQ(nonDbName("x.y", 65535), "x_y_KXNonDB_65535");
    EXPECT_EQ(printValueName("orders_status"), "orders_status_KXPrintValue");

    // groupFieldOf drops the first and the last dotted parts and keeps everything between, dots
    // included. It gives the empty string when nothing lies between. layoutIdOfRow drops only the
    // last part and returns a dotless id unchanged.
    EXPECT_EQ(groupFieldOf("before.orders.custno.1"), "orders.custno");
    EXPECT_EQ(groupFieldOf("after.x.1"), "x");
    EXPECT_EQ(groupFieldOf("after.1"), "");
    EXPECT_EQ(groupFieldOf("plain"), "");
    EXPECT_EQ(layoutIdOfRow("detail.5.2"), "detail.5");
    EXPECT_EQ(layoutIdOfRow("detail"), "detail");
}

TEST(DispFormat, LetterCodes) {
    const struct {
        int n;
        const char *code;
    } codes[] = {{0, "a"}, {25, "z"}, {26, "*a"}, {27, "*b"}, {53, "**b"}};
    for (const auto &c : codes) {
        EXPECT_EQ(letterCode(c.n), c.code);
        // letterCodeOf reads the code back from behind a kind and level prefix such as "GH1". A
        // string with no letter gives 0.
        EXPECT_EQ(letterCodeOf(std::string("GH1") + c.code), c.n) << c.code;
    }
    EXPECT_EQ(letterCodeOf("PH*a"), 26);
    EXPECT_EQ(letterCodeOf("PHb"), 1);
    EXPECT_EQ(letterCodeOf("GH12"), 0);
    EXPECT_EQ(letterCodeOf("b*"), 1); // a '*' behind the letter does not count
}

TEST(DispFormat, Fonts) {
    // fontSizeOf reads the number inside the parentheses before "cpi", and gives -1 when there is
    // no such number. fontClassOf gives the word before the parenthesis, reports "Medium" as
    // "Small", and gives the empty string when no parenthesis follows.
    EXPECT_FLOAT_EQ(fontSizeOf("Small (17.1 cpi)"), 17.1f);
    EXPECT_FLOAT_EQ(fontSizeOf("Middle (12 cpi)"), 12.0f);
    EXPECT_FLOAT_EQ(fontSizeOf("Large"), -1.0f);
    EXPECT_FLOAT_EQ(fontSizeOf("Large (cpi)"), -1.0f);
    EXPECT_EQ(fontClassOf("Medium (12 cpi)"), "Small");
    EXPECT_EQ(fontClassOf("Large (10 cpi)"), "Large");
    EXPECT_EQ(fontClassOf("Middle (12 cpi)"), "Middle");
    EXPECT_EQ(fontClassOf("Large"), "");
}

// Names must match exactly: "iso-8859-1" and "UTF-8" give 0. ISO-8859-1 is known both with and
// without hyphens, and two Japanese sets share 932.
TEST(DispFormat, CharacterSets) {
    const struct {
        const char *name;
        unsigned cp;
    } sets[] = {{"BIG5", 950},      {"GB2312", 936},    {"ISO-8859-1", 1252}, {"ISO-8859-15", 1252},
                {"iso-8859-1", 0},  {"ISO88591", 1252}, {"ISO88592", 1250},   {"ISO88595", 1251},
                {"ISO88596", 1256}, {"ISO88597", 1253}, {"ISO88598", 1255},   {"ISO88599", 1254},
                {"ISO8859B", 874},  {"ISO8859D", 1257}, {"JOHAB", 1361},      {"WANSUNG", 949},
                {"KANJIEUC", 932},  {"SHIFTJIS", 932},  {"UTF-8", 0},         {"", 0}};
    for (const auto &s : sets)
        EXPECT_EQ(charsetToCodePage(s.name), s.cp) << s.name;
}

namespace {
// The marker values let each check tell a symbol the format set from one it left alone. "<d>" or
// "<t>" in an expected column means the format did not touch that symbol.
NumFormat startNum() {
    NumFormat f;
    f.decimalSymbol = "<d>";
    f.thousandsSymbol = "<t>";
    f.timeSeparator = "<s>";
    return f;
}
} // namespace

TEST(DispFormat, NumberFormats) {
    const struct {
        const char *format;
        int result;
        int decimals, rounding, negative, thousandsUsed, blankWhenZero, time;
        const char *decimal, *thousands;
    } cases[] = {
        {"%@ZZZ,ZZ9V.99@", 1, 2, 9, 1, 1, 0, 0, ".", ","},
        {"%@(ZZZZ9VD99)@", 1, 2, 9, 3, 0, 0, 0, "<d>", "<t>"},
        {"%@ZZZZ@", 1, 0, 11, 1, 0, 1, 0, "<d>", "<t>"},
        {" %d ", 1, 0, 11, 1, 1, 0, 0, "<d>", "<t>"},
        {"%f", 1, 6, 5, 1, 1, 0, 0, "<d>", "<t>"},
        {"%g", 1, 6, 5, 1, 1, 0, 0, "<d>", "<t>"},
        {"%@ZZZ9-@", 1, 0, 11, 2, 0, 0, 0, "<d>", "<t>"},
        {"%@-ZZZ9@", 1, 0, 11, 1, 0, 0, 0, "<d>", "<t>"},
        {"%@(-ZZ9)@", 1, 0, 11, 3, 0, 0, 0, "<d>", "<t>"}, // sign inside brackets ignored
        {"%@ZZ.ZZ9@", 1, 0, 11, 1, 1, 0, 0, ",", "."},
        {"%@ZZ,ZZ9@", 1, 0, 11, 1, 1, 0, 0, ".", ","},
        {"%@ZZ ZZ9V,99@", 1, 2, 9, 1, 1, 0, 0, ",", " "},
        {"%@ZZTZZ9V,9@", 1, 1, 10, 1, 1, 0, 0, ",", "<t>"},
        {"%@*ZZ9V@", 1, 0, 11, 1, 0, 0, 0, "<d>", "<t>"},
        {"%@99:ZZ:99@", 1, 2, 9, 1, 1, 0, 1, "<d>", "<t>"},
        {"ZZZ9", 0, 0, 0, 0, 0, 0, 0, "", ""},
        {"%@ZZZ9", 0, 0, 0, 0, 0, 0, 0, "", ""},
        {"%@ZZ#9@", 0, 0, 0, 0, 0, 0, 0, "", ""},
        {"%@@", 1, 0, 11, 1, 0, 0, 0, "<d>", "<t>"},
    };
    // A rejected format's fields are not checked. Every accepted one sets numberOption to 1, and
    // only a time picture changes the time separator to ':'.
    for (const auto &c : cases) {
        NumFormat f = startNum();
        EXPECT_EQ(resolveNumFormat(c.format, f), c.result) << c.format;
        if (c.result == 0)
            continue;
        EXPECT_EQ(f.decimals, c.decimals) << c.format;
        EXPECT_EQ(f.rounding, c.rounding) << c.format;
        EXPECT_EQ(f.negative, c.negative) << c.format;
        EXPECT_EQ(f.thousandsUsed, c.thousandsUsed) << c.format;
        EXPECT_EQ(f.blankWhenZero, c.blankWhenZero) << c.format;
        EXPECT_EQ(f.timeFormat, c.time) << c.format;
        EXPECT_EQ(f.decimalSymbol, c.decimal) << c.format;
        EXPECT_EQ(f.thousandsSymbol, c.thousands) << c.format;
        EXPECT_EQ(f.numberOption, 1);
        EXPECT_EQ(f.timeSeparator, c.time ? ":" : "<s>") << c.format;
    }
}

TEST(DispFormat, DateFormats) {
    const struct {
        const char *format;
        int result;
        int order, day, month, year, weekday, position;
        const char *sep1, *sep2, *weekdaySep, *before, *after;
    } cases[] = {
        {"%D(%d.%m.%Y)", 1, 1, 0, 0, 1, 2, 0, ".", ".", "<w>", "", ""},
        {"%D(%A, %02d %H %Y)", 1, 1, 1, 3, 1, 1, 0, " ", " ", ", ", "", ""},
        {"%D(%m/%d/%y)", 1, 2, 0, 0, 0, 2, 0, "/", "/", "<w>", "", ""},
        {"%D(%Y-%02m-%02d)", 1, 0, 1, 1, 1, 2, 0, "-", "-", "<w>", "", ""},
        {"%D(%d %a)", 1, 1, 0, 4, 2, 0, 1, "<1>", "<2>", " ", "", ""},
        {"%D(on %d %h)", 1, 1, 0, 2, 2, 2, 0, " ", "<2>", "<w>", "on ", ""},
        {"%D(%-y!)", 1, 0, 2, 4, 0, 2, 0, "<1>", "<2>", "<w>", "", "!"},
        {"%D( today )", 1, 1, 2, 4, 2, 2, 0, "<1>", "<2>", "<w>", "today", ""},
        {"%D(%d/%y/%m)", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", ""}, // DYM is no supported order
        {"%D(%a %d %a)", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", ""}, // the day of week twice
        {"%D(%d %a %m)", 0, 0, 0, 0, 0, 0, 0, "", "", "", "",
         ""}, // a day of week after a date part must be last
        {"%D(%d.%m.%Y.%a.%A)", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", ""},
        {"%D(%q)", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", ""},
        {"%d.%m", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", ""},
        {"%D(%d.%m", 0, 0, 0, 0, 0, 0, 0, "", "", "", "", ""},
    };
    // The markers show which separators a format left untouched. A day of week written after the
    // date parts sets weekdayPosition to 1.
    for (const auto &c : cases) {
        DateFormat f;
        f.separator1 = "<1>";
        f.separator2 = "<2>";
        f.weekdaySeparator = "<w>";
        EXPECT_EQ(resolveDateFormat(c.format, f), c.result) << c.format;
        if (c.result == 0)
            continue;
        EXPECT_EQ(f.order, c.order) << c.format;
        EXPECT_EQ(f.day, c.day) << c.format;
        EXPECT_EQ(f.month, c.month) << c.format;
        EXPECT_EQ(f.year, c.year) << c.format;
        EXPECT_EQ(f.weekday, c.weekday) << c.format;
        EXPECT_EQ(f.weekdayPosition, c.position) << c.format;
        EXPECT_EQ(f.separator1, c.sep1) << c.format;
        EXPECT_EQ(f.separator2, c.sep2) << c.format;
        EXPECT_EQ(f.weekdaySeparator, c.weekdaySep) << c.format;
        EXPECT_EQ(f.textBefore, c.before) << c.format;
        EXPECT_EQ(f.textAfter, c.after) << c.format;
    }
}

TEST(DispFormat, Tokenizer) {
    // Starting from the given offset, the tokenizer reports the index of the next '%' and the
    // index just past the conversion letter. In "ab%-02d x" these are 2 and 7. A '-' flag and a
    // width may come between, and zero is set only by a leading '0' in the width.
    size_t percent = 0, end = 0;
    char type = 0;
    bool zero = false;
    ASSERT_TRUE(tokenizeDateFormat("ab%-02d x", 0, &percent, &end, &type, &zero));
    EXPECT_EQ(percent, 2u);
    EXPECT_EQ(end, 7u);
    EXPECT_EQ(type, 'd');
    EXPECT_TRUE(zero);
    ASSERT_TRUE(tokenizeDateFormat("%2Y", 0, &percent, &end, &type, &zero));
    EXPECT_EQ(type, 'Y');
    EXPECT_FALSE(zero);
    // A '%' with a width but no letter still succeeds with type 0. Only a string without any '%'
    // fails.
    ASSERT_TRUE(tokenizeDateFormat("%5", 0, &percent, &end, &type, &zero));
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(tokenizeDateFormat("no token", 0, &percent, &end, &type, &zero));
}
