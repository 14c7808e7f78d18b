#include "ckpconverter.h"

#include "ckptrace.h"
#include "qkengine/sqldriver.h"
#include "stime.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace SAnsiStringOps;

namespace {

template <class T> T load(const void *at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <class T> void store(void *at, T v) { std::memcpy(at, &v, sizeof v); }

size_t textLength(const void *value, uint32_t size) {
    const char *text = static_cast<const char *>(value);
    return size ? strnlen(text, size) : std::strlen(text);
}

// Clears the buffer and copies as much of the text as fits with its NUL.
void boundedCopy(void *out, size_t outSize, const char *text, size_t n) {
    if (outSize == 0)
        return;
    std::memset(out, 0, outSize);
    std::memcpy(out, text, outSize <= n ? outSize - 1 : n);
}

// Appends the whole formatted text, however long ("%f" of a large double
// writes hundreds of digits).
void appendFormat(SAnsiString &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(SAnsiString &out, const char *format, ...) {
    char text[128];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        out.append(text, static_cast<size_t>(n));
    } else if (n > 0) {
        std::vector<char> whole(static_cast<size_t>(n) + 1);
        vsnprintf(whole.data(), whole.size(), format, again);
        out.append(whole.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

void appendFloat(SAnsiString &out, double v) { appendFormat(out, "%#.*f", 6, v); }

// The years of the ERP's calendar: its query processor refuses dates
// outside them.
constexpr int32_t kFirstKelmYear = 1, kLastKelmYear = 9999;

bool outsideKelmCalendar(int32_t year) { return year < kFirstKelmYear || year > kLastKelmYear; }

void appendDateLiteral(SAnsiString &out, int32_t y, int32_t m, int32_t d) {
    appendFormat(out, "date.to.num(%04d,%02d,%02d)", y, m, d);
}

// "date.to.num(y,m,d)" of a day number, "0" for the empty date.
void appendDateToNum(SAnsiString &out, int32_t dayNumber) {
    int32_t y, m, d;
    CKPConverter::dateFromDayNumber(dayNumber, y, m, d);
    if (y == 0 && m == 0 && d == 0)
        out << "0";
    else
        appendDateLiteral(out, y, m, d);
}

// A date bound of a date field. A bound outside the ERP's calendar becomes
// the calendar's first or last day, its comparison made strict or not so
// that it keeps the same rows: every date or none (the empty date stays
// below every bound, as it is below every date).
void appendDateBound(SAnsiString &out, int32_t dayNumber, bool lower, bool &inclusive) {
    int32_t y, m, d;
    CKPConverter::dateFromDayNumber(dayNumber, y, m, d);
    if (y == 0 && m == 0 && d == 0) {
        out << "0";
    } else if (y < kFirstKelmYear) {
        appendDateLiteral(out, kFirstKelmYear, 1, 1);
        inclusive = lower; // col >= first: every date; col < first: none
    } else if (y > kLastKelmYear) {
        appendDateLiteral(out, kLastKelmYear, 12, 31);
        inclusive = !lower; // col > last: none; col <= last: every date
    } else {
        appendDateLiteral(out, y, m, d);
    }
}

int32_t dayNumberOfKelmDate(int32_t yyyymmdd) {
    return CKPConverter::dayNumberFromDate(yyyymmdd / 10000, yyyymmdd % 10000 / 100, yyyymmdd % 100);
}

// Seconds since 1970-01-01 of a day and a time of day, without zone.
int64_t epochSeconds(int32_t dayNumber, uint32_t seconds) {
    return (static_cast<int64_t>(dayNumber) - kDayNumber1970) * 86400 + seconds % 86400;
}

// epochSeconds; false before 1970.
bool unixSeconds(int32_t dayNumber, uint32_t seconds, int64_t &out) {
    if (dayNumber < 0)
        return false;
    out = epochSeconds(dayNumber, seconds);
    return out >= 0;
}

// ERP types whose values have a fixed size.
bool isFixedSize(uint16_t t) {
    return t == KELM_INTEGER || t == KELM_FLOAT || (t >= KELM_DATE && t <= KELM_TEXT_INDEX) ||
           t == KELM_DATETIME;
}

bool isIntegerLike(uint16_t t) {
    return t == KELM_INTEGER || (t >= KELM_DATE && t <= KELM_TEXT_INDEX) || t == KELM_DATETIME;
}

// A date and time as the ERP holds it (32-bit seconds since 1970 UTC), and
// the driver's own form {UTC date as yyyymmdd, seconds of the day}.
constexpr uint32_t kKelmSecondsSize = 4, kOwnDateTimeSize = 8;

// The UTC seconds of a date-and-time value of either form (size 0: the
// driver's own); false for another size or an own form without a date.
bool dateTimeSeconds(const void *value, uint32_t size, int64_t &utc) {
    if (size == kKelmSecondsSize) {
        utc = load<int32_t>(value);
        return true;
    }
    if (size != 0 && size < kOwnDateTimeSize)
        return false;
    int32_t day = dayNumberOfKelmDate(load<int32_t>(value));
    uint32_t seconds = load<uint32_t>(static_cast<const char *>(value) + 4);
    if (day < 0 || seconds >= 86400)
        return false;
    utc = epochSeconds(day, seconds);
    return true;
}

// UTC seconds in the driver's own form.
void storeOwnDateTime(void *out, int64_t utc) {
    int32_t day, y, m, d;
    uint32_t seconds;
    CKPConverter::splitEpochSeconds(utc, day, seconds);
    CKPConverter::dateFromDayNumber(day, y, m, d);
    store(out, y * 10000 + m * 100 + d);
    store(static_cast<char *>(out) + 4, seconds);
}

// A local date and time as a raw value of a date-and-time field: the ERP's
// UTC seconds in a 4-byte buffer, their own form in an 8-byte one.
bool storeLocalDateTime(const CKPLocalTime *session, int32_t dayNumber, uint32_t seconds, void *out,
                        uint32_t outSize) {
    int32_t utc;
    if ((outSize != kKelmSecondsSize && outSize != kOwnDateTimeSize) ||
        !CKPConverter::localToUTC(session, dayNumber, seconds, utc))
        return false;
    if (outSize == kKelmSecondsSize)
        store(out, utc);
    else
        storeOwnDateTime(out, utc);
    return true;
}

// An engine text "yyyy/mm/dd hh:mm:ss" as a day number and seconds.
bool parseDateTimeText(const char *text, int32_t &dayNumber, uint32_t &seconds) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(text, "%04d/%02d/%02d %02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    dayNumber = CKPConverter::dayNumberFromDate(y, mo, d);
    seconds = CKPConverter::secondsOfDay(static_cast<uint32_t>(h), static_cast<uint32_t>(mi),
                                         static_cast<uint32_t>(s));
    return dayNumber >= 0;
}

// A whole bound of a 32-bit field. One beyond the 32-bit values becomes the
// end of the range it passes, its comparison made strict or not so that it
// keeps the same rows (all of them or none).
long long int32Bound(double bound, bool lower, bool &inclusive) {
    if (bound > INT32_MAX) {
        inclusive = !lower; // col > max: none; col <= max: all
        return INT32_MAX;
    }
    if (bound < INT32_MIN) {
        inclusive = lower; // col >= min: all; col < min: none
        return INT32_MIN;
    }
    return static_cast<long long>(bound);
}

// A Number bound of an integer ERP field: the value freed of binary noise,
// then rounded to the integer that keeps the comparison exact (lower
// inclusive and upper exclusive bounds up, the others down). The fields hold
// 32-bit values and the ERP reads integer literals as such.
bool integerBound(double engineValue, bool lower, bool &inclusive, long long &out) {
    double v = engineValue / 100.0;
    if (std::isnan(v))
        return false;
    double bound = v;
    if (std::fabs(v) < 1e15) {
        double clean = std::round(v * 1e6) / 1e6;
        bound = clean == std::floor(clean) ? clean
                : lower == inclusive       ? std::ceil(clean)
                                           : std::floor(clean);
    }
    out = int32Bound(bound, lower, inclusive);
    return true;
}

// Zones lie within a day of UTC: a wall-clock time further than this beyond
// the 32-bit range is beyond it in every zone.
constexpr int64_t kZoneReach = 2 * 86400;

// The UTC seconds of a local date and time in 64 bits. The session converts
// within the 32-bit range and refuses beyond it; near its ends the same wall
// time some days inside tells a refusal for the range from a failure.
bool utcSeconds(const CKPLocalTime *session, int32_t dayNumber, uint32_t seconds, int64_t &utc) {
    int64_t wall = (static_cast<int64_t>(dayNumber) - kDayNumber1970) * 86400 + seconds;
    if (wall > INT32_MAX + kZoneReach || wall < INT32_MIN - kZoneReach) {
        utc = wall;
        return true;
    }
    int32_t value;
    if (CKPConverter::localToUTC(session, dayNumber, seconds, value)) {
        utc = value;
        return true;
    }
    if (wall < INT32_MAX - kZoneReach && wall > INT32_MIN + kZoneReach)
        return false;
    const int32_t inward = wall > 0 ? -4 : 4; // days
    if (!CKPConverter::localToUTC(session, dayNumber + inward, seconds, value))
        return false;
    utc = static_cast<int64_t>(value) - static_cast<int64_t>(inward) * 86400;
    return utc > INT32_MAX || utc < INT32_MIN;
}

// A bound at a wall time that the clock skips or shows twice, read as a user
// reads the clock. A lower bound in a skipped hour starts at the first
// instant after it and an upper bound ends before it. A time shown twice (the
// repeated hour) has two instants, and the rows whose shown time passes the
// bound are those of both passes: fold is set with both instants and the
// change between them (see CKPDateTimeBound). utc is the session's reading of
// the wall time; the session's own zone tells what each instant shows.
void wallClockBound(const CKPLocalTime *session, int64_t wall, bool lower, int64_t utc,
                    CKPDateTimeBound &out) {
    out.utc = utc;
    if (utc < INT32_MIN + kZoneReach || utc > INT32_MAX - kZoneReach)
        return;
    auto shown = [session](int64_t t) {
        int32_t day;
        uint32_t seconds;
        session->utcToLocal(t, day, seconds);
        return (static_cast<int64_t>(day) - kDayNumber1970) * 86400 + seconds;
    };
    auto offset = [&](int64_t t) { return shown(t) - t; };
    // The first instant after before with the offset of after (offset(before) differs).
    auto changeBetween = [&](int64_t before, int64_t after) {
        const int64_t later = offset(after);
        while (after - before > 1) {
            int64_t middle = before + (after - before) / 2;
            (offset(middle) == later ? after : before) = middle;
        }
        return after;
    };
    if (shown(utc) != wall) {
        // Skipped: read with the offset before the change, the instant lies after it.
        if (offset(utc - 86400) == offset(utc))
            return;
        out.utc = changeBetween(utc - 86400, utc);
        out.inclusive = lower; // lower: from the first instant after; upper: up to it, without it
        return;
    }
    for (int64_t around : {utc - 86400, utc + 86400}) {
        int64_t other = wall - offset(around);
        if (other != utc && shown(other) == wall) {
            out.fold = true;
            out.utc = std::min(utc, other);
            out.later = std::max(utc, other);
            out.change = changeBetween(out.utc, out.later);
            return;
        }
    }
}

// A bound of a date-and-time field at a local date and time (see
// dateTimeBound). False for a time past the day's end or a
// value that the session cannot convert.
bool dateTimeBoundAt(const CKPLocalTime *session, int32_t dayNumber, uint32_t seconds, bool lower,
                     bool inclusive, CKPDateTimeBound &out) {
    out = CKPDateTimeBound{};
    out.inclusive = inclusive;
    int32_t y, m, d;
    CKPConverter::dateFromDayNumber(dayNumber, y, m, d);
    if (y == 0 && m == 0 && d == 0) {
        out.empty = true;
        return true;
    }
    int64_t utc;
    if (seconds >= 86400 || !utcSeconds(session, dayNumber, seconds, utc))
        return false;
    wallClockBound(session, (static_cast<int64_t>(dayNumber) - kDayNumber1970) * 86400 + seconds, lower, utc,
                   out);
    if (!out.fold)
        out.utc = int32Bound(static_cast<double>(out.utc), lower, out.inclusive);
    return true;
}

} // namespace

bool CKPConverter::kelm2VorlanType(uint16_t kelmType, uint32_t kelmLength, uint16_t dateTimeMode,
                                   const CKPConvertSettings &settings, CKPVorlanType &out) {
    out = CKPVorlanType{};
    out.kelmType = kelmType;
    out.kelmLength = kelmLength;
    auto text = [&](uint32_t candidate) {
        if (candidate >= 2 && candidate <= 255) {
            out.vorlanType = SQL_TYPE_STRING;
            out.vorlanLength = static_cast<uint16_t>(candidate);
            out.plainValue = 1;
        } else {
            out.vorlanType = SQL_TYPE_PERSMEMO;
            out.vorlanLength = sizeof(SQLMemoCell);
        }
    };
    switch (kelmType) {
    case KELM_INTEGER:
    case KELM_FLOAT:
    case KELM_ENUM:
    case KELM_TEXT_INDEX:
        out.vorlanType = SQL_TYPE_NUMBER;
        out.vorlanLength = 8;
        out.numeric = out.plainValue = 1;
        return true;
    case KELM_STRING: {
        uint32_t candidate = kelmLength + 1;
        out.kelmLength = candidate;
        if (settings.stringByteDefault != 0 && candidate < 2)
            candidate = settings.stringByteDefault;
        if (settings.stringByteMaximum != 0 && candidate > settings.stringByteMaximum)
            candidate = settings.stringByteMaximum;
        text(candidate);
        return true;
    }
    case KELM_ENUM_TEXT:
        text(settings.stringByteEnumerate);
        return true;
    case KELM_DATE:
        out.vorlanType = SQL_TYPE_DATE;
        out.vorlanLength = 4;
        out.plainValue = 1;
        return true;
    case KELM_TEXT_NUMBER:
        out.vorlanType = SQL_TYPE_PERSMEMO;
        out.vorlanLength = sizeof(SQLMemoCell);
        return true;
    case KELM_DATETIME:
        out.plainValue = 1;
        if (dateTimeMode == 0) {
            out.vorlanType = SQL_TYPE_DATE;
            out.vorlanLength = 4;
        } else if (dateTimeMode == 1) {
            out.vorlanType = SQL_TYPE_STRING;
            out.vorlanLength = 100;
        } else {
            out.vorlanType = SQL_TYPE_DATETIME;
            out.vorlanLength = 8;
        }
        return true;
    default:
        out.vorlanType = SQL_TYPE_UNKNOWN;
        out.vorlanLength = static_cast<uint16_t>(kelmLength + 1);
        KPTrace("######## CKPConverter::kelm2VorlanType - Type %d not supported!\n", kelmType);
        return false;
    }
}

bool CKPConverter::kelmVal2VorlanVal(const CKPLocalTime *session, uint16_t kelmType, const void *value,
                                     uint32_t size, uint16_t vorlanType, uint16_t vorlanLength, void *out,
                                     const CKPEnumTexts *enumMap, CKPMemoStore *memo, uint32_t memoIndex,
                                     int32_t company) {
    if (!value || !out)
        return false;
    auto textValue = [&](const char *text, size_t n) {
        if (vorlanType == SQL_TYPE_STRING) {
            boundedCopy(out, vorlanLength, text, n);
            return true;
        }
        if (vorlanType == SQL_TYPE_PERSMEMO && memo) {
            uint32_t length = 0, offset = 0;
            if (!memo->add(text, static_cast<uint32_t>(n), length, offset))
                return false;
            store(out, SQLMemoCell{memoIndex, length, offset});
            return true;
        }
        return false;
    };
    switch (kelmType) {
    case KELM_INTEGER:
    case KELM_ENUM:
    case KELM_TEXT_INDEX:
        if (vorlanType != SQL_TYPE_NUMBER || size < 4)
            return false;
        store(out, load<int32_t>(value) * 100.0);
        return true;
    case KELM_FLOAT:
        if (vorlanType != SQL_TYPE_NUMBER || size < 8)
            return false;
        store(out, load<double>(value) * 100.0);
        return true;
    case KELM_STRING:
        return textValue(static_cast<const char *>(value), textLength(value, size));
    case KELM_DATE:
        if (vorlanType != SQL_TYPE_DATE || size < 4)
            return false;
        store(out, dayNumberOfKelmDate(load<int32_t>(value)));
        return true;
    case KELM_ENUM_TEXT: {
        if (size < 4)
            return false;
        int32_t v = load<int32_t>(value);
        const char *text = enumMap ? enumMap->text(v) : nullptr;
        char number[16];
        if (!text) {
            std::snprintf(number, sizeof number, "%d", v);
            text = number;
        }
        return textValue(text, std::strlen(text));
    }
    case KELM_TEXT_NUMBER:
        if (vorlanType != SQL_TYPE_PERSMEMO || size < 4)
            return false;
        store(out, SQLMemoCell{SQL_MEMO_NOT_FETCHED, load<uint32_t>(value), static_cast<uint32_t>(company)});
        return true;
    case KELM_DATETIME: {
        int64_t utc;
        int32_t day;
        uint32_t seconds;
        if (!session || !dateTimeSeconds(value, size, utc))
            return false;
        session->utcToLocal(utc, day, seconds);
        uint32_t h, m, s;
        splitSecondsOfDay(seconds, h, m, s);
        if (vorlanType == SQL_TYPE_DATE) {
            store(out, day);
            return true;
        }
        if (vorlanType == SQL_TYPE_DATETIME) {
            store(out, day);
            store(static_cast<char *>(out) + 4, secondsOfDay(h, m, s));
            return true;
        }
        if (vorlanType == SQL_TYPE_STRING) {
            int32_t y, mo, d;
            dateFromDayNumber(day, y, mo, d);
            char text[64];
            int n = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", y, mo, d, h, m, s);
            boundedCopy(out, vorlanLength, text, static_cast<size_t>(n));
            return true;
        }
        return false;
    }
    default:
        KPTrace("######## CKPConverter::kelmVal2VorlanVal - Type %d not supported!\n", kelmType);
        return false;
    }
}

bool CKPConverter::kelmVal2KelmVal(uint16_t kelmType, const void *value, uint32_t size, void *out,
                                   uint32_t outSize) {
    if (kelmType == KELM_STRING) {
        boundedCopy(out, outSize, static_cast<const char *>(value), textLength(value, size));
        return true;
    }
    if (kelmType == KELM_DATETIME && size == kKelmSecondsSize && outSize == kOwnDateTimeSize) {
        storeOwnDateTime(out, load<int32_t>(value));
        return true;
    }
    if (isFixedSize(kelmType)) {
        if (size != outSize)
            return false;
        std::memcpy(out, value, size);
        return true;
    }
    KPTrace("######## CKPConverter::kelmVal2KelmVal - Type %d not supported!\n", kelmType);
    return false;
}

void CKPConverter::quoteText(const char *text, size_t length, SAnsiString &out) {
    out << "\"";
    const char *end = text + length;
    for (const char *p = text; p < end;) {
        const char *next = SAnsiString::nextChar(p);
        if (next > end || next == p)
            next = end;
        if (*p == '"')
            out << "\"\"";
        else
            out.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    out << "\"";
}

void CKPConverter::patternLiteral(const char *text, SAnsiString &out, bool &pattern) {
    enum { Plain, Like, StartWith } mode = Plain;
    static const char kLike[] = "QUORVEL_LIKE", kStart[] = "QUORVEL_STARTWITH";
    if (std::strncmp(text, kLike, sizeof kLike - 1) == 0) {
        mode = Like;
        text += sizeof kLike - 1;
    } else if (std::strncmp(text, kStart, sizeof kStart - 1) == 0) {
        mode = StartWith;
        text += sizeof kStart - 1;
    }
    pattern = mode != Plain;
    out << "\"";
    if (pattern)
        out << " *";
    bool escaped = false;
    for (const char *p = text; *p;) {
        const char *next = SAnsiString::nextChar(p);
        char c = *p;
        if (c == '"') {
            out << "\"\"";
            escaped = false;
        } else if (!pattern || next - p > 1) {
            out.append(p, static_cast<size_t>(next - p));
            escaped = false;
        } else if (c == '\\' && !escaped) {
            escaped = true;
        } else if (c == '*' && !escaped) {
            out << ".*";
        } else if (c == '?' && !escaped) {
            out << ".";
        } else {
            // Everything else matches itself in the ERP's expressions:
            // their special characters are escaped, "{" as a class since
            // an escaped one opens a repeat count.
            if (c == '{')
                out << "[{]";
            else if (std::strchr(".[]\\*$^()", c)) {
                out << "\\";
                out.append(p, 1);
            } else
                out.append(p, 1);
            escaped = false;
        }
        p = next;
    }
    if (mode == StartWith)
        out << ".*";
    else if (mode == Like)
        out << " *";
    out << "\"";
}

namespace {

// A range bound of a date-and-time field from the engine's value (a date, a
// date and time, or their text); false when it has none.
bool dateTimeBound(const CKPLocalTime *session, uint16_t vorlanType, const void *value, bool lower,
                   bool inclusive, CKPDateTimeBound &out) {
    if (!value)
        return false;
    switch (vorlanType) {
    case SQL_TYPE_DATE: {
        // A date alone: from its first second, or up to its last.
        bool endOfDay = (lower && !inclusive) || (!lower && inclusive);
        return dateTimeBoundAt(session, load<int32_t>(value),
                               endOfDay ? CKPConverter::secondsOfDay(23, 59, 59) : 0, lower, inclusive, out);
    }
    case SQL_TYPE_STRING: {
        int32_t day;
        uint32_t seconds;
        return parseDateTimeText(static_cast<const char *>(value), day, seconds) &&
               dateTimeBoundAt(session, day, seconds, lower, inclusive, out);
    }
    case SQL_TYPE_DATETIME:
        return dateTimeBoundAt(session, load<int32_t>(value),
                               load<uint32_t>(static_cast<const char *>(value) + 4), lower, inclusive, out);
    default:
        return false;
    }
}

} // namespace

bool CKPConverter::vorlanVal2KelmStr(const CKPLocalTime *session, uint16_t vorlanType, const void *value,
                                     uint16_t kelmType, bool lower, bool &inclusive, SAnsiString &out,
                                     bool &pattern, CKPDateTimeBound *dateTime) {
    out = SAnsiString();
    pattern = false;
    if (!value)
        return false;
    if (kelmType == KELM_DATETIME && vorlanType != SQL_TYPE_PERSMEMO && vorlanType != SQL_TYPE_NUMBER) {
        CKPDateTimeBound bound;
        if (!dateTimeBound(session, vorlanType, value, lower, inclusive, bound))
            return false;
        if (dateTime)
            *dateTime = bound;
        inclusive = bound.inclusive;
        if (bound.empty)
            out << "0";
        else
            appendFormat(out, "%lld", static_cast<long long>(bound.utc));
        return true;
    }
    switch (vorlanType) {
    case SQL_TYPE_NUMBER: {
        double v = load<double>(value);
        if (kelmType == KELM_INTEGER || kelmType == KELM_ENUM || kelmType == KELM_TEXT_INDEX) {
            long long bound;
            if (!integerBound(v, lower, inclusive, bound))
                return false;
            appendFormat(out, "%lld", bound);
            return true;
        }
        if (kelmType == KELM_FLOAT) {
            appendFloat(out, v / 100.0);
            return true;
        }
        return false;
    }
    case SQL_TYPE_DATE: {
        int32_t day = load<int32_t>(value);
        if (kelmType == KELM_DATE) {
            appendDateBound(out, day, lower, inclusive);
            return true;
        }
        return false;
    }
    case SQL_TYPE_STRING: {
        const char *text = static_cast<const char *>(value);
        if (kelmType == KELM_STRING) {
            patternLiteral(text, out, pattern);
            return true;
        }
        return false;
    }
    case SQL_TYPE_DATETIME:
        return false;
    case SQL_TYPE_PERSMEMO:
        KPTrace("######## CKPConverter::vorlanVal2KelmStr - Are we attempting to filter memo field?!?!\n");
        return false;
    default:
        KPTrace("######## CKPConverter::vorlanVal2KelmStr - Type %d not supported!\n", vorlanType);
        return false;
    }
}

bool CKPConverter::vorlanVal2KelmVal(const CKPLocalTime *session, uint16_t vorlanType, const void *value,
                                     uint16_t kelmType, void *out, uint32_t outSize) {
    if (!value || !out)
        return false;
    std::memset(out, 0, outSize);
    switch (vorlanType) {
    case SQL_TYPE_NUMBER: {
        double v = load<double>(value) / 100.0;
        if ((kelmType == KELM_INTEGER || kelmType == KELM_ENUM || kelmType == KELM_TEXT_INDEX) &&
            outSize == 4) {
            if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0)
                return false;
            store(out, static_cast<int32_t>(std::trunc(v)));
            return true;
        }
        if (kelmType == KELM_FLOAT && outSize == 8) {
            store(out, v);
            return true;
        }
        return false;
    }
    case SQL_TYPE_DATE: {
        int32_t day = load<int32_t>(value);
        if (kelmType == KELM_DATETIME)
            return storeLocalDateTime(session, day, 0, out, outSize);
        if (kelmType == KELM_DATE && outSize == 4) {
            // yyyymmdd, as the bridge delivers dates and the index buffers
            // hold them: a record lookup reads its values in that form. A
            // date outside the ERP's calendar keeps its year, so that the
            // lookup finds no record rather than another date's.
            int32_t y, m, d;
            if (day < 0)
                return false;
            dateFromDayNumber(day, y, m, d);
            store(out, y * 10000 + m * 100 + d);
            return true;
        }
        return false;
    }
    case SQL_TYPE_STRING: {
        const char *text = static_cast<const char *>(value);
        if (kelmType == KELM_STRING) {
            // The raw text: a lookup quotes it when it writes the condition.
            size_t n = std::strlen(text);
            if (n + 1 > outSize)
                return false;
            std::memcpy(out, text, n);
            return true;
        }
        int32_t day;
        uint32_t seconds;
        return kelmType == KELM_DATETIME && parseDateTimeText(text, day, seconds) &&
               storeLocalDateTime(session, day, seconds, out, outSize);
    }
    case SQL_TYPE_DATETIME:
        return kelmType == KELM_DATETIME &&
               storeLocalDateTime(session, load<int32_t>(value),
                                  load<uint32_t>(static_cast<const char *>(value) + 4), out, outSize);
    case SQL_TYPE_PERSMEMO:
        KPTrace("######## CKPConverter::vorlanVal2KelmVal - Are we attempting to filter memo field?!?!\n");
        return false;
    default:
        KPTrace("######## CKPConverter::vorlanVal2KelmVal - Type %d not supported!\n", vorlanType);
        return false;
    }
}

bool CKPConverter::kelmVal2KelmStr(uint16_t sourceType, const void *value, uint16_t targetType,
                                   SAnsiString &out, const CKPEnumTexts *enumMap, uint32_t size) {
    out = SAnsiString();
    if (!value || matchesNoKelmValue(sourceType, value, size))
        return false;
    bool intTarget = isIntegerLike(targetType);
    switch (sourceType) {
    case KELM_INTEGER:
    case KELM_ENUM:
    case KELM_TEXT_NUMBER:
    case KELM_TEXT_INDEX:
    case KELM_ENUM_TEXT: {
        int32_t v = load<int32_t>(value);
        if (intTarget)
            out << static_cast<long>(v);
        else if (targetType == KELM_FLOAT)
            appendFloat(out, v);
        else if (targetType == KELM_STRING) {
            const char *text = sourceType == KELM_ENUM_TEXT && enumMap ? enumMap->text(v) : nullptr;
            if (text)
                quoteText(text, std::strlen(text), out);
            else
                out << "\"" << static_cast<long>(v) << "\"";
        }
        return true;
    }
    case KELM_FLOAT: {
        double v = load<double>(value);
        if (intTarget) {
            if (!std::isfinite(v))
                return false;
            double whole = std::trunc(v);
            // Beyond every 32-bit value the float form stays, which no value of the field equals.
            if (whole > INT32_MAX || whole < INT32_MIN)
                appendFloat(out, v);
            else
                appendFormat(out, "%lld", static_cast<long long>(whole));
        } else if (targetType == KELM_FLOAT)
            appendFloat(out, v);
        else if (targetType == KELM_STRING) {
            out << "\"";
            appendFloat(out, v);
            out << "\"";
        }
        return true;
    }
    case KELM_STRING:
        if (targetType != KELM_STRING)
            return false;
        quoteText(static_cast<const char *>(value), textLength(value, size), out);
        return true;
    case KELM_DATE: {
        int32_t day = dayNumberOfKelmDate(load<int32_t>(value));
        if (targetType == KELM_DATETIME) {
            int64_t seconds;
            if (!unixSeconds(day, 0, seconds))
                return false;
            appendFormat(out, "%lld", static_cast<long long>(seconds));
        } else if (intTarget)
            appendDateToNum(out, day);
        else if (targetType == KELM_STRING) {
            if (day < kKelmDateBase)
                return false;
            out << "\"" << static_cast<long>(day - kKelmDateBase) << "\"";
        }
        return true;
    }
    case KELM_DATETIME: {
        int64_t utc;
        if (!dateTimeSeconds(value, size, utc))
            return false;
        if (targetType == KELM_DATE) {
            int32_t day;
            uint32_t seconds;
            splitEpochSeconds(utc, day, seconds);
            appendDateToNum(out, day);
            return true;
        }
        if (targetType == KELM_STRING)
            appendFormat(out, "\"%lld\"", static_cast<long long>(utc));
        else if (intTarget)
            appendFormat(out, "%lld", static_cast<long long>(utc));
        return true;
    }
    default:
        KPTrace("######## CKPConverter::kelmVal2KelmStr - Type %d not supported!\n", sourceType);
        return false;
    }
}

bool CKPConverter::matchesNoKelmValue(uint16_t kelmType, const void *value, uint32_t size) {
    if (!value || (kelmType != KELM_DATE && kelmType != KELM_DATETIME))
        return false; // only dates are read here: a value of another type may be shorter
    int32_t yyyymmdd = load<int32_t>(value);
    if (kelmType == KELM_DATE)
        return yyyymmdd != 0 && outsideKelmCalendar(yyyymmdd / 10000);
    if (kelmType != KELM_DATETIME || size == kKelmSecondsSize || yyyymmdd == 0)
        return false;
    int64_t utc;
    return !dateTimeSeconds(value, size, utc) || utc < INT32_MIN || utc > INT32_MAX;
}

bool CKPConverter::isEmptyKelmValue(uint16_t kelmType, const void *value, uint32_t size) {
    int64_t utc;
    return kelmType == KELM_DATETIME && value && dateTimeSeconds(value, size, utc) && utc == 0;
}

bool CKPConverter::nullVal2KelmStr(uint16_t kelmType, SAnsiString &out) {
    out = SAnsiString();
    if (kelmType == KELM_STRING)
        out << "\"\"";
    else if (isFixedSize(kelmType))
        out << "0";
    else {
        KPTrace("######## CKPConverter::nullVal2KelmStr - Type %d not supported!\n", kelmType);
        return false;
    }
    return true;
}

// The utility library's date follows the same calendar (Julian before
// 1582-10-15, Gregorian from then on).
int32_t CKPConverter::dayNumberFromDate(int32_t year, int32_t month, int32_t day) {
    if (year < -4713 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    SDate date(static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day));
    return date.IsValid() ? date.getDayNumber() : -1;
}

void CKPConverter::dateFromDayNumber(int32_t dayNumber, int32_t &year, int32_t &month, int32_t &day) {
    if (dayNumber == -1 || dayNumber == SDate::kInvalid) {
        year = month = day = 0;
        return;
    }
    int16_t y;
    uint8_t m, d;
    SDate::fromDayNumber(dayNumber).getYMD(y, m, d);
    year = y;
    month = m;
    day = d;
}

uint32_t CKPConverter::secondsOfDay(uint32_t hour, uint32_t minute, uint32_t second) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(hour) * 60 + minute) * 60 + second) % 86400);
}

void CKPConverter::splitSecondsOfDay(uint32_t seconds, uint32_t &hour, uint32_t &minute, uint32_t &second) {
    hour = seconds / 3600;
    minute = seconds % 3600 / 60;
    second = seconds % 60;
}

bool CKPConverter::localToUTC(const CKPLocalTime *session, int32_t dayNumber, uint32_t seconds,
                              int32_t &value) {
    if (!session)
        return false;
    int32_t y, m, d;
    uint32_t h, mi, s;
    dateFromDayNumber(dayNumber, y, m, d);
    splitSecondsOfDay(seconds, h, mi, s);
    return session->localToUTC(static_cast<uint32_t>(y), static_cast<uint32_t>(m), static_cast<uint32_t>(d),
                               h, mi, s, value);
}

void CKPConverter::splitEpochSeconds(int64_t epochSeconds, int32_t &dayNumber, uint32_t &seconds) {
    int64_t days = epochSeconds / 86400, rest = epochSeconds % 86400;
    if (rest < 0) {
        --days;
        rest += 86400;
    }
    dayNumber = static_cast<int32_t>(kDayNumber1970 + days);
    seconds = static_cast<uint32_t>(rest);
}

void CKPConverter::copySizedRecord(const void *source, void **destination) {
    if (!destination || !*destination)
        return;
    if (!source) {
        *destination = nullptr;
        return;
    }
    uint16_t from = load<uint16_t>(source), to = load<uint16_t>(*destination);
    std::memcpy(*destination, source, from < to ? from : to);
}
