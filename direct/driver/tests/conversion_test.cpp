// Type and value conversions, ERP literals and the calendar.
#include "ckpconverter.h"
#include "fakesession.h"
#include "qkengine/sqldriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A session whose local time is UTC + 1 hour: the value is the seconds
// since 1970 less 3600; refuses what 32 bits do not hold, and everything when
// told to.
struct FakeClock : CKPLocalTime {
    // When set, localToUTC fails for every time, so tests can tell a session that refuses from a
    // time that only lies outside 32 bits.
    bool refuse = false;
    // Each localToUTC request is logged here as "YYYY-MM-DD hh:mm:ss" text. It is mutable because
    // the override is const.
    mutable std::vector<std::string> calls;
    // Turns a local calendar time into UTC seconds since 1970 by subtracting the one-hour offset.
    // It writes value only on success.
    bool localToUTC(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                    int32_t &value) const override {
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
        calls.push_back(text);
        int64_t day = CKPConverter::dayNumberFromDate(int32_t(y), int32_t(mo), int32_t(d));
        // Computed in 64 bits so the range check below can see overflow. Example: 1970-01-01
        // 00:00:00 gives day offset 0 and seconds 0, so utc is -3600.
        int64_t utc = (day - kDayNumber1970) * 86400 + CKPConverter::secondsOfDay(h, mi, s) - 3600;
        // Example: local 2038-01-19 04:14:08 yields 2147483648, which is one past INT32_MAX, so it
        // is refused even while refuse is false.
        if (refuse || utc < INT32_MIN || utc > INT32_MAX)
            return false;
        value = int32_t(utc);
        return true;
    }
    // The reverse of localToUTC: it adds the hour back and splits the result into a day number and
    // the seconds of that day.
    void utcToLocal(int64_t utc, int32_t &dayNumber, uint32_t &seconds) const override {
        CKPConverter::splitEpochSeconds(utc + 3600, dayNumber, seconds);
    }
};

using qktest::EnumTexts;
using qktest::MemoStore;

// Copies the converted text into a std::string so that EXPECT_EQ compares contents, not pointers.
std::string str(const SAnsiString &s) { return s.c_str(); }

// Each row gives an ERP type, length, mode and string settings, followed by the expected engine
// type, engine length, numeric flag, plain flag and ERP length. The settings decide type 3. At
// length 300 with defaults it becomes type 13, but {0, 200, 100} makes it type 11 of length 200. A
// length of 30 stays type 11 at length 31. The expected ERP length of type 3 is one more than its
// length (300 → 301, 0 → 1).
TEST(Conversion, TypesAgainstStringSettings) {
    struct Case {
        uint16_t kelm;
        uint32_t length;
        uint16_t mode;
        CKPConvertSettings settings;
        uint16_t type, vlength, numeric, plain;
        uint32_t kelmLength;
    } cases[] = {
        {1, 4, 2, {}, 6, 8, 1, 1, 4},          {2, 8, 2, {}, 6, 8, 1, 1, 8},
        {5, 4, 2, {}, 6, 8, 1, 1, 4},          {8, 4, 2, {}, 6, 8, 1, 1, 4},
        {3, 300, 2, {}, 13, 12, 0, 0, 301},    {3, 300, 2, {0, 200, 100}, 11, 200, 0, 1, 301},
        {3, 0, 2, {}, 13, 12, 0, 0, 1},        {3, 0, 2, {20, 0, 100}, 11, 20, 0, 1, 1},
        {3, 30, 2, {}, 11, 31, 0, 1, 31},      {6, 4, 2, {}, 11, 100, 0, 1, 4},
        {6, 4, 2, {0, 0, 0}, 13, 12, 0, 0, 4}, {6, 4, 2, {0, 0, 256}, 13, 12, 0, 0, 4},
        {4, 4, 2, {}, 9, 4, 0, 1, 4},          {7, 4, 2, {}, 13, 12, 0, 0, 4},
        {10, 8, 0, {}, 9, 4, 0, 1, 8},         {10, 8, 1, {}, 11, 100, 0, 1, 8},
        {10, 8, 2, {}, 15, 8, 0, 1, 8},        {9, 7, 2, {}, 255, 8, 0, 0, 7},
    };
    for (const auto &c : cases) {
        CKPVorlanType t;
        bool ok = CKPConverter::kelm2VorlanType(c.kelm, c.length, c.mode, c.settings, t);
        SCOPED_TRACE(testing::Message() << "type " << c.kelm << " length " << c.length);
        // Type 9 is the only refused type, yet its row still checks the fields the call leaves
        // behind (255, 8, 0, 0, 7).
        EXPECT_EQ(ok, c.kelm != 9);
        EXPECT_EQ(t.vorlanType, c.type);
        EXPECT_EQ(t.vorlanLength, c.vlength);
        EXPECT_EQ(t.numeric, c.numeric);
        EXPECT_EQ(t.plainValue, c.plain);
        EXPECT_EQ(t.kelmLength, c.kelmLength);
    }
}

TEST(Conversion, FetchedValuesIntoEngineValues) {
    FakeClock clock;
    // The output is preset to -1, so a call that writes nothing shows up as -1 and not as a stale
    // value.
    auto number = [&](uint16_t kelm, const void *v, uint32_t size) {
        double out = -1;
        EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, kelm, v, size, SQL_TYPE_NUMBER, 8, &out, nullptr,
                                                    nullptr, 0));
        return out;
    };
    int32_t i = -12;
    double f = 12.34;
    // The engine number is one hundred times the ERP value. Here -12 becomes -1200.0, and 12.34
    // becomes 1234.0 further down.
    EXPECT_EQ(number(1, &i, 4), -1200.0);
    EXPECT_EQ(number(5, &i, 4), -1200.0);
    EXPECT_EQ(number(8, &i, 4), -1200.0);
    EXPECT_DOUBLE_EQ(number(2, &f, 8), 1234.0);

    // The ERP date is stored as the integer yyyymmdd. 19700101 converts to the engine day number
    // kDayNumber1970.
    int32_t date = 19700101, day = 0;
    EXPECT_TRUE(
        CKPConverter::kelmVal2VorlanVal(&clock, 4, &date, 4, SQL_TYPE_DATE, 4, &day, nullptr, nullptr, 0));
    EXPECT_EQ(day, kDayNumber1970);

    // Bounded copy: a buffer of 4 takes three bytes and the NUL.
    char buffer[8];
    // The 'x' fill shows where writing stopped: the fifth byte must still be 'x' after the copy of
    // four.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, 3, "abcdef", 6, SQL_TYPE_STRING, 4, buffer, nullptr,
                                                nullptr, 0));
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
    EXPECT_EQ(buffer[4], 'x');

    // Enumeration texts: from the map, else the number.
    EnumTexts map;
    // Only value 2 has a text in the map. Value 3 falls back to its decimal digits below.
    map.texts[2] = "Open";
    int32_t two = 2, three = 3;
    char text[16];
    EXPECT_TRUE(
        CKPConverter::kelmVal2VorlanVal(&clock, 6, &two, 4, SQL_TYPE_STRING, 16, text, &map, nullptr, 0));
    EXPECT_STREQ(text, "Open");
    EXPECT_TRUE(
        CKPConverter::kelmVal2VorlanVal(&clock, 6, &three, 4, SQL_TYPE_STRING, 16, text, &map, nullptr, 0));
    EXPECT_STREQ(text, "3");

    // Memo texts go to the store; ERP texts wait with their company.
    MemoStore memo;
    // The store already holds five bytes, so the new text is appended at offset 5. Its length is
    // 9, and it goes under memo index 4 as passed in.
    memo.bytes = "12345";
    SQLMemoCell cell{};
    EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, 3, "long text", 9, SQL_TYPE_PERSMEMO, 12, &cell,
                                                nullptr, &memo, 4));
    EXPECT_EQ(cell.index, 4u);
    EXPECT_EQ(cell.length, 9u);
    EXPECT_EQ(cell.offset, 5u);
    // Type 7 sends nothing to a store. The cell gets the not-fetched marker, the text number 77 as
    // its length and the trailing argument 200 as its offset.
    uint32_t textNumber = 77;
    EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, 7, &textNumber, 4, SQL_TYPE_PERSMEMO, 12, &cell,
                                                nullptr, nullptr, 0, 200));
    EXPECT_EQ(cell.index, SQL_MEMO_NOT_FETCHED);
    EXPECT_EQ(cell.length, 77u);
    EXPECT_EQ(cell.offset, 200u);

    // A date and time, the ERP's UTC seconds or the driver's own form of
    // them, at the session's local time (an hour ahead) in the three engine
    // forms; the local day may be the next one.
    const int32_t seconds = 1709247909; // 2024-02-29 23:05:09 UTC
    // The same instant in the driver's own 8-byte form: the UTC date as yyyymmdd and
    // 23*3600+5*60+9 = 83109 seconds.
    const int32_t own[2] = {20240229, 23 * 3600 + 5 * 60 + 9};
    // Both forms must give identical results. Adding the hour turns 23:05:09 on 2024-02-29 into
    // 00:05:09 on 2024-03-01, which is why the expected day is the next one.
    for (auto [value, size] : {std::pair<const void *, uint32_t>{&seconds, 4}, {own, 8}}) {
        int32_t asDate = 0, asDateTime[2] = {};
        char asText[100];
        EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, 10, value, size, SQL_TYPE_DATE, 4, &asDate,
                                                    nullptr, nullptr, 0));
        EXPECT_EQ(asDate, CKPConverter::dayNumberFromDate(2024, 3, 1));
        EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, 10, value, size, SQL_TYPE_DATETIME, 8, asDateTime,
                                                    nullptr, nullptr, 0));
        EXPECT_EQ(asDateTime[0], asDate);
        EXPECT_EQ(asDateTime[1], 5 * 60 + 9);
        EXPECT_TRUE(CKPConverter::kelmVal2VorlanVal(&clock, 10, value, size, SQL_TYPE_STRING, 100, asText,
                                                    nullptr, nullptr, 0));
        EXPECT_STREQ(asText, "2024/03/01 00:05:09");
    }
    // A 2-byte source is neither the 4-byte seconds form nor the 8-byte own form, so the
    // conversion fails.
    int32_t asDateTime[2] = {};
    EXPECT_FALSE(CKPConverter::kelmVal2VorlanVal(&clock, 10, &seconds, 2, SQL_TYPE_DATETIME, 8, asDateTime,
                                                 nullptr, nullptr, 0));
    // Into the driver's own form for index buffers; its size must match.
    int32_t copied[2] = {};
    // Seconds are turned into the own form without the session, so the result stays in UTC and
    // equals own.
    EXPECT_TRUE(CKPConverter::kelmVal2KelmVal(10, &seconds, 4, copied, 8));
    EXPECT_EQ(copied[0], own[0]);
    EXPECT_EQ(copied[1], own[1]);
    EXPECT_TRUE(CKPConverter::kelmVal2KelmVal(10, own, 8, copied, 8));
    EXPECT_FALSE(CKPConverter::kelmVal2KelmVal(10, own, 8, copied, 4));
    // 0 is the empty date and time, in either form.
    const int32_t zero = 0, ownZero[2] = {19700101, 0};
    // The empty date and time is 0 in seconds form, and 1970-01-01 with 0 seconds in the own form.
    // For type 1, zero is an ordinary value.
    EXPECT_TRUE(CKPConverter::isEmptyKelmValue(10, &zero, 4));
    EXPECT_TRUE(CKPConverter::isEmptyKelmValue(10, ownZero, 8));
    EXPECT_FALSE(CKPConverter::isEmptyKelmValue(10, &seconds, 4));
    EXPECT_FALSE(CKPConverter::isEmptyKelmValue(1, &zero, 4));

    // Pairs that do not convert.
    EXPECT_FALSE(
        CKPConverter::kelmVal2VorlanVal(&clock, 1, &i, 4, SQL_TYPE_STRING, 8, text, nullptr, nullptr, 0));
    EXPECT_FALSE(
        CKPConverter::kelmVal2VorlanVal(&clock, 9, &i, 4, SQL_TYPE_NUMBER, 8, text, nullptr, nullptr, 0));
    EXPECT_FALSE(
        CKPConverter::kelmVal2VorlanVal(&clock, 1, &i, 2, SQL_TYPE_NUMBER, 8, text, nullptr, nullptr, 0));

    int32_t copy = 0;
    // Same-type copies need matching sizes: 4 into 4 works, 4 into 2 fails.
    EXPECT_TRUE(CKPConverter::kelmVal2KelmVal(1, &i, 4, &copy, 4));
    EXPECT_EQ(copy, -12);
    EXPECT_FALSE(CKPConverter::kelmVal2KelmVal(1, &i, 4, &copy, 2));
}

// Literals of record-selection values: {engine type, value, ERP type,
// lower, inclusive} to the literal and the pattern flag.
TEST(Conversion, SelectionLiterals) {
    FakeClock clock;
    // Returns "<false>" when the conversion fails, so every expectation is a single string
    // compare. The pattern flag is reported only when asked for.
    auto literal = [&](uint16_t vtype, const void *v, uint16_t ktype, bool lower, bool inclusive,
                       bool *pattern = nullptr) {
        SAnsiString out;
        bool p = false;
        bool ok = CKPConverter::vorlanVal2KelmStr(&clock, vtype, v, ktype, lower, inclusive, out, p);
        if (pattern)
            *pattern = p;
        return ok ? str(out) : std::string("<false>");
    };
    // Engine numbers are hundredths. 1234.0 is 12.34, written with six decimals for type 2. 1300.0
    // is exactly 13 for type 1, and 1299.9999999 also lands on "13".
    double n1234 = 1234.0, n1250 = 1250.0, n1300 = 1300.0, noisy = 1299.9999999;
    EXPECT_EQ(literal(6, &n1234, 2, true, true), "12.340000");
    EXPECT_EQ(literal(6, &n1300, 1, true, true), "13");
    EXPECT_EQ(literal(6, &noisy, 1, true, false), "13");
    // Fractional bounds of integer fields keep the comparison exact.
    struct {
        bool lower, inclusive;
        const char *text;
    } bounds[] = {{true, true, "13"}, {true, false, "12"}, {false, true, "12"}, {false, false, "13"}};
    for (auto b : bounds) {
        EXPECT_EQ(literal(6, &n1250, 1, b.lower, b.inclusive), b.text);
        EXPECT_EQ(literal(6, &n1250, 5, b.lower, b.inclusive), b.text);
        EXPECT_EQ(literal(6, &n1250, 8, b.lower, b.inclusive), b.text);
    }
    double negative = -1250.0;
    // -12.5 as an inclusive lower bound rounds up to -12.
    EXPECT_EQ(literal(6, &negative, 1, true, true), "-12");
    EXPECT_EQ(literal(6, &n1234, 3, true, true), "<false>");

    // Day number -1 is the empty date, and its literal is "0".
    int32_t day = kDayNumber1970, empty = -1;
    EXPECT_EQ(literal(9, &day, 4, true, true), "date.to.num(1970,01,01)");
    EXPECT_EQ(literal(9, &empty, 4, true, true), "0");
    // Date bounds of date-and-time fields: end of day for an excluded
    // lower or an included upper bound.
    EXPECT_EQ(literal(9, &day, 10, true, true), "-3600");
    // The local day 1970-01-01 runs from -3600 to 86399-3600 in UTC seconds, because the session
    // is one hour ahead. An included upper bound or an excluded lower bound takes the end of the
    // day.
    EXPECT_EQ(literal(9, &day, 10, false, true), std::to_string(86399 - 3600));
    EXPECT_EQ(literal(9, &day, 10, true, false), std::to_string(86399 - 3600));
    EXPECT_EQ(literal(9, &day, 10, false, false), "-3600");
    // Text is read as "YYYY/MM/DD hh:mm:ss" local time. 1970-01-02 00:00:10 is 86410 local
    // seconds, so 86410-3600 in UTC. A text without seconds fails.
    EXPECT_EQ(literal(11, "1970/01/02 00:00:10", 10, true, true), std::to_string(86410 - 3600));
    EXPECT_EQ(literal(11, "1970/01/02 00:00", 10, true, true), "<false>");
    // 7200 local seconds on 1970-01-01 is 3600 in UTC.
    int32_t dt[2] = {kDayNumber1970, 7200};
    EXPECT_EQ(literal(15, dt, 10, true, true), "3600");
    // Once the session refuses, the same value has no literal at all.
    clock.refuse = true;
    EXPECT_EQ(literal(15, dt, 10, true, true), "<false>");
    EXPECT_EQ(literal(11, "x", 6, true, true), "<false>");
    // A memo cell has no literal for a type-3 field.
    SQLMemoCell cell{};
    EXPECT_EQ(literal(13, &cell, 3, true, true), "<false>");
}

// Bounds of date-and-time fields: beyond the 32-bit values they keep every
// row or none, as integer bounds do, and near the ends the session's refusal
// of such a time is told from a failure.
TEST(Conversion, DateTimeBoundsAtAndBeyondTheRange) {
    FakeClock clock;
    // Local 2038-01-19 04:14:07 is UTC 03:14:07, which is exactly INT32_MAX. Local 1901-12-13
    // 21:45:52 is exactly INT32_MIN. The rows step one second past each end.
    auto day = [](int y, int m, int d) { return CKPConverter::dayNumberFromDate(y, m, d); };
    struct {
        int32_t day;
        uint32_t seconds;
        bool lower, inclusive;
        const char *text;
        bool inclusiveAfter;
    } cases[] = {
        {day(2038, 1, 19), 4 * 3600 + 14 * 60 + 7, true, true, "2147483647", true},
        {day(2038, 1, 19), 4 * 3600 + 14 * 60 + 8, true, true, "2147483647", false},  // none
        {day(2038, 1, 19), 4 * 3600 + 14 * 60 + 8, false, false, "2147483647", true}, // all
        {day(2100, 1, 1), 0, true, true, "2147483647", false},
        {day(9999, 12, 31), 0, false, true, "2147483647", true},
        {day(1901, 12, 13), 21 * 3600 + 45 * 60 + 52, true, false, "-2147483648", false},
        {day(1901, 12, 13), 21 * 3600 + 45 * 60 + 51, true, false, "-2147483648", true},  // all
        {day(1901, 12, 13), 21 * 3600 + 45 * 60 + 51, false, true, "-2147483648", false}, // none
        {day(1, 1, 1), 0, false, true, "-2147483648", false},
        {-1, 0, true, true, "0", true}, // the empty date
        {day(2024, 3, 1), 86400, true, true, "<false>", true},
    };
    for (const auto &c : cases) {
        SAnsiString out;
        bool inclusive = c.inclusive, pattern = false;
        int32_t value[2] = {c.day, int32_t(c.seconds)};
        // inclusive is passed by reference. The expected value after the call shows whether the
        // bound was widened or narrowed. Example: a lower bound past INT32_MAX becomes ">
        // 2147483647", which matches no row, while an upper bound past it becomes "<= 2147483647",
        // which matches all rows.
        bool ok = CKPConverter::vorlanVal2KelmStr(&clock, 15, value, 10, c.lower, inclusive, out, pattern);
        SCOPED_TRACE(testing::Message()
                     << "day " << c.day << " seconds " << c.seconds << " lower " << c.lower);
        // Day -1 gives "0" and leaves inclusive alone. A seconds value of 86400 is past the day
        // and fails.
        EXPECT_EQ(ok ? str(out) : "<false>", c.text);
        EXPECT_EQ(inclusive, c.inclusiveAfter);
    }
    // Texts with a part out of its range have no value.
    for (const char *text : {"2024/03/01 24:00:00", "2024/13/01 12:00:00", "2024/03/01 12:60:00"}) {
        // Hour 24, month 13 and minute 60 are each refused, even though secondsOfDay alone would
        // wrap hour 24 to 0.
        SAnsiString out;
        bool inclusive = true, pattern = false;
        EXPECT_FALSE(CKPConverter::vorlanVal2KelmStr(&clock, 11, text, 10, true, inclusive, out, pattern))
            << text;
    }
    // A session that converts nothing fails inside the range and at its ends.
    clock.refuse = true;
    // With the session refusing, both a noon inside the range and the first second past INT32_MAX
    // fail. The clamping above therefore depends on a session that converts.
    for (uint32_t seconds : {12u * 3600, 4u * 3600 + 14 * 60 + 8}) {
        SAnsiString out;
        bool inclusive = true, pattern = false;
        int32_t value[2] = {seconds == 12u * 3600 ? day(2024, 3, 1) : day(2038, 1, 19), int32_t(seconds)};
        EXPECT_FALSE(CKPConverter::vorlanVal2KelmStr(&clock, 15, value, 10, true, inclusive, out, pattern))
            << seconds;
    }
}

TEST(Conversion, PatternLiterals) {
    struct {
        const char *in, *out;
        bool pattern;
    } cases[] = {
        {"plain \"q\" a*b", "\"plain \"\"q\"\" a*b\"", false},
        {"QUORVEL_LIKEa*b?c\"", "\" *a.*b.c\"\" *\"", true},
        {"QUORVEL_LIKEab*", "\" *ab.* *\"", true},
        {"QUORVEL_STARTWITHab", "\" *ab.*\"", true},
        {"QUORVEL_LIKE\\*", "\" *\\* *\"", true},
        {"QUORVEL_LIKE\\\\", "\" *\\\\ *\"", true},
        {"QUORVEL_LIKE\\?", "\" *? *\"", true},
        {"QUORVEL_LIKEa.b", "\" *a\\.b *\"", true},
        {"QUORVEL_LIKEx[1]", "\" *x\\[1\\] *\"", true},
        {"QUORVEL_LIKE(a){2}$^", "\" *\\(a\\)[{]2}\\$\\^ *\"", true},
    };
    // Without the QUORVEL_ prefix, text is quoted with inner quotes doubled, and '*' stays
    // literal. With QUORVEL_LIKE, '*' becomes ".*" and '?' becomes ".". The result is wrapped in "
    // * and  *", with characters special to the pattern escaped. "\\?" becomes a plain '?', and
    // '{' becomes "[{]". QUORVEL_STARTWITH drops the trailing " *".
    for (const auto &c : cases) {
        SAnsiString out;
        bool pattern = false;
        FakeClock clock;
        bool inclusive = true;
        // The clock is a fresh one per case, and every call here must succeed.
        EXPECT_TRUE(CKPConverter::vorlanVal2KelmStr(&clock, 11, c.in, 3, true, inclusive, out, pattern));
        EXPECT_EQ(str(out), c.out) << c.in;
        EXPECT_EQ(pattern, c.pattern) << c.in;
    }
}

TEST(Conversion, RawErpValues) {
    FakeClock clock;
    double n = 1234.0;
    int32_t i = 0;
    double f = 0;
    // Hundredths back to the ERP value: 1234.0 becomes the integer 12 for type 1, and 12.34 as a
    // double for type 2.
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 6, &n, 1, &i, 4));
    EXPECT_EQ(i, 12);
    // Type 1 takes only a 4-byte target.
    int64_t wide = 0; // an integer target of the wrong size is refused
    EXPECT_FALSE(CKPConverter::vorlanVal2KelmVal(&clock, 6, &n, 1, &wide, 8));
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 6, &n, 2, &f, 8));
    EXPECT_DOUBLE_EQ(f, 12.34);
    int32_t day = kDayNumber1970;
    // A day number goes into type 4 as yyyymmdd. Into type 10 it becomes local midnight in UTC
    // seconds, which is -3600.
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 9, &day, 4, &i, 4));
    EXPECT_EQ(i, 19700101);
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 9, &day, 10, &i, 4));
    EXPECT_EQ(i, -3600);
    // Texts stay raw and must fit with their NUL.
    char text[6];
    // Texts are copied unquoted and unescaped. Five characters plus the NUL fill the six bytes;
    // "abcdef" needs seven and fails. Type 6 does not take text.
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 11, "a\"b*c", 3, text, 6));
    EXPECT_STREQ(text, "a\"b*c");
    EXPECT_FALSE(CKPConverter::vorlanVal2KelmVal(&clock, 11, "abcdef", 3, text, 6));
    EXPECT_FALSE(CKPConverter::vorlanVal2KelmVal(&clock, 11, "abc", 6, text, 6));
    // 60 local seconds on 1970-01-01 is 60-3600 in UTC seconds.
    int32_t dt[2] = {kDayNumber1970, 60};
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 15, dt, 10, &i, 4));
    EXPECT_EQ(i, 60 - 3600);
    // A date and time in the driver's own form: the UTC date and time.
    int32_t own[2] = {};
    // With an 8-byte target, the same value lands on the previous UTC day, 1969-12-31, at
    // 86400-3600+60 = 82860 seconds.
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 15, dt, 10, own, 8));
    EXPECT_EQ(own[0], 19691231);
    EXPECT_EQ(own[1], 86400 - 3600 + 60);
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 9, &day, 10, own, 8));
    EXPECT_EQ(own[1], 86400 - 3600);
    // Local noon on 2024-07-01 is 11:00 UTC on the same date.
    EXPECT_TRUE(CKPConverter::vorlanVal2KelmVal(&clock, 11, "2024/07/01 12:00:00", 10, own, 8));
    EXPECT_EQ(own[0], 20240701);
    EXPECT_EQ(own[1], 11 * 3600);
    // A 6-byte target fits neither form. A refusing session also fails the 8-byte form, since it
    // needs the local-to-UTC step.
    EXPECT_FALSE(CKPConverter::vorlanVal2KelmVal(&clock, 15, dt, 10, &wide, 6));
    clock.refuse = true;
    EXPECT_FALSE(CKPConverter::vorlanVal2KelmVal(&clock, 15, dt, 10, own, 8));
}

// kelmVal2KelmStr: a value of each source type against each target type.
TEST(Conversion, LookupLiteralMatrix) {
    // 19701399 has month 13, so it is not a valid date.
    int32_t i = 42, date = 19700102, badDate = 19701399;
    // -3e9 lies outside 32 bits. Into type 1 it stays as six-decimal text instead of being cut to
    // an integer.
    double f = -2.5, beyond = -3e9;
    int32_t dt[2] = {19700102, 61};
    EnumTexts map;
    map.texts[42] = "Say \"hi\"";
    struct Case {
        uint16_t source;
        const void *value;
        uint16_t target;
        const char *out; // null: false
    } cases[] = {
        {1, &i, 1, "42"},
        {1, &i, 2, "42.000000"},
        {1, &i, 3, "\"42\""},
        {1, &i, 9, ""},
        {5, &i, 10, "42"},
        {7, &i, 8, "42"},
        {8, &i, 4, "42"},
        {2, &f, 1, "-2"},
        {2, &beyond, 1, "-3000000000.000000"},
        {2, &f, 2, "-2.500000"},
        {2, &f, 3, "\"-2.500000\""},
        {2, &f, 9, ""},
        {3, "a\"b", 3, "\"a\"\"b\""},
        {3, "a", 1, nullptr},
        {3, "a", 2, nullptr},
        {3, "a", 9, nullptr},
        {4, &date, 4, "date.to.num(1970,01,02)"},
        {4, &date, 1, "date.to.num(1970,01,02)"},
        {4, &date, 10, "86400"},
        {4, &date, 2, ""},
        {4, &date, 3, "\"719164\""},
        {4, &date, 9, ""},
        {4, &badDate, 4, "0"},
        {4, &badDate, 3, nullptr},
        {6, &i, 1, "42"},
        {6, &i, 2, "42.000000"},
        {6, &i, 3, "\"Say \"\"hi\"\"\""},
        {10, dt, 1, "86461"},
        {10, dt, 4, "date.to.num(1970,01,02)"},
        {10, dt, 2, ""},
        {10, dt, 3, "\"86461\""},
        {10, dt, 9, ""},
        {9, &i, 1, nullptr},
    };
    for (const auto &c : cases) {
        SAnsiString out;
        // Unlike vorlanVal2KelmStr, this takes no session. Type 4 into type 10 gives plain UTC
        // seconds: 1970-01-02 is 86400, and {19700102, 61} gives 86461. An empty string counts as
        // success for targets 2 and 9, while a null expectation means the call must fail.
        bool ok = CKPConverter::kelmVal2KelmStr(c.source, c.value, c.target, out, &map);
        SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
        EXPECT_EQ(ok, c.out != nullptr);
        if (c.out) {
            EXPECT_EQ(str(out), c.out);
        }
    }
    // The ERP's seconds reach before 1970; the bridge's form is 4 bytes.
    int32_t before1970[2] = {19691231, 0}, seconds = -86400;
    // In the own form, 1969-12-31 00:00 is -86400 seconds.
    SAnsiString out;
    EXPECT_TRUE(CKPConverter::kelmVal2KelmStr(10, before1970, 1, out, nullptr));
    EXPECT_EQ(str(out), "-86400");
    // The trailing 4 selects the 4-byte seconds form of type 10. -86400 is read back as seconds,
    // or as the date 1969-12-31.
    EXPECT_TRUE(CKPConverter::kelmVal2KelmStr(10, &seconds, 10, out, nullptr, 4));
    EXPECT_EQ(str(out), "-86400");
    EXPECT_TRUE(CKPConverter::kelmVal2KelmStr(10, &seconds, 4, out, nullptr, 4));
    EXPECT_EQ(str(out), "date.to.num(1969,12,31)");
    // 5 has no text in the map, so a string target gets its digits in quotes.
    int32_t unknown = 5;
    EXPECT_TRUE(CKPConverter::kelmVal2KelmStr(6, &unknown, 3, out, &map));
    EXPECT_EQ(str(out), "\"5\"");
}

// Dates outside years 1 to 9999 (and date-times on such a day) equal no
// value that a field of any type holds: they have no lookup literal. The
// calendar's first and last days and the empty date keep theirs.
TEST(Conversion, DatesOutsideTheCalendarMatchNoValue) {
    // Each row gives an ERP type and value, and the literal expected for an integer field, or
    // none. 10101 and 99991231 are the first and last calendar days. 100000101, -9385 and 615 have
    // no valid year, month or day in range.
    const struct {
        uint16_t type;
        int32_t value[2];
        const char *asInteger; // the literal for an integer field; null: none
    } cases[] = {
        {4, {10101}, "date.to.num(0001,01,01)"},
        {4, {99991231}, "date.to.num(9999,12,31)"},
        {4, {0}, "0"},
        {4, {100000101}, nullptr},
        {4, {-9385}, nullptr},
        {4, {615}, nullptr},
        {10, {20240229, 61}, "1709164861"},
        {10, {100000101, 61}, nullptr},
        {1, {-1}, "-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.value[0]);
        // Only values without a literal count as matching nothing. Type 1 at -1 is an ordinary
        // integer.
        EXPECT_EQ(CKPConverter::matchesNoKelmValue(c.type, c.value), c.asInteger == nullptr);
        SAnsiString out;
        // {20240229, 61} is 2024-02-29 00:01:01 UTC, which is 1709164861 seconds.
        EXPECT_EQ(CKPConverter::kelmVal2KelmStr(c.type, c.value, 1, out, nullptr), c.asInteger != nullptr);
        if (c.asInteger) {
            EXPECT_EQ(str(out), c.asInteger);
            continue;
        }
        // A value that matches nothing must fail for every other target type too, not only for
        // integers.
        for (uint16_t target : {2, 3, 4, 5, 10}) {
            EXPECT_FALSE(CKPConverter::kelmVal2KelmStr(c.type, c.value, target, out, nullptr)) << target;
        }
    }
}

TEST(Conversion, NullLiterals) {
    for (uint16_t t : {1, 2, 4, 5, 6, 7, 8, 10}) {
        SAnsiString out;
        // A null compares as 0 for every type listed here, as "" for type 3, and has no literal
        // for type 9.
        EXPECT_TRUE(CKPConverter::nullVal2KelmStr(t, out));
        EXPECT_EQ(str(out), "0");
    }
    SAnsiString out;
    EXPECT_TRUE(CKPConverter::nullVal2KelmStr(3, out));
    EXPECT_EQ(str(out), "\"\"");
    EXPECT_FALSE(CKPConverter::nullVal2KelmStr(9, out));
}

TEST(Conversion, CalendarRoundTripsEveryDay1500To2100) {
    // 601 years of days: converting each day number to a date and back must return the same
    // number, and the years must never go backwards.
    int32_t first = CKPConverter::dayNumberFromDate(1500, 1, 1),
            last = CKPConverter::dayNumberFromDate(2100, 12, 31);
    ASSERT_GT(first, 0);
    int32_t previousYear = 1500;
    for (int32_t n = first; n <= last; ++n) {
        int32_t y, m, d;
        CKPConverter::dateFromDayNumber(n, y, m, d);
        ASSERT_EQ(CKPConverter::dayNumberFromDate(y, m, d), n) << y << "-" << m << "-" << d;
        ASSERT_GE(y, previousYear);
        previousYear = y;
    }
    EXPECT_EQ(previousYear, 2100);
}

TEST(Conversion, CalendarFixedPoints) {
    EXPECT_EQ(CKPConverter::dayNumberFromDate(1970, 1, 1), 2440587);
    // 1582-10-04 and 1582-10-15 are consecutive day numbers, so the ten skipped dates have no
    // number.
    EXPECT_EQ(CKPConverter::dayNumberFromDate(1582, 10, 15), 2299161 - 1);
    EXPECT_EQ(CKPConverter::dayNumberFromDate(1582, 10, 4), 2299160 - 1);
    EXPECT_EQ(CKPConverter::dayNumberFromDate(2000, 1, 1), 2451545 - 1);
    // 1900 is not a leap year but 2000 is. An invalid date, a month 13 and a year before the
    // calendar's start each give -1.
    EXPECT_EQ(CKPConverter::dayNumberFromDate(1900, 2, 29), -1);
    EXPECT_GT(CKPConverter::dayNumberFromDate(2000, 2, 29), 0);
    // 1500 takes a February 29 even though it is a century year.
    EXPECT_GT(CKPConverter::dayNumberFromDate(1500, 2, 29), 0); // before 1582 every fourth year
    EXPECT_EQ(CKPConverter::dayNumberFromDate(2001, 13, 1), -1);
    EXPECT_EQ(CKPConverter::dayNumberFromDate(-4714, 1, 1), -1);
    int32_t y, m, d;
    CKPConverter::dateFromDayNumber(2440587, y, m, d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1970, 1, 1}));
    // A negative day number yields 0/0/0, not a date.
    CKPConverter::dateFromDayNumber(-1, y, m, d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{0, 0, 0}));
    // Hour 24 wraps to 0 seconds. 3723 splits into 1 hour, 2 minutes and 3 seconds.
    EXPECT_EQ(CKPConverter::secondsOfDay(24, 0, 0), 0u);
    uint32_t h, mi, s;
    CKPConverter::splitSecondsOfDay(3723, h, mi, s);
    EXPECT_EQ((std::vector<uint32_t>{h, mi, s}), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(Conversion, SizedRecordCopy) {
    // The first two bytes of each record hold a size: 6 in the source, 4 in the target.
    uint8_t source[8] = {6, 0, 1, 2, 3, 4, 5, 6}, target[8] = {4, 0, 9, 9, 9, 9, 9, 9};
    void *dest = target;
    // Only four bytes land, the source's own size bytes included. That matches the target's 4, not
    // the source's 6, and the remaining bytes of the target keep their 9s.
    CKPConverter::copySizedRecord(source, &dest);
    EXPECT_EQ(std::vector<uint8_t>(target, target + 8), (std::vector<uint8_t>{6, 0, 1, 2, 9, 9, 9, 9}));
    // A null source sets the destination pointer to null.
    CKPConverter::copySizedRecord(nullptr, &dest);
    EXPECT_EQ(dest, nullptr);
}

} // namespace
