// Dates as day numbers, times of day in milliseconds, date-times held in UTC,
// signed spans in milliseconds, and time zones with a daylight-saving rule.
//
// A day number is the Julian date at 0:00 of the day, rounded down
// (1970-01-01 is 2440587); the Julian calendar applies before 1582-10-15.
// Invalid values hold the smallest 32-bit number; operations on them compute
// anyway and are reported when assertions are on.
#pragma once

#include "sstring.h"

#include "qkwin/types.h"

#include <cstdint>
#include <memory>

class SDateTime;
class STimeZone;
struct SZoneHistory;

class STimeSpan {
  public:
    static constexpr int64_t kMillisecondsPerDay = 86400000;

    constexpr STimeSpan() noexcept = default;
    // ((days * 24 + hours) * 60 + minutes) * 60 + seconds, * 1000 + ms; the
    // parts should share one sign (reported otherwise).
    STimeSpan(int32_t nDays, int32_t nHours, int32_t nMinutes, int32_t nSeconds, int32_t nMilliseconds);
    static constexpr STimeSpan fromMilliseconds(int64_t milliseconds) noexcept {
        STimeSpan span;
        span.m_span = milliseconds;
        return span;
    }

    constexpr int64_t getTotalMilliseconds() const noexcept { return m_span; }

    STimeSpan &operator+=(const STimeSpan &span) noexcept {
        m_span += span.m_span;
        return *this;
    }
    STimeSpan &operator-=(const STimeSpan &span) noexcept {
        m_span -= span.m_span;
        return *this;
    }
    friend constexpr bool operator==(const STimeSpan &a, const STimeSpan &b) noexcept {
        return a.m_span == b.m_span;
    }

  private:
    int64_t m_span = 0;
};

class SDate {
  public:
    static constexpr int32_t kInvalid = INT32_MIN;
    // A day of 100 stands for the last day of the month.
    static constexpr uint8_t kLastDay = 100;

    // The invalid date.
    constexpr SDate() noexcept = default;
    // Invalid for a month outside 1-12, or a day of 0 or past the month.
    SDate(int16_t year, uint8_t nMonth, uint8_t day);
    static constexpr SDate fromDayNumber(int32_t dayNumber) noexcept {
        SDate date;
        date.m_date = dayNumber;
        return date;
    }

    constexpr int32_t getDayNumber() const noexcept { return m_date; }
    constexpr bool IsValid() const noexcept { return m_date != kInvalid; }

    void getYMD(int16_t &year, uint8_t &month, uint8_t &day) const;
    int16_t getYear() const;
    uint8_t getMonth() const;
    uint8_t getDay() const;
    // 0 = Sunday ... 6 = Saturday.
    int getDayOfWeek() const;

    // Whole days of the span (truncated toward zero).
    SDate &operator+=(const STimeSpan &span);
    SDate &operator-=(const STimeSpan &span);
    // The difference as a span of whole days.
    STimeSpan operator-(const SDate &date) const;

    friend constexpr bool operator==(const SDate &a, const SDate &b) noexcept { return a.m_date == b.m_date; }
    friend constexpr bool operator<(const SDate &a, const SDate &b) noexcept { return a.m_date < b.m_date; }

    // Whether the year has a 29 February: every fourth year before 1582, the
    // Gregorian rule from 1582 on.
    static bool isLeapYear(int year);
    // Days of the month (1-12) in that year; 0 for another month.
    static int daysInMonth(int year, int month);

  private:
    int32_t m_date = kInvalid;
};

class STime {
  public:
    static constexpr int32_t kInvalid = INT32_MIN;

    // The invalid time.
    constexpr STime() noexcept = default;
    // The local time of day in the zone, held in UTC (shifted by the zone's
    // current offset and wrapped into one day); invalid when a field is out
    // of range.
    STime(uint8_t hour, uint8_t minute, uint8_t second, uint16_t millisecond, const STimeZone &zone);
    static constexpr STime fromMilliseconds(int32_t milliseconds) noexcept {
        STime time;
        time.m_time = milliseconds;
        return time;
    }

    constexpr int32_t getMilliseconds() const noexcept { return m_time; }
    constexpr bool IsValid() const noexcept { return m_time != kInvalid; }

    // Adds the span's remainder modulo one day, wrapping once.
    STime &operator+=(const STimeSpan &span);
    STime &operator-=(const STimeSpan &span);
    // The time of day in the zone.
    STime toLocal(const STimeZone &zone) const;
    // -1, 0 or 1, comparing both as local times of the zone.
    int compare(const STime &time, const STimeZone &zone) const;

    friend constexpr bool operator==(const STime &a, const STime &b) noexcept { return a.m_time == b.m_time; }

  private:
    int32_t m_time = kInvalid;
};

// An instant: the UTC date and the UTC time of day.
class SDateTime {
  public:
    constexpr SDateTime() noexcept = default;
    constexpr SDateTime(const SDate &date, const STime &time) noexcept : m_date(date), m_time(time) {}
    // Local fields in the zone.
    SDateTime(int16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
              uint16_t millisecond, const STimeZone &zone);
    // A UTC date and the milliseconds since its midnight.
    SDateTime(int16_t year, uint8_t month, uint8_t day, int32_t milliseconds);

    // The fields as local time of the zone; invalid for null.
    static SDateTime fromSystemTime(const SYSTEMTIME *systemTime, const STimeZone &zone);
    // The current UTC instant.
    static SDateTime now();

    constexpr const SDate &getDate() const noexcept { return m_date; }
    constexpr const STime &getTime() const noexcept { return m_time; }
    constexpr bool IsValid() const noexcept { return m_date.IsValid() && m_time.IsValid(); }
    // Milliseconds since day number 0, for ordering and arithmetic.
    int64_t getInstant() const noexcept {
        return static_cast<int64_t>(m_date.getDayNumber()) * STimeSpan::kMillisecondsPerDay +
               m_time.getMilliseconds();
    }

    SDateTime &operator+=(const STimeSpan &span);
    SDateTime &operator-=(const STimeSpan &span);
    SDateTime operator+(const STimeSpan &span) const;
    STimeSpan operator-(const SDateTime &dateTime) const;

    // Date first, then time.
    friend bool operator<(const SDateTime &a, const SDateTime &b) noexcept {
        return a.m_date < b.m_date ||
               (a.m_date == b.m_date && a.m_time.getMilliseconds() < b.m_time.getMilliseconds());
    }
    friend bool operator>(const SDateTime &a, const SDateTime &b) noexcept { return b < a; }
    friend bool operator>=(const SDateTime &a, const SDateTime &b) noexcept { return !(a < b); }
    friend bool operator==(const SDateTime &a, const SDateTime &b) noexcept {
        return a.m_date == b.m_date && a.m_time == b.m_time;
    }

  private:
    SDate m_date;
    STime m_time;
};

// A time zone: biases in minutes to add to local time to get UTC (positive
// west of Greenwich) for standard and daylight time, and the daylight rule.
class STimeZone {
  public:
    // A transition: the week-th (5 = the last) weekday (0 = Sunday) of the
    // month, or the day of the year (Julian: 1 to 365, February 29th never
    // counted; DayOfYear: 0 to 365), at hour:minute local time (standard time
    // for the start, daylight time for the end). The hour may lie outside
    // 0-23 (zone data allows it).
    struct Rule {
        enum Kind : uint8_t { MonthWeekDay, Julian, DayOfYear };
        uint8_t month = 0;
        uint8_t week = 0;
        uint8_t weekday = 0;
        int16_t hour = 0;
        uint8_t minute = 0;
        Kind kind = MonthWeekDay;
        uint16_t day = 0;
    };

    // From a rule text "STD,bias[,DST[,delta][;m,w,d[/h:m],m,w,d[/h:m]]]"
    // (see the source), which applies to every year; the empty text (or null)
    // takes the system's zone: $TZ, else /etc/localtime, from the zone data
    // under /usr/share/zoneinfo ($TZDIR) with its whole history (each instant
    // at the offset the zone had then), or a POSIX TZ text.
    explicit STimeZone(const char *rule);

    // Whether daylight time applies at the date-time, read as UTC or as
    // local time.
    bool isDaylightTime(const SDateTime &dateTime, bool isUtc) const;
    // The bias in effect there, as a span (bias * 60000 ms).
    STimeSpan offsetAt(const SDateTime &dateTime, bool isUtc) const;
    // offsetAt for now.
    STimeSpan currentOffset() const;
    // The UTC zone ("UTC,0"), built on first use and kept.
    static const STimeZone &utc();

    // A run of digits and '-' from p: the digits form the value, any '-' makes
    // it negative; p moves past the run.
    static int parseNumber(const char *&p);

    const SAnsiString &getStandardName() const { return m_standardName; }
    const SAnsiString &getDaylightName() const { return m_daylightName; }
    int16_t getStandardBias() const { return m_standardBias; }
    int16_t getDaylightBias() const { return m_daylightBias; }
    bool hasDaylightTime() const { return m_hasDaylight != 0; }
    const Rule &getDaylightStart() const { return m_start; }
    const Rule &getDaylightEnd() const { return m_end; }
    // Why the system's zone could not be read and reads as UTC; empty when
    // it could (or names none: TZ empty, no /etc/localtime).
    const SAnsiString &problem() const { return m_problem; }

  private:
    void parseRule(const char *text);
    void loadSystemZone();
    bool parsePosix(const char *text);
    // Seconds east of UTC at a UTC instant (seconds since 1970): from the
    // zone's history, after it from its rule.
    int64_t eastAt(int64_t utc) const;
    // Seconds east of UTC for a wall time (local seconds since 1970): of its
    // earliest reading, or for a wall time that the clock skips, the offset
    // before the change.
    int64_t eastAtLocal(int64_t local) const;

    SAnsiString m_standardName;
    int16_t m_standardBias = 0;
    SAnsiString m_daylightName;
    int16_t m_daylightBias = 0;
    uint8_t m_hasDaylight = 0;
    Rule m_start;
    Rule m_end;
    // The system zone's transitions from its zone file, shared by copies;
    // null for a rule text.
    std::shared_ptr<const SZoneHistory> m_history;
    SAnsiString m_problem;
};
