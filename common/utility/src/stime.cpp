// Dates, times, spans and time zones.
#include "stime.h"

#include "sassert_hook.h"
#include "szonefile.h"

#include "qkwin/sysinfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kModule = "stime";
constexpr int64_t kDay = STimeSpan::kMillisecondsPerDay;
constexpr int64_t kEpochDay = 2440587; // the day number of 1970-01-01
constexpr int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int32_t truncToInt(double value) { return static_cast<int32_t>(std::trunc(value)); }

void checkValid(bool valid, const char *condition = "IsValid()") {
    if (!valid)
        utilityAssert(kModule, condition);
}

// ---- System zone data ----

// The POSIX TZ text at the end of a zone data file (version 2 and later):
// the line between the file's last two line feeds.
// The bytes of a zone data file, bounded; false when it cannot be read whole.
// The bytes of a zone file; error: the system's reason when it cannot be read.
bool readZoneData(const std::string &path, std::string &data, int &error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    constexpr size_t kMaxZoneFile = 4u << 20;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || data.size() + static_cast<size_t>(n) > kMaxZoneFile) {
            error = n < 0 ? errno : n > 0 ? EFBIG : 0;
            break;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return error == 0;
}

std::string zoneInfoDir() {
    const char *dir = std::getenv("TZDIR");
    return dir && *dir ? std::string(dir) : std::string("/usr/share/zoneinfo");
}

// Reads a POSIX TZ text piece by piece.
class PosixReader {
  public:
    explicit PosixReader(const char *text) : p_(text) {}

    bool atEnd() const { return *p_ == '\0'; }
    // Nothing more, or a comma alone.
    bool noRule() const { return atEnd() || (p_[0] == ',' && p_[1] == '\0'); }
    bool take(char c) {
        if (*p_ != c)
            return false;
        ++p_;
        return true;
    }
    char peek() const { return *p_; }

    // A zone name of three or more letters, or of three or more letters,
    // digits, '+' and '-' between '<' and '>' (the C library takes no shorter).
    bool name(std::string &out) {
        out.clear();
        auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        if (take('<')) {
            while (letter(*p_) || (*p_ >= '0' && *p_ <= '9') || *p_ == '+' || *p_ == '-')
                out += *p_++;
            return take('>') && out.size() >= 3;
        }
        while (letter(*p_))
            out += *p_++;
        return out.size() >= 3;
    }

    // [+|-]hh[:mm[:ss]] in seconds; hours up to maxHours.
    bool time(long &seconds, int maxHours) {
        int sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        long parts[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && !take(':'))
                break;
            if (!number(parts[i], i == 0 ? maxHours : 59))
                return false;
        }
        seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
        return true;
    }

    // A rule day with its time: "Mm.w.d" (the w-th, 5: the last, weekday d
    // of month m), "Jn" (day 1 to 365, February 29th never counted) or "n"
    // (day 0 to 365 counting February 29th), then "/time" (default 02:00).
    // A rule that does not read keeps, as the C library does, what it read
    // of its day, at midnight (one not begun: day 0, January 1st).
    bool rule(STimeZone::Rule &rule, bool start) {
        rule = STimeZone::Rule{};
        // A rule left out at the end of the text: the second Sunday of March or the first of November, at
        // 2:00, as the C library takes it.
        if (atEnd()) {
            rule = start ? STimeZone::Rule{3, 2, 0, 2, 0} : STimeZone::Rule{11, 1, 0, 2, 0};
            return true;
        }
        rule.kind = STimeZone::Rule::DayOfYear;
        if (take('M')) {
            rule.kind = STimeZone::Rule::MonthWeekDay;
            uint8_t *fields[3] = {&rule.month, &rule.week, &rule.weekday};
            bool read = true;
            for (int i = 0; i < 3 && read; ++i) {
                long value;
                read = (i == 0 || take('.')) && number(value, 255);
                if (read)
                    *fields[i] = static_cast<uint8_t>(value);
            }
            read = read && rule.month >= 1 && rule.month <= 12 && rule.week >= 1 && rule.week <= 5 &&
                   rule.weekday <= 6;
            // A week not read, or past the fifth, counts as the first or the last (as the C library counts
            // the weeks of a rule that stopped).
            rule.week = static_cast<uint8_t>(std::clamp<int>(rule.week, 1, 5));
            if (!read)
                return false;
        } else {
            bool julian = take('J');
            if (julian)
                rule.kind = STimeZone::Rule::Julian;
            long day;
            if (!number(day, 365) || (julian && day < 1))
                return false;
            rule.day = static_cast<uint16_t>(day);
        }
        if (!atEnd() && peek() != '/' && peek() != ',')
            return false;
        long seconds = 2 * 3600;
        if (take('/')) {
            if (atEnd())
                return false;
            long sign = take('-') ? -1 : 1, parts[3] = {2, 0, 0};
            for (int i = 0; i < 3 && (i == 0 || take(':')); ++i)
                if (!number(parts[i], i == 0 ? 167 : 59))
                    break;
            seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
        }
        long minutes = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
        long hour = minutes >= 0 ? minutes / 60 : -((-minutes + 59) / 60);
        rule.hour = static_cast<int16_t>(hour);
        rule.minute = static_cast<uint8_t>(minutes - hour * 60);
        return true;
    }

  private:
    bool number(long &value, long max) {
        if (*p_ < '0' || *p_ > '9')
            return false;
        value = 0;
        while (*p_ >= '0' && *p_ <= '9') {
            value = value * 10 + (*p_++ - '0');
            if (value > max)
                return false;
        }
        return true;
    }

    const char *p_;
};

// The default daylight rule: first Sunday of April to the last Sunday of
// October, at 2:00 each.
void setDefaultRule(STimeZone::Rule &start, STimeZone::Rule &end) {
    start = STimeZone::Rule{4, 1, 0, 2, 0};
    end = STimeZone::Rule{10, 5, 0, 2, 0};
}

bool isUsableRule(const STimeZone::Rule &rule) {
    if (rule.minute >= 60)
        return false;
    switch (rule.kind) {
    case STimeZone::Rule::Julian: // day 0 (a "J" without its day) is the day before January 1st
    case STimeZone::Rule::DayOfYear:
        return rule.day <= 365;
    default:
        return rule.month >= 1 && rule.month <= 12 && rule.week >= 1 && rule.week <= 5 && rule.weekday <= 6;
    }
}

// The day number of a rule's day in that year.
int64_t ruleDay(int year, const STimeZone::Rule &rule) {
    if (rule.kind != STimeZone::Rule::MonthWeekDay) {
        int64_t january1 = SDate(static_cast<int16_t>(year), 1, 1).getDayNumber();
        // Jn never counts February 29th: from March on, a leap year's day is one later.
        bool leapShift =
            rule.kind == STimeZone::Rule::Julian && rule.day >= 60 && SDate::daysInMonth(year, 2) == 29;
        return january1 + rule.day - (rule.kind == STimeZone::Rule::Julian ? 1 : 0) + (leapShift ? 1 : 0);
    }
    SDate first(static_cast<int16_t>(year), rule.month, 1);
    int firstWeekday = first.getDayOfWeek();
    int weekday = rule.weekday;
    int day;
    if (weekday == firstWeekday)
        day = 7 * (rule.week - 1) + 1;
    else {
        day = 7 * rule.week + (weekday - firstWeekday) + 1;
        if (weekday > firstWeekday)
            day -= 7;
    }
    // "The last" of a month: February has its 29th day in leap years.
    if (day > SDate::daysInMonth(year, rule.month))
        day -= 7;
    return first.getDayNumber() + day - 1;
}

// The rule's transition in that year: milliseconds since day number 0, local.
int64_t transitionInstant(int year, const STimeZone::Rule &rule) {
    return ruleDay(year, rule) * kDay + (static_cast<int64_t>(rule.hour) * 60 + rule.minute) * 60000;
}

} // namespace

// ---- STimeSpan ----

STimeSpan::STimeSpan(int32_t nDays, int32_t nHours, int32_t nMinutes, int32_t nSeconds,
                     int32_t nMilliseconds) {
    bool allPositive = nDays >= 0 && nHours >= 0 && nMinutes >= 0 && nSeconds >= 0 && nMilliseconds >= 0;
    bool allNegative = nDays <= 0 && nHours <= 0 && nMinutes <= 0 && nSeconds <= 0 && nMilliseconds <= 0;
    if (!allPositive && !allNegative)
        utilityAssert(kModule,
                      "((nDays >= 0) && (nHours >= 0) && (nMinutes >= 0) && (nSeconds >= 0) && "
                      "(nMilliseconds >= 0)) || ((nDays <= 0) && (nHours <= 0) && (nMinutes <= 0) && "
                      "(nSeconds <= 0) && (nMilliseconds <= 0))");
    m_span = (((static_cast<int64_t>(nDays) * 24 + nHours) * 60 + nMinutes) * 60 + nSeconds) * 1000 +
             nMilliseconds;
}

// ---- SDate ----

bool SDate::isLeapYear(int year) {
    if (year < 1582)
        return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int SDate::daysInMonth(int year, int month) {
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDaysInMonth[month];
}

SDate::SDate(int16_t year, uint8_t nMonth, uint8_t day) {
    if (nMonth < 1 || nMonth > 12) {
        utilityAssert(kModule, "(nMonth > 0) && (nMonth < 13)");
        return;
    }
    int length = daysInMonth(year, nMonth);
    int d = day == kLastDay ? length : day;
    if (d < 1 || d > length)
        return;

    int y = year < 0 ? year + 1 : year; // there is no year 0
    int m = nMonth;
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    int32_t b = 0;
    if (static_cast<int64_t>(y) * 10000 + m * 100 + d >= 15821015) {
        int32_t a = truncToInt(y * 0.01);
        b = 2 - a + a / 4;
    }
    m_date = truncToInt(365.25 * y) + truncToInt(30.6001 * (m + 1)) + d + 1720994 + b;
}

// True divisions: multiplying by the reciprocals instead puts the first of
// March of some century years (6700, ...) on a 29 February.
void SDate::getYMD(int16_t &year, uint8_t &month, uint8_t &day) const {
    checkValid(IsValid());
    int64_t z = static_cast<int64_t>(m_date) + 1;
    int64_t a = z;
    if (z >= 2299161) {
        int64_t alpha = static_cast<int64_t>(std::trunc((static_cast<double>(z) - 1867216.25) / 36524.25));
        a = z + 1 + alpha - alpha / 4;
    }
    int64_t b = a > 1721423 ? a + 1524 : a + 1158;
    int64_t k = static_cast<int64_t>(std::trunc((static_cast<double>(b) - 122.1) / 365.25));
    int64_t d = static_cast<int64_t>(std::trunc(365.25 * static_cast<double>(k)));
    int64_t e = static_cast<int64_t>(std::trunc(static_cast<double>(b - d) / 30.6001));
    day = static_cast<uint8_t>(b - d - static_cast<int64_t>(std::trunc(30.6001 * static_cast<double>(e))));
    month = static_cast<uint8_t>(e < 14 ? e - 1 : e - 13);
    year = static_cast<int16_t>(month > 2 ? k - 4716 : k - 4715);
}

int16_t SDate::getYear() const {
    int16_t year;
    uint8_t month, day;
    getYMD(year, month, day);
    return year;
}

uint8_t SDate::getMonth() const {
    int16_t year;
    uint8_t month, day;
    getYMD(year, month, day);
    return month;
}

uint8_t SDate::getDay() const {
    int16_t year;
    uint8_t month, day;
    getYMD(year, month, day);
    return day;
}

int SDate::getDayOfWeek() const {
    checkValid(IsValid());
    int64_t w = (static_cast<int64_t>(m_date) + 2) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

SDate &SDate::operator+=(const STimeSpan &span) {
    checkValid(IsValid());
    m_date = static_cast<int32_t>(m_date + span.getTotalMilliseconds() / kDay);
    return *this;
}

SDate &SDate::operator-=(const STimeSpan &span) {
    checkValid(IsValid());
    m_date = static_cast<int32_t>(m_date - span.getTotalMilliseconds() / kDay);
    return *this;
}

STimeSpan SDate::operator-(const SDate &date) const {
    checkValid(IsValid() && date.IsValid(), "IsValid() && date.IsValid()");
    return STimeSpan::fromMilliseconds((static_cast<int64_t>(m_date) - date.m_date) * kDay);
}

// ---- STime ----

STime::STime(uint8_t hour, uint8_t minute, uint8_t second, uint16_t millisecond, const STimeZone &zone) {
    if (hour >= 24 || minute >= 60 || second >= 60 || millisecond >= 1000) {
        utilityAssert(kModule, "(hour < 24) && (minute < 60) && (second < 60) && (millisecond < 1000)");
        return;
    }
    m_time = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    *this += zone.currentOffset();
}

STime &STime::operator+=(const STimeSpan &span) {
    checkValid(IsValid());
    int64_t t = m_time + span.getTotalMilliseconds() % kDay;
    if (t >= kDay)
        t -= kDay;
    else if (t < 0)
        t += kDay;
    m_time = static_cast<int32_t>(t);
    return *this;
}

STime &STime::operator-=(const STimeSpan &span) {
    return *this += STimeSpan::fromMilliseconds(-(span.getTotalMilliseconds() % kDay));
}

STime STime::toLocal(const STimeZone &zone) const {
    STime local(*this);
    local -= zone.currentOffset();
    return local;
}

int STime::compare(const STime &time, const STimeZone &zone) const {
    int32_t a = toLocal(zone).m_time;
    int32_t b = time.toLocal(zone).m_time;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- SDateTime ----

SDateTime::SDateTime(int16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                     uint16_t millisecond, const STimeZone &zone)
    : m_date(year, month, day), m_time(hour, minute, second, millisecond, STimeZone::utc()) {
    if (IsValid())
        *this += zone.offsetAt(*this, false);
}

SDateTime::SDateTime(int16_t year, uint8_t month, uint8_t day, int32_t milliseconds)
    : m_date(year, month, day), m_time(STime::fromMilliseconds(milliseconds)) {}

SDateTime SDateTime::fromSystemTime(const SYSTEMTIME *st, const STimeZone &zone) {
    if (!st)
        return SDateTime();
    auto byte = [](WORD v) { return static_cast<uint8_t>(v > 255 ? 255 : v); };
    return SDateTime(static_cast<int16_t>(st->wYear), byte(st->wMonth), byte(st->wDay), byte(st->wHour),
                     byte(st->wMinute), byte(st->wSecond), st->wMilliseconds, zone);
}

SDateTime SDateTime::now() {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return SDateTime(static_cast<int16_t>(st.wYear), static_cast<uint8_t>(st.wMonth),
                     static_cast<uint8_t>(st.wDay),
                     ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds);
}

SDateTime &SDateTime::operator+=(const STimeSpan &span) {
    checkValid(IsValid());
    int64_t ms = span.getTotalMilliseconds();
    int64_t days = m_date.getDayNumber() + ms / kDay;
    int64_t t = m_time.getMilliseconds() + ms % kDay;
    if (t >= kDay) {
        t -= kDay;
        ++days;
    } else if (t < 0) {
        t += kDay;
        --days;
    }
    m_date = SDate::fromDayNumber(static_cast<int32_t>(days));
    m_time = STime::fromMilliseconds(static_cast<int32_t>(t));
    return *this;
}

SDateTime &SDateTime::operator-=(const STimeSpan &span) {
    return *this += STimeSpan::fromMilliseconds(-span.getTotalMilliseconds());
}

SDateTime SDateTime::operator+(const STimeSpan &span) const {
    SDateTime moved(*this);
    moved += span;
    return moved;
}

STimeSpan SDateTime::operator-(const SDateTime &dateTime) const {
    checkValid(IsValid() && dateTime.IsValid(), "IsValid() && datetime.IsValid()");
    int64_t days = static_cast<int64_t>(m_date.getDayNumber()) - dateTime.m_date.getDayNumber();
    return STimeSpan::fromMilliseconds(days * kDay + m_time.getMilliseconds() -
                                       dateTime.m_time.getMilliseconds());
}

// ---- STimeZone ----
//
// Rule text: the standard name up to the first ','; then the standard bias;
// when more follows, one character, the daylight name up to ',' or ';', an
// optional ',' with the difference of the daylight bias to the standard bias
// (default -60); an optional ';' with the start and the end rule, each
// "month,week,weekday" with an optional "/hour:minute" (default 2:00), the
// two separated by one character. Without ';' daylight time runs from the
// first Sunday of April to the last Sunday of October, at 2:00 each.

STimeZone::STimeZone(const char *rule) {
    if (!rule || !*rule)
        loadSystemZone();
    else
        parseRule(rule);
}

int STimeZone::parseNumber(const char *&p) {
    bool negative = false;
    int value = 0;
    for (; *p == '-' || (*p >= '0' && *p <= '9'); ++p) {
        if (*p == '-')
            negative = true;
        else if (value < 100000000)
            value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

void STimeZone::parseRule(const char *text) {
    const char *p = text;
    const char *comma = std::strchr(p, ',');
    if (!comma) {
        m_standardName = SAnsiString(p);
        return;
    }
    m_standardName = SAnsiString(p, comma);
    p = comma + 1;
    m_standardBias = static_cast<int16_t>(parseNumber(p));
    if (!*p)
        return;

    m_hasDaylight = 1;
    ++p;
    const char *nameEnd = p + std::strcspn(p, ",;");
    m_daylightName = SAnsiString(p, nameEnd);
    p = nameEnd;
    if (*p == ',') {
        ++p;
        m_daylightBias = static_cast<int16_t>(m_standardBias + parseNumber(p));
    } else {
        m_daylightBias = static_cast<int16_t>(m_standardBias - 60);
    }
    if (*p != ';') {
        setDefaultRule(m_start, m_end);
        return;
    }
    ++p;
    // The text may end after any number; what it does not reach stays zero.
    auto readRule = [&p](Rule &rule) -> bool {
        uint8_t *fields[3] = {&rule.month, &rule.week, &rule.weekday};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (!*p)
                    return false;
                ++p;
            }
            *fields[i] = static_cast<uint8_t>(parseNumber(p));
        }
        if (!*p)
            return false;
        if (*p == '/') {
            ++p;
            rule.hour = static_cast<int16_t>(parseNumber(p));
            if (!*p)
                return false;
            ++p;
            rule.minute = static_cast<uint8_t>(parseNumber(p));
        } else {
            rule.hour = 2;
            rule.minute = 0;
        }
        return *p != '\0';
    };
    if (readRule(m_start)) {
        ++p;
        readRule(m_end);
    }
}

// A POSIX TZ text ("CET-1CEST,M3.5.0,M10.5.0/3"). False when the text is
// not one (no standard name and offset); its rules read as the C library
// reads them (see PosixReader::rule).
bool STimeZone::parsePosix(const char *text) {
    PosixReader r(text);
    std::string standardName, daylightName;
    long standardOffset = 0;
    if (!r.name(standardName) || !r.time(standardOffset, 24))
        return false;
    m_standardName = SAnsiString(standardName.c_str());
    m_standardBias = static_cast<int16_t>(standardOffset / 60);
    m_hasDaylight = 0;
    m_start = m_end = Rule{};
    if (r.atEnd())
        return true;

    if (!r.name(daylightName))
        return true;
    long daylightOffset = standardOffset - 3600;
    char c = r.peek();
    if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
        if (!r.time(daylightOffset, 24))
            return true;
    }
    Rule start, end;
    if (r.noRule()) {
        setDefaultRule(start, end);
    } else {
        // As the C library reads them: each rule's comma may be left out, an end rule is read only
        // after a start rule that reads, and what follows the end rule is not looked at.
        r.take(',');
        if (r.rule(start, true)) {
            r.take(',');
            r.rule(end, false);
        } else {
            end = Rule{};
            end.kind = Rule::DayOfYear;
        }
    }
    m_daylightName = SAnsiString(daylightName.c_str());
    m_daylightBias = static_cast<int16_t>(daylightOffset / 60);
    m_start = start;
    m_end = end;
    m_hasDaylight = 1;
    return true;
}

// The system's zone as the C library reads it: $TZ (a zone name or a path,
// with or without a leading ':', else a POSIX TZ text), else /etc/localtime;
// a zone file's history first, its footer's rule after it. What names no zone
// reads as UTC; a zone file that cannot be read is said in problem().
void STimeZone::loadSystemZone() {
    const char *tz = std::getenv("TZ");
    std::string name, path;
    if (!tz) {
        path = "/etc/localtime";
    } else {
        name = tz[0] == ':' ? tz + 1 : tz;
        if (name.empty()) {
            m_standardName = SAnsiString("UTC");
            return;
        }
        path = name[0] == '/' ? name : zoneInfoDir() + "/" + name;
    }
    std::string data, why;
    if (!path.empty()) {
        int error = 0;
        if (readZoneData(path, data, error)) {
            auto history = std::make_shared<SZoneHistory>();
            if (parseZoneFile(data, *history, &why)) {
                m_history = std::move(history);
                if (!m_history->footer.empty() && parsePosix(m_history->footer.c_str()))
                    return;
                // No rule: the last offset holds after the last transition; a rule that does not read
                // leaves UTC there, as the C library does.
                int32_t east = !m_history->footer.empty()   ? 0
                               : m_history->offsets.empty() ? m_history->initial
                                                            : m_history->offsets.back();
                m_standardName = SAnsiString();
                m_standardBias = static_cast<int16_t>(-east / 60);
                m_hasDaylight = 0;
                return;
            }
        } else if (error != ENOENT || tz) {
            why = error == ENOENT ? "there is no such file" : std::strerror(error);
        }
    }
    // No zone file: a POSIX TZ text, else UTC.
    if (tz && parsePosix(name.c_str()))
        return;
    m_standardName = SAnsiString("UTC");
    m_standardBias = 0;
    if (!why.empty() || tz) {
        std::string text = "The time zone cannot be read, so dates and times are read as UTC: ";
        text += tz ? "TZ is \"" + std::string(tz) + "\"" : std::string("TZ is not set");
        if (!path.empty())
            text += ", the zone file " + path + (why.empty() ? "" : " cannot be used (" + why + ")");
        if (tz)
            text += ", and it is no POSIX TZ text either";
        text += ". Check TZ and the zone data under " + zoneInfoDir() + ", or /etc/localtime.";
        m_problem = SAnsiString(text.c_str());
    }
}

const STimeZone &STimeZone::utc() {
    // Built on first use and kept for the life of the process.
    static const STimeZone *zone = new STimeZone("UTC,0");
    return *zone;
}

bool STimeZone::isDaylightTime(const SDateTime &dateTime, bool isUtc) const {
    if (!m_hasDaylight || !isUsableRule(m_start) || !isUsableRule(m_end) || !dateTime.IsValid())
        return false;
    int year = dateTime.getDate().getYear();
    int64_t start = transitionInstant(year, m_start);
    int64_t end = transitionInstant(year, m_end);
    if (isUtc) {
        start += static_cast<int64_t>(m_standardBias) * 60000;
        end += static_cast<int64_t>(m_daylightBias) * 60000;
    } else {
        start += static_cast<int64_t>(m_standardBias - m_daylightBias) * 60000;
    }
    int64_t t = dateTime.getInstant();
    if (start > end) // southern hemisphere: daylight time spans the new year
        return t < end || t >= start;
    return t >= start && t < end;
}

STimeSpan STimeZone::offsetAt(const SDateTime &dateTime, bool isUtc) const {
    // A zone with a history or a daylight rule: by the instant (a rule takes the year of the UTC
    // instant, as the C library does, also for a wall time near a year's end).
    if ((m_history || m_hasDaylight) && dateTime.IsValid()) {
        int64_t seconds = dateTime.getInstant() / 1000 - kEpochDay * 86400;
        int64_t east = isUtc ? eastAt(seconds) : eastAtLocal(seconds);
        return STimeSpan::fromMilliseconds(-east * 1000);
    }
    if (m_standardBias == 0 && !m_hasDaylight)
        return STimeSpan();
    int bias = isDaylightTime(dateTime, isUtc) ? m_daylightBias : m_standardBias;
    return STimeSpan::fromMilliseconds(static_cast<int64_t>(bias) * 60000);
}

int64_t STimeZone::eastAt(int64_t utc) const {
    int32_t east = 0;
    // Leap seconds make local time count fewer seconds, as an offset that grows westwards (of any
    // size the file gives, so in 64 bits).
    const int64_t leap = m_history ? m_history->leapCorrection(utc) : 0;
    if (m_history && m_history->offsetAt(utc, east))
        return east - leap;
    // After the history: the rule of the zone file's footer.
    int64_t ms = (utc + kEpochDay * 86400) * 1000;
    const SDateTime at(SDate::fromDayNumber(static_cast<int32_t>(ms / kDay)),
                       STime::fromMilliseconds(static_cast<int32_t>(ms % kDay)));
    int bias = m_hasDaylight && isDaylightTime(at, true) ? m_daylightBias : m_standardBias;
    return -bias * 60 - leap;
}

int64_t STimeZone::eastAtLocal(int64_t local) const {
    // The offsets around the wall time (zones change them at most once a day), and the offset at the
    // instant each would give (a leap second near a change makes it differ by a second); each that the
    // instant it gives really has is a reading of the wall time.
    const int64_t before = eastAt(local - 86400), after = eastAt(local + 86400);
    int64_t candidates[6] = {before, eastAt(local), after};
    for (int i = 0; i < 3; ++i)
        candidates[3 + i] = eastAt(local - candidates[i]);
    int64_t found = 0;
    bool any = false;
    for (int64_t east : candidates) {
        if (eastAt(local - east) != east)
            continue;
        if (!any || east > found) // the earliest instant: the largest offset east
            found = east;
        any = true;
    }
    // A wall time that the clock skips reads with the offset before the change: the instant after it.
    return any ? found : before;
}

STimeSpan STimeZone::currentOffset() const {
    if (m_standardBias == 0 && !m_hasDaylight)
        return STimeSpan();
    return offsetAt(SDateTime::now(), true);
}
