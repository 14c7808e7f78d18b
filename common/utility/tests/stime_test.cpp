#include "qktest.h"
#include "stime.h"
#include "szonefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const STimeZone &utc() { return STimeZone::utc(); }

struct Ymd {
    int year, month, day;
};

Ymd ymd(const SDate &d) {
    int16_t y;
    uint8_t m, dd;
    d.getYMD(y, m, dd);
    return {y, m, dd};
}

// Sets TZ for a test and puts the previous value back.
class ScopedTz {
  public:
    explicit ScopedTz(const char *value) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        set(value);
    }
    ~ScopedTz() { set(had_ ? old_.c_str() : nullptr); }

  private:
    static void set(const char *value) {
        if (value)
            ::setenv("TZ", value, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool had_ = false;
    std::string old_;
};

bool haveZoneData() {
    struct stat st;
    return ::stat("/usr/share/zoneinfo/Europe/Berlin", &st) == 0;
}

TEST(SDate, ValidatesCalendarDates) {
    struct Case {
        int year, month, day;
        bool valid;
    } cases[] = {
        {2000, 2, 29, true},  {1900, 2, 29, false}, {1500, 2, 29, true}, {2001, 2, 29, false},
        {2004, 2, 30, false}, {2004, 4, 31, false}, {2004, 0, 1, false}, {2004, 13, 1, false},
        {2004, 1, 0, false},  {2004, 12, 31, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SDate(c.year, c.month, c.day).IsValid(), c.valid)
            << c.year << "-" << c.month << "-" << c.day;

    Ymd last = ymd(SDate(2004, 2, SDate::kLastDay));
    EXPECT_EQ(last.day, 29);
    EXPECT_EQ(ymd(SDate(2003, 2, SDate::kLastDay)).day, 28);
    EXPECT_EQ(ymd(SDate(2003, 12, SDate::kLastDay)).day, 31);
    EXPECT_FALSE(SDate().IsValid());
}

TEST(SDate, DayNumbersWeekdaysAndTheCalendarReform) {
    EXPECT_EQ(SDate(1970, 1, 1).getDayNumber(), 2440587);
    EXPECT_EQ(SDate(2000, 1, 1).getDayOfWeek(), 6);
    EXPECT_EQ(SDate(1970, 1, 1).getDayOfWeek(), 4);
    EXPECT_EQ(SDate(1582, 10, 15).getDayNumber(), SDate(1582, 10, 4).getDayNumber() + 1);
    EXPECT_EQ(SDate(1, 1, 1).getDayNumber(), 1721423);
    EXPECT_EQ(SDate(9999, 12, 31).getDayNumber(), 5373483);
}

// Every day from 1 January of year 1 to the last day of the 16-bit years
// converts back to its own calendar date, one day after the other.
TEST(SDate, EveryDayRoundTripsUpToTheRangeEnds) {
    const int32_t first = SDate(1, 1, 1).getDayNumber();
    const int32_t last = SDate(32767, 12, 31).getDayNumber();
    Ymd prev = ymd(SDate::fromDayNumber(first));
    EXPECT_EQ(prev.year, 1);
    for (int32_t n = first + 1; n <= last; ++n) {
        Ymd d = ymd(SDate::fromDayNumber(n));
        bool next = (d.year == prev.year && d.month == prev.month && d.day == prev.day + 1) ||
                    (d.year == prev.year && d.month == prev.month + 1 && d.day == 1) ||
                    (d.year == prev.year + 1 && d.month == 1 && d.day == 1) ||
                    (d.year == 1582 && d.month == 10 && d.day == 15 && prev.day == 4);
        ASSERT_TRUE(next) << n << ": " << d.year << "-" << d.month << "-" << d.day;
        ASSERT_EQ(SDate(d.year, d.month, d.day).getDayNumber(), n)
            << d.year << "-" << d.month << "-" << d.day;
        prev = d;
    }
    EXPECT_EQ(prev.year, 32767);
    EXPECT_EQ(prev.month, 12);
    EXPECT_EQ(prev.day, 31);
}

TEST(SDate, DayArithmeticTakesWholeDaysOfTheSpan) {
    SDate d(2000, 3, 1);
    d -= STimeSpan(1, 0, 0, 0, 0);
    EXPECT_EQ(ymd(d).day, 29);
    d += STimeSpan(0, 47, 59, 0, 0); // one whole day
    EXPECT_EQ(ymd(d).month, 3);
    EXPECT_EQ(ymd(d).day, 1);
    d += STimeSpan(0, -36, 0, 0, 0); // truncated toward zero: one day back
    EXPECT_EQ(ymd(d).day, 29);
    EXPECT_EQ((SDate(2001, 1, 1) - SDate(2000, 1, 1)).getTotalMilliseconds(),
              366 * STimeSpan::kMillisecondsPerDay);
    // Julian days before the reform: two more than the Gregorian count.
    EXPECT_EQ((SDate(1, 1, 1) - SDate(9999, 12, 31)).getTotalMilliseconds(),
              -int64_t(3652060) * STimeSpan::kMillisecondsPerDay);

    SDate end(9999, 12, 31);
    end += STimeSpan(1, 0, 0, 0, 0);
    EXPECT_EQ(ymd(end).year, 10000);
}

TEST(STimeSpan, PartsAndSums) {
    EXPECT_EQ(STimeSpan(1, 2, 3, 4, 5).getTotalMilliseconds(), ((26 * 60 + 3) * 60 + 4) * 1000 + 5);
    EXPECT_EQ(STimeSpan(-1, -2, 0, 0, -5).getTotalMilliseconds(), -(26 * 3600000LL + 5));
    EXPECT_EQ(STimeSpan(100000, 0, 0, 0, 0).getTotalMilliseconds(), 100000 * STimeSpan::kMillisecondsPerDay);
    STimeSpan s(0, 0, 0, 1, 0);
    s += STimeSpan(0, 0, 0, 0, 500);
    s -= STimeSpan(0, 0, 0, 2, 0);
    EXPECT_EQ(s.getTotalMilliseconds(), -500);
}

TEST(SDateTime, ArithmeticCrossesDaysAndComparesDateFirst) {
    SDateTime midnight(2000, 1, 1, 0, 0, 0, 0, utc());
    SDateTime before = midnight + STimeSpan(0, 0, 0, 0, -1);
    EXPECT_EQ(ymd(before.getDate()).year, 1999);
    EXPECT_EQ(ymd(before.getDate()).month, 12);
    EXPECT_EQ(ymd(before.getDate()).day, 31);
    EXPECT_EQ(before.getTime().getMilliseconds(), 86399999);
    EXPECT_TRUE(before < midnight);
    EXPECT_TRUE(midnight > before);
    EXPECT_TRUE(midnight >= midnight);
    EXPECT_EQ((midnight - before).getTotalMilliseconds(), 1);

    SDateTime t = midnight;
    t += STimeSpan(-3, -23, 0, 0, 0);
    EXPECT_EQ((midnight - t).getTotalMilliseconds(), (3 * 24 + 23) * 3600000LL);
    t -= STimeSpan(-3, -23, 0, 0, 0);
    EXPECT_TRUE(t == midnight);

    SDateTime last(9999, 12, 31, 23, 59, 59, 999, utc());
    SDateTime next = last + STimeSpan(0, 0, 0, 0, 1);
    EXPECT_EQ(ymd(next.getDate()).year, 10000);
    EXPECT_EQ(next.getTime().getMilliseconds(), 0);
    SDateTime first(1, 1, 1, 0);
    EXPECT_EQ((last - first).getTotalMilliseconds(), 3652061LL * STimeSpan::kMillisecondsPerDay - 1);

    EXPECT_FALSE(SDateTime(2000, 1, 1, 24, 0, 0, 0, utc()).IsValid());
    EXPECT_FALSE(SDateTime(2000, 2, 30, 0, 0, 0, 0, utc()).IsValid());
    EXPECT_FALSE(SDateTime::fromSystemTime(nullptr, utc()).IsValid());
}

TEST(SDateTime, NowIsTheCurrentUtcInstant) {
    time_t before = qk::test::realTimeSeconds();
    SDateTime now = SDateTime::now();
    time_t after = qk::test::realTimeSeconds();
    int64_t seconds = (now - SDateTime(1970, 1, 1, 0)).getTotalMilliseconds() / 1000;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(STime, FieldsZonesAndWrapping) {
    EXPECT_FALSE(STime(24, 0, 0, 0, utc()).IsValid());
    EXPECT_FALSE(STime(0, 60, 0, 0, utc()).IsValid());
    EXPECT_FALSE(STime(0, 0, 0, 1000, utc()).IsValid());

    STimeZone east("EAST,-60"); // UTC+1, no daylight time
    STime t(0, 30, 0, 0, east);
    EXPECT_EQ(t.getMilliseconds(), (23 * 60 + 30) * 60000); // 23:30 UTC
    EXPECT_EQ(t.toLocal(east).getMilliseconds(), 30 * 60000);
    EXPECT_EQ(t.compare(STime(23, 0, 0, 0, east), east), -1); // 0:30 < 23:00 local
    EXPECT_EQ(t.compare(STime(23, 0, 0, 0, east), utc()), 1); // 23:30 > 22:00 UTC

    t += STimeSpan(2, 1, 0, 0, 0); // whole days drop out
    EXPECT_EQ(t.getMilliseconds(), 30 * 60000);
    t -= STimeSpan(0, 0, 31, 0, 0);
    EXPECT_EQ(t.getMilliseconds(), 86400000 - 60000);
}

TEST(STimeZone, ParsesRuleTexts) {
    struct Case {
        const char *text;
        const char *standardName, *daylightName;
        int standardBias, daylightBias;
        bool daylight;
        STimeZone::Rule start, end;
    } cases[] = {
        {"UTC,0", "UTC", "", 0, 0, false, {}, {}},
        {"NAME", "NAME", "", 0, 0, false, {}, {}},
        {"EST,300,EDT", "EST", "EDT", 300, 240, true, {4, 1, 0, 2, 0}, {10, 5, 0, 2, 0}},
        {"CET,-60,CEST,-60;3,5,0/2:0,10,5,0/3:0",
         "CET",
         "CEST",
         -60,
         -120,
         true,
         {3, 5, 0, 2, 0},
         {10, 5, 0, 3, 0}},
        {"A,60,B;3,2,6,11,1,0/1:30", "A", "B", 60, 0, true, {3, 2, 6, 2, 0}, {11, 1, 0, 1, 30}},
        {"A,60,B;3,5", "A", "B", 60, 0, true, {3, 5, 0, 0, 0}, {}},
        // After the bias any character starts the daylight part.
        {"X,1-2x", "X", "", -12, -72, true, {4, 1, 0, 2, 0}, {10, 5, 0, 2, 0}},
    };
    for (const Case &c : cases) {
        STimeZone z(c.text);
        EXPECT_STREQ(z.getStandardName().c_str(), c.standardName) << c.text;
        EXPECT_STREQ(z.getDaylightName().c_str(), c.daylightName) << c.text;
        EXPECT_EQ(z.getStandardBias(), c.standardBias) << c.text;
        EXPECT_EQ(z.getDaylightBias(), c.daylightBias) << c.text;
        EXPECT_EQ(z.hasDaylightTime(), c.daylight) << c.text;
        for (auto [got, want] :
             {std::pair{z.getDaylightStart(), c.start}, std::pair{z.getDaylightEnd(), c.end}}) {
            EXPECT_EQ(got.month, want.month) << c.text;
            EXPECT_EQ(got.week, want.week) << c.text;
            EXPECT_EQ(got.weekday, want.weekday) << c.text;
            EXPECT_EQ(got.hour, want.hour) << c.text;
            EXPECT_EQ(got.minute, want.minute) << c.text;
        }
    }
    EXPECT_EQ(STimeZone("UTC,0").offsetAt(SDateTime(2003, 7, 1, 0), true).getTotalMilliseconds(), 0);
    // A rule that stops early has no usable end: never daylight time.
    EXPECT_FALSE(STimeZone("A,60,B;3,5").isDaylightTime(SDateTime(2003, 12, 31, 0), true));
}

TEST(STimeZone, DefaultRuleSwitchesOnTheFirstSundayOfAprilAndTheLastOfOctober) {
    STimeZone est("EST,300,EDT");
    // 2003: 6 April and 26 October are those Sundays.
    struct Case {
        int month, day, hour, minute;
        bool isUtc, daylight;
    } cases[] = {
        {4, 6, 6, 59, true, false},   {4, 6, 7, 0, true, true},    // 2:00 EST = 7:00 UTC
        {10, 26, 5, 59, true, true},  {10, 26, 6, 0, true, false}, // 2:00 EDT = 6:00 UTC
        {4, 6, 2, 59, false, false},  {4, 6, 3, 0, false, true},   // local: from 3:00 on
        {10, 26, 1, 59, false, true}, {10, 26, 2, 0, false, false},
        {1, 15, 12, 0, true, false},  {7, 15, 12, 0, true, true},
    };
    for (const Case &c : cases) {
        SDateTime at(2003, c.month, c.day, (c.hour * 60 + c.minute) * 60000);
        EXPECT_EQ(est.isDaylightTime(at, c.isUtc), c.daylight)
            << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << (c.isUtc ? " UTC" : " local");
        EXPECT_EQ(est.offsetAt(at, c.isUtc).getTotalMilliseconds(), (c.daylight ? 240 : 300) * 60000LL);
    }
    // Local fields of a summer day are four hours behind UTC.
    SDateTime summer(2003, 7, 1, 12, 0, 0, 0, est);
    EXPECT_EQ(summer.getTime().getMilliseconds(), 16 * 3600000);
}

TEST(STimeZone, SouthernRulesAndTheLastSundayOfALeapFebruary) {
    STimeZone south("AUS,-600,AUSD;10,1,0/2:0,4,1,0/3:0");
    EXPECT_TRUE(south.isDaylightTime(SDateTime(2003, 1, 15, 0), true));
    EXPECT_FALSE(south.isDaylightTime(SDateTime(2003, 7, 15, 0), true));
    EXPECT_TRUE(south.isDaylightTime(SDateTime(2003, 12, 15, 0), false));

    // The last Sunday of February 2004 is the 29th.
    STimeZone feb("F,0,G;2,5,0/2:0,11,1,0/2:0");
    EXPECT_FALSE(feb.isDaylightTime(SDateTime(2004, 2, 29, 1 * 3600000), true));
    EXPECT_TRUE(feb.isDaylightTime(SDateTime(2004, 2, 29, 2 * 3600000), true));
    EXPECT_FALSE(feb.isDaylightTime(SDateTime(2003, 2, 22, 1 * 3600000), true));
    EXPECT_TRUE(feb.isDaylightTime(SDateTime(2003, 2, 23, 2 * 3600000), true));
}

TEST(STimeZone, SystemZoneFromTzText) {
    {
        ScopedTz tz("XST3XDT,M10.1.0/0,M2.3.0/0");
        STimeZone z("");
        EXPECT_STREQ(z.getStandardName().c_str(), "XST");
        EXPECT_STREQ(z.getDaylightName().c_str(), "XDT");
        EXPECT_EQ(z.getStandardBias(), 180);
        EXPECT_EQ(z.getDaylightBias(), 120);
        EXPECT_EQ(z.getDaylightStart().month, 10);
        EXPECT_EQ(z.getDaylightStart().hour, 0);
        EXPECT_EQ(z.getDaylightEnd().week, 3);
        EXPECT_TRUE(z.isDaylightTime(SDateTime(2003, 1, 1, 0), true));
    }
    {
        ScopedTz tz("<+0330>-3:30");
        STimeZone z(nullptr);
        EXPECT_STREQ(z.getStandardName().c_str(), "+0330");
        EXPECT_EQ(z.getStandardBias(), -210);
        EXPECT_FALSE(z.hasDaylightTime());
    }
    {
        ScopedTz tz("");
        STimeZone z("");
        EXPECT_EQ(z.getStandardBias(), 0);
        EXPECT_FALSE(z.hasDaylightTime());
    }
}

TEST(STimeZone, SystemZoneDataTransitions) {
    if (!haveZoneData())
        GTEST_SKIP() << "no zone data";
    ScopedTz tz("Europe/Berlin");
    STimeZone z("");
    EXPECT_STREQ(z.getStandardName().c_str(), "CET");
    EXPECT_STREQ(z.getDaylightName().c_str(), "CEST");
    EXPECT_EQ(z.getStandardBias(), -60);
    EXPECT_EQ(z.getDaylightBias(), -120);
    // 2021: on at 28 March 1:00 UTC, off at 31 October 1:00 UTC.
    EXPECT_FALSE(z.isDaylightTime(SDateTime(2021, 3, 28, 3600000 - 1), true));
    EXPECT_TRUE(z.isDaylightTime(SDateTime(2021, 3, 28, 3600000), true));
    EXPECT_TRUE(z.isDaylightTime(SDateTime(2021, 10, 31, 3600000 - 1), true));
    EXPECT_FALSE(z.isDaylightTime(SDateTime(2021, 10, 31, 3600000), true));
    SDateTime noon(2021, 7, 1, 12, 0, 0, 0, z);
    EXPECT_EQ(noon.getTime().getMilliseconds(), 10 * 3600000);

    ScopedTz path(":/usr/share/zoneinfo/America/New_York");
    STimeZone ny("");
    EXPECT_EQ(ny.getStandardBias(), 300);
    EXPECT_EQ(ny.getDaylightStart().week, 2);
}

// The offsets agree with the C library's, hour by hour over two whole years
// and every 5 hours for 140 years from 1901 (each instant at the offset its zone
// had then: older rules and changes of standard time included), for zones
// with northern, southern, negative, half-hour, quarter-hour and late rules
// and a POSIX text. A wall time read back gives an instant that shows it.
TEST(STimeZone, OffsetsAgreeWithTheCLibraryInEveryYear) {
    if (!haveZoneData())
        GTEST_SKIP() << "no zone data";
    const SDateTime epoch(1970, 1, 1, 0);
    auto check = [&](const STimeZone &zone, const SDateTime &at, const char *name) {
        time_t seconds = static_cast<time_t>((at - epoch).getTotalMilliseconds() / 1000);
        tm local{};
        ASSERT_TRUE(::localtime_r(&seconds, &local));
        STimeSpan bias = zone.offsetAt(at, true);
        ASSERT_EQ(bias.getTotalMilliseconds(), -local.tm_gmtoff * 1000) << name << " at " << seconds;
        // The wall time it shows, read back as local time, is an instant that shows it too.
        SDateTime wall = at + STimeSpan::fromMilliseconds(-bias.getTotalMilliseconds());
        SDateTime back = wall + zone.offsetAt(wall, false);
        SDateTime shown =
            back + STimeSpan::fromMilliseconds(-zone.offsetAt(back, true).getTotalMilliseconds());
        ASSERT_EQ(shown.getInstant(), wall.getInstant()) << name << " at " << seconds;
    };
    for (const char *name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/Dublin",
                             "America/Nuuk", "Asia/Tehran", "Australia/Lord_Howe", "America/Santiago",
                             "Asia/Kathmandu", "EST5EDT,M3.2.0,M11.1.0"}) {
        ScopedTz tz(name);
        ::tzset();
        STimeZone zone("");
        for (int hour = 0; hour < 2 * 365 * 24; ++hour)
            check(zone, SDateTime(2025, 1, 1, 0) + STimeSpan(0, hour, 0, 0, 0), name);
        // A POSIX text's rule is compared from 1970 on: the C library leaves it out before.
        const SDateTime from = std::strchr(name, ',') ? SDateTime(1970, 1, 1, 0) : SDateTime(1901, 12, 14, 0);
        for (int64_t hour = 0; hour < 140LL * 365 * 24; hour += 5)
            check(zone, from + STimeSpan::fromMilliseconds(hour * 3600000), name);
    }
}

// The instants whose rules changed since: each shown at the offset its zone
// had then, and the wall time found again.
TEST(STimeZone, OlderInstantsTakeTheOffsetOfTheirTime) {
    if (!haveZoneData())
        GTEST_SKIP() << "no zone data";
    const struct {
        const char *zone;
        SDateTime utc;
        int hour, minute; // shown
    } cases[] = {
        {"America/New_York", SDateTime(2006, 4, 1, 17 * 3600000), 12,
         0}, // summer time from April's first Sunday
        {"Europe/Berlin", SDateTime(1975, 7, 1, 11 * 3600000), 12, 0}, // no summer time in 1975
        {"Asia/Kathmandu", SDateTime(1985, 1, 1, 0), 5, 30},           // +5:30 until 1986
        {"Australia/Sydney", SDateTime(2000, 9, 1, 0), 11, 0},         // the early start of 2000
    };
    for (const auto &c : cases) {
        ScopedTz tz(c.zone);
        STimeZone zone("");
        SDateTime shown =
            c.utc + STimeSpan::fromMilliseconds(-zone.offsetAt(c.utc, true).getTotalMilliseconds());
        EXPECT_EQ(shown.getTime().getMilliseconds(), (c.hour * 60 + c.minute) * 60000) << c.zone;
        SDateTime found(shown.getDate().getYear(), shown.getDate().getMonth(), shown.getDate().getDay(),
                        static_cast<uint8_t>(c.hour), static_cast<uint8_t>(c.minute), 0, 0, zone);
        EXPECT_TRUE(found == c.utc) << c.zone;
    }
}

// ---- The zone as the C library reads it ----

const SDateTime kEpoch(1970, 1, 1, 0);

// The C library's local time at an instant as seconds since 1970 (leap
// seconds of a "right" zone included); false at a leap second itself, which
// it shows as second 60.
bool cLocal(int64_t t, int64_t &local) {
    time_t seconds = static_cast<time_t>(t);
    tm l{};
    if (!::localtime_r(&seconds, &l) || l.tm_sec == 60)
        return false;
    // Plain calendar arithmetic: timegm would count the zone's leap seconds again.
    const int64_t y = l.tm_year + 1900 - (l.tm_mon < 2), era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400, m = l.tm_mon + 1,
                  doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + l.tm_mday - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    local = days * 86400 + l.tm_hour * 3600 + l.tm_min * 60 + l.tm_sec;
    return true;
}

// The zone's reading of an instant agrees with the C library's under the same
// TZ: the local date and time it shows, and that wall time read back (where no
// other instant shows it) gives the instant.
::testing::AssertionResult agrees(const STimeZone &zone, int64_t t) {
    int64_t expected;
    if (!cLocal(t, expected))
        return ::testing::AssertionSuccess();
    const SDateTime at = kEpoch + STimeSpan::fromMilliseconds(t * 1000);
    const int64_t shown = t - zone.offsetAt(at, true).getTotalMilliseconds() / 1000;
    if (shown != expected)
        return ::testing::AssertionFailure()
               << "at " << t << " shown " << shown - t << " from UTC, the C library " << expected - t;
    // Another instant that shows the same wall time: the wall time is read as the earliest.
    for (int64_t other : {t - 86400, t + 86400}) {
        int64_t near, twin;
        if (cLocal(other, near) && near - other != expected - t && cLocal(expected - (near - other), twin) &&
            twin == expected)
            return ::testing::AssertionSuccess();
    }
    const SDateTime wall = kEpoch + STimeSpan::fromMilliseconds(expected * 1000);
    const SDateTime back = wall + zone.offsetAt(wall, false);
    if (back.getInstant() != at.getInstant())
        return ::testing::AssertionFailure() << "at " << t << " the wall time read back gives "
                                             << (back - kEpoch).getTotalMilliseconds() / 1000;
    return ::testing::AssertionSuccess();
}

// Instants where a zone's readings change: around each transition of its
// file, between them, and where its rule changes the offset in the three years
// after its last transition (found through the C library, to the second).
std::vector<int64_t> instantsToCompare(const SZoneHistory &history, int every = 1) {
    constexpr int64_t kFrom = -5364662400, kTo = 7258118400; // 1800 to 2200
    std::vector<int64_t> out;
    const std::vector<int64_t> &ts = history.transitions;
    for (size_t i = 0; i < ts.size(); i += static_cast<size_t>(every)) {
        if (ts[i] < kFrom || ts[i] > kTo)
            continue;
        out.insert(out.end(), {ts[i] - 1, ts[i]});
        if (i + 1 < ts.size())
            out.push_back(ts[i] + (std::min(ts[i + 1], kTo) - ts[i]) / 2);
    }
    int64_t from = std::max<int64_t>(ts.empty() ? 0 : std::min(ts.back(), kTo), 0) + 45296;
    int64_t previous = 0, last = 0;
    for (int64_t t = from; t < from + 3 * 366 * 86400LL; t += 86400 * every) {
        int64_t local;
        if (!cLocal(t, local))
            continue;
        out.push_back(t);
        if (last != 0 && local - t != previous) {
            int64_t low = last, high = t; // the change lies after low, at or before high
            while (high - low > 1) {
                int64_t middle = low + (high - low) / 2, shown;
                (cLocal(middle, shown) && shown - middle == previous ? low : high) = middle;
            }
            out.insert(out.end(), {high - 1, high});
        }
        previous = local - t;
        last = t;
    }
    return out;
}

// The zone files of the system's zone data (links left out): their paths,
// bytes and histories; how many there were.
template <class F> int forEachZoneFile(F &&each) {
    int files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator("/usr/share/zoneinfo")) {
        if (!e.is_regular_file() || e.is_symlink())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string data = text.str();
        SZoneHistory history;
        if (data.compare(0, 4, "TZif") != 0 || !parseZoneFile(data, history))
            continue;
        each(e.path().string(), data, history);
        ++files;
    }
    return files;
}

// Every zone file of the system's zone data (its "right" zones with leap
// seconds among them) reads as the C library reads it, at each change and
// between: the wall time shown and read back.
TEST(STimeZone, EveryZoneFileReadsAsTheCLibraryReadsIt) {
    if (!haveZoneData())
        GTEST_SKIP() << "no zone data";
    int files =
        forEachZoneFile([](const std::string &path, const std::string &, const SZoneHistory &history) {
            ScopedTz tz((":" + path).c_str());
            const STimeZone zone("");
            EXPECT_TRUE(zone.problem().isEmpty()) << path;
            for (int64_t t : instantsToCompare(history))
                ASSERT_TRUE(agrees(zone, t)) << path;
        });
    EXPECT_GT(files, 300);
}

// Copies of the zone files cut short read as the C library reads them: cut
// within their data or right after it, as UTC (said in problem()); without the
// last byte of their rule line, or with an empty rule line, with their history
// and then the rule as read, else their last offset.
TEST(STimeZone, CutZoneFilesReadAsTheCLibraryReadsThem) {
    if (!haveZoneData())
        GTEST_SKIP() << "no zone data";
    const std::string folder = ::testing::TempDir() + "/cutzones" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    int files =
        forEachZoneFile([&](const std::string &name, const std::string &data, const SZoneHistory &history) {
            const size_t end = data.size() - (history.footer.size() + 2); // the end of the 64-bit data
            std::vector<std::pair<std::string, bool>> cuts;               // the copy, and whether it is read
            for (size_t at : {size_t{0}, size_t{30}, size_t{44}, end / 3, end / 2, end - 1, end, end + 1})
                cuts.push_back({data.substr(0, at), false});
            cuts.push_back({data.substr(0, data.size() - 1), !history.footer.empty()});
            cuts.push_back({data.substr(0, end) + "\n\n", true});
            for (const auto &[copy, read] : cuts) {
                const std::string path = folder + "/zone";
                std::ofstream(path, std::ios::binary | std::ios::trunc) << copy;
                ScopedTz tz(path.c_str());
                const STimeZone zone("");
                SCOPED_TRACE(name + " cut to " + std::to_string(copy.size()) + " bytes");
                EXPECT_EQ(zone.problem().isEmpty(), read) << zone.problem().c_str();
                SZoneHistory cut;
                parseZoneFile(copy, cut);
                for (int64_t t : instantsToCompare(read ? cut : SZoneHistory(), 5))
                    ASSERT_TRUE(agrees(zone, t));
            }
        });
    std::filesystem::remove_all(folder);
    EXPECT_GT(files, 300);
}

// The leap-second tables of a zone file (version 1 and 64-bit blocks) given
// to change: each entry its instant and its correction.
using LeapTable = std::vector<std::pair<int64_t, int32_t>>;
std::string withLeaps(std::string data, const std::function<void(LeapTable &)> &change) {
    auto be = [&](size_t at, int bytes) {
        int64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
        return bytes == 4 ? static_cast<int64_t>(static_cast<int32_t>(v)) : v;
    };
    auto put = [&](size_t at, int bytes, int64_t v) {
        for (int i = bytes - 1; i >= 0; --i, v >>= 8)
            data[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
    };
    size_t block = 0;
    for (int timeSize : {4, 8}) {
        int64_t isut = be(block + 20, 4), isstd = be(block + 24, 4), leaps = be(block + 28, 4),
                times = be(block + 32, 4), types = be(block + 36, 4), chars = be(block + 40, 4);
        size_t at = block + 44 + static_cast<size_t>(times * (timeSize + 1) + types * 6 + chars);
        LeapTable table;
        for (int64_t i = 0; i < leaps; ++i)
            table.emplace_back(
                be(at + static_cast<size_t>(i * (timeSize + 4)), timeSize),
                static_cast<int32_t>(be(at + static_cast<size_t>(i * (timeSize + 4) + timeSize), 4)));
        change(table);
        for (size_t i = 0; i < table.size(); ++i) {
            put(at + i * static_cast<size_t>(timeSize + 4), timeSize, table[i].first);
            put(at + i * static_cast<size_t>(timeSize + 4) + static_cast<size_t>(timeSize), 4,
                table[i].second);
        }
        block = at + static_cast<size_t>(leaps * (timeSize + 4) + isstd + isut);
    }
    return data;
}

// Leap seconds out of order or of any size are read as the C library reads
// them (the correction of the last entry, in the file's order, at or before
// the instant), not refused.
TEST(STimeZone, LeapSecondsOfAnyOrderAndSizeReadAsTheCLibraryReadsThem) {
    std::ifstream in("/usr/share/zoneinfo/right/Europe/Berlin", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string right = text.str();
    if (right.empty())
        GTEST_SKIP() << "no zone data with leap seconds";
    const std::string folder = ::testing::TempDir() + "/leapzones" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    // Corrections past a day leave a wall time without one reading to find again: only what is shown
    // is compared there.
    const struct {
        const char *name;
        std::function<void(LeapTable &)> change;
        bool readBack;
    } cases[] = {
        {"reversed", [](LeapTable &t) { std::reverse(t.begin(), t.end()); }, true},
        {"two swapped", [](LeapTable &t) { std::swap(t[3], t[10]); }, true},
        {"corrections of hours", [](LeapTable &t) { t[5].second = 5000, t[20].second = -7000; }, true},
        {"the largest corrections", [](LeapTable &t) { t[1].second = INT32_MAX, t[2].second = INT32_MIN; },
         false},
    };
    for (const auto &[name, change, readBack] : cases) {
        SCOPED_TRACE(name);
        const std::string data = withLeaps(right, change), path = folder + "/zone";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        ScopedTz tz(path.c_str());
        const STimeZone zone("");
        EXPECT_TRUE(zone.problem().isEmpty()) << zone.problem().c_str();
        SZoneHistory history;
        ASSERT_TRUE(parseZoneFile(data, history));
        std::vector<int64_t> instants = instantsToCompare(history, 3);
        // Around each entry; at its instant itself the C library counts the inserted second (second 60,
        // or one more after a correction of another size), which the engine's time does not show.
        for (int64_t leap : history.leapTimes)
            instants.insert(instants.end(), {leap - 1, leap + 1, leap + 86400});
        for (int64_t t : instants) {
            int64_t expected;
            if (readBack) {
                ASSERT_TRUE(agrees(zone, t));
            } else if (cLocal(t, expected)) {
                const SDateTime at = kEpoch + STimeSpan::fromMilliseconds(t * 1000);
                ASSERT_EQ(zone.offsetAt(at, true).getTotalMilliseconds(), (t - expected) * 1000)
                    << "at " << t;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

// What names no zone reads as UTC, as the C library reads it, and only a TZ
// (or /etc/localtime) that names something unreadable is a problem to say; a
// zone name is a path below the zone data, as the C library takes it.
TEST(STimeZone, WhatNamesNoZoneIsUTCAndOnlyAnUnreadableOneIsAProblem) {
    if (!haveZoneData())
        GTEST_SKIP() << "no zone data";
    const struct {
        const char *tz;
        bool problem;
        int east; // on 2024-07-01
    } cases[] = {{"", false, 0},
                 {":", false, 0},
                 {"NoSuch/Zone", true, 0},
                 {":/nonexistent", true, 0},
                 {"ABC", true, 0},
                 {"/", true, 0},
                 {"../zoneinfo/Europe/Berlin", false, 7200}};
    for (const auto &c : cases) {
        ScopedTz tz(c.tz);
        const STimeZone zone("");
        EXPECT_EQ(zone.problem().isEmpty(), !c.problem) << c.tz << ": " << zone.problem().c_str();
        EXPECT_EQ(zone.offsetAt(SDateTime(2024, 7, 1, 0), true).getTotalMilliseconds(), -c.east * 1000)
            << c.tz;
    }
}

// POSIX rules on days of the year read as the C library reads them: "Jn"
// (1 to 365, February 29th never counted) and "n" (0 to 365, counted), around
// February 29th and the year's end, in leap years and others.
TEST(STimeZone, DayOfYearRulesReadAsTheCLibraryReadsThem) {
    for (const char *text :
         {"XST-1XDT,J91/2,J300/3", "XST-1XDT,90/2,299/3", "XST-1XDT,J59/2,J60/3", "XST-1XDT,58/2,59/3",
          "XST-1XDT,J60/0,J365/23", "XST-1XDT,59/0,365/23", "XST3XDT,J300/-2,J91/26", "XST3XDT,300/0,0/1"}) {
        ScopedTz tz(text);
        const STimeZone zone("");
        ASSERT_TRUE(zone.hasDaylightTime()) << text;
        // 2023 to 2029, a leap year each end and one between: every hour, and each change to the second.
        for (int64_t t = 1672531200; t < 1893456000; t += 3600) {
            ASSERT_TRUE(agrees(zone, t)) << text;
            int64_t now, next;
            if (cLocal(t, now) && cLocal(t + 3600, next) && next - now != 3600) {
                for (int64_t s = t; s <= t + 3600; ++s)
                    ASSERT_TRUE(agrees(zone, s)) << text;
            }
        }
    }
}

// Rule texts cut after every character, and with names shorter than the C
// library takes, read as it reads them: as far as they read, else as UTC.
// (A cut right after an 'M' leaves a month 0, which the C library reads
// outside its own tables, and a daylight name without a rule takes the
// system's default rule where ours is the documented one: not compared.)
TEST(STimeZone, RuleTextsCutAnywhereReadAsTheCLibraryReadsThem) {
    std::vector<std::string> texts = {"CT-13", "<CT>-13", "<C:T>-1", "XST-1XD,M3.5.0,M10.5.0", "XS-1"};
    for (std::string whole :
         {"CET-1CEST,M3.5.0,M10.5.0/3", "<-03>3", "XST-1XDT,J91/2,J300/3", "AEST-10AEDT,M10.1.0,M4.1.0/3"})
        for (size_t n = 1; n <= whole.size(); ++n)
            if (whole[n - 1] != 'M')
                texts.push_back(whole.substr(0, n));
    for (const std::string &text : texts) {
        ScopedTz tz(text.c_str());
        const STimeZone zone("");
        const size_t comma = text.find(',');
        if (zone.hasDaylightTime() && (comma == std::string::npos || comma == text.size() - 1))
            continue;
        for (int64_t t = 1672531200; t < 1893456000; t += 6 * 3600 + 7)
            ASSERT_TRUE(agrees(zone, t)) << text;
    }
}

} // namespace
