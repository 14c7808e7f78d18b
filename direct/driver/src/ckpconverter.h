// Conversions between the ERP's field types and values, as the bridge
// delivers them, and the report engine's value system; the ERP literal texts
// of record selections and lookups; the driver's calendar arithmetic.
//
// ERP types: 1 integer, 2 float, 3 text, 4 date (yyyymmdd), 5 enumeration
// value, 6 the driver's text form of an enumeration ("_STR"), 7 ERP text
// number, 8 the driver's number form of an ERP text ("_IDX"), 10 date and
// time (yyyymmdd and seconds of the day).
#pragma once

#include "ckpreadinfo.h"
#include "sstring.h"

#include <cstdint>

enum : uint16_t {
    KELM_INTEGER = 1,
    KELM_FLOAT = 2,
    KELM_STRING = 3,
    KELM_DATE = 4,
    KELM_ENUM = 5,
    KELM_ENUM_TEXT = 6,
    KELM_TEXT_NUMBER = 7,
    KELM_TEXT_INDEX = 8,
    KELM_DATETIME = 10,
};

// The day number of 1970-01-01, and the distance of the ERP's own date
// number from the day number.
inline constexpr int32_t kDayNumber1970 = 2440587;
inline constexpr int32_t kKelmDateBase = 1721424;

// The settings that size text fields ("String Byte Default", "String Byte
// Maximum", "String Byte Enumerate").
struct CKPConvertSettings {
    uint32_t stringByteDefault = 0;
    uint32_t stringByteMaximum = 0;
    uint32_t stringByteEnumerate = 100;
};

// The session's conversions between the local date and time and the ERP's
// UTC seconds, both in the zone of the host that converts the bounds.
class CKPLocalTime {
  public:
    virtual ~CKPLocalTime() = default;
    // The ERP's 32-bit UTC value; false when the bridge refuses.
    virtual bool localToUTC(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                            uint32_t second, int32_t &value) const = 0;
    // The local day number and seconds of the day of UTC seconds.
    virtual void utcToLocal(int64_t utc, int32_t &dayNumber, uint32_t &seconds) const = 0;
};

// The engine-side description of an ERP field.
struct CKPVorlanType {
    uint16_t kelmType = 0;
    uint32_t kelmLength = 0;
    uint16_t vorlanType = 255;
    uint16_t vorlanLength = 0;
    uint16_t numeric = 0;
    uint16_t plainValue = 0;
};

// A bound of a date-and-time field as the ERP compares it: its 32-bit UTC
// seconds (a bound beyond them made the end of the range) and whether the
// comparison includes it; empty: the empty date (the value 0). A wall time
// that the clock shows twice (the repeated hour) sets fold: utc is its first
// instant, later its second and change the first instant after the clock
// went back. The rows whose shown time passes a lower bound are then those
// from utc to the change and those from later on; an upper bound, those up
// to utc and those from the change to later.
struct CKPDateTimeBound {
    bool empty = false;
    int64_t utc = 0;
    bool inclusive = false;
    bool fold = false;
    int64_t later = 0, change = 0;
};

class CKPConverter {
  public:
    // The engine type and size of a field; false (type Unknown) for an
    // unknown ERP type.
    static bool kelm2VorlanType(uint16_t kelmType, uint32_t kelmLength, uint16_t dateTimeMode,
                                const CKPConvertSettings &settings, CKPVorlanType &out);

    // One fetched value into the engine's buffer. A memo text goes to the
    // store and the cell gets the memo index; an ERP text is left to fetch
    // later, its cell {not fetched, text number, company}; a date and time
    // is the session's local one.
    static bool kelmVal2VorlanVal(const CKPLocalTime *session, uint16_t kelmType, const void *value,
                                  uint32_t size, uint16_t vorlanType, uint16_t vorlanLength, void *out,
                                  const CKPEnumTexts *enumMap, CKPMemoStore *memo, uint32_t memoIndex,
                                  int32_t company = 0);

    // An ERP value into a buffer of the same ERP type (a date and time of
    // the bridge into the driver's own form).
    static bool kelmVal2KelmVal(uint16_t kelmType, const void *value, uint32_t size, void *out,
                                uint32_t outSize);

    // The ERP literal of a record-selection value: the lower or the upper
    // bound of a range, included or not. pattern tells a LIKE pattern.
    // inclusive comes back as the comparison with the literal needs it: a
    // bound beyond every value of an integer field becomes the end of the
    // range, compared strictly or not so that it keeps the same rows. For
    // a date-and-time field, dateTime (if given) receives the bound (the
    // literal is its first instant where it folds).
    static bool vorlanVal2KelmStr(const CKPLocalTime *session, uint16_t vorlanType, const void *value,
                                  uint16_t kelmType, bool lower, bool &inclusive, SAnsiString &out,
                                  bool &pattern, CKPDateTimeBound *dateTime = nullptr);

    // An engine value as a raw ERP value in a buffer of the size the type
    // needs (texts: the raw text and its NUL; a date and time in 4 bytes as
    // the ERP holds it, in 8 in the driver's own form).
    static bool vorlanVal2KelmVal(const CKPLocalTime *session, uint16_t vorlanType, const void *value,
                                  uint16_t kelmType, void *out, uint32_t outSize);

    // The ERP literal of a value of one ERP type for comparison with a field
    // of another. size bounds a text value (0: up to its NUL) and tells a
    // date and time of the bridge (4) from the driver's own form (0 or 8). A
    // value that matches no ERP value has none.
    static bool kelmVal2KelmStr(uint16_t sourceType, const void *value, uint16_t targetType, SAnsiString &out,
                                const CKPEnumTexts *enumMap, uint32_t size = 0);

    // Whether a value of an ERP type equals nothing that a field of any type
    // holds: a date outside the ERP's calendar (years 1 to 9999; 0 is the
    // empty date), or a date and time in the driver's own form that is no
    // date or lies beyond the ERP's 32-bit seconds. A lookup on it finds no
    // record. size as for kelmVal2KelmStr.
    static bool matchesNoKelmValue(uint16_t kelmType, const void *value, uint32_t size = 0);

    // Whether a fetched value is the ERP's empty value of its type, which the
    // engine gets as null: a date and time of 0, as the driver writes a null
    // one.
    static bool isEmptyKelmValue(uint16_t kelmType, const void *value, uint32_t size);

    // The ERP literal that stands for an empty value.
    static bool nullVal2KelmStr(uint16_t kelmType, SAnsiString &out);

    // Calendar.
    static int32_t dayNumberFromDate(int32_t year, int32_t month, int32_t day);
    static void dateFromDayNumber(int32_t dayNumber, int32_t &year, int32_t &month, int32_t &day);
    static uint32_t secondsOfDay(uint32_t hour, uint32_t minute, uint32_t second);
    static void splitSecondsOfDay(uint32_t seconds, uint32_t &hour, uint32_t &minute, uint32_t &second);
    static bool localToUTC(const CKPLocalTime *session, int32_t dayNumber, uint32_t seconds, int32_t &value);
    // The day number and seconds of the day of seconds since 1970.
    static void splitEpochSeconds(int64_t epochSeconds, int32_t &dayNumber, uint32_t &seconds);

    // Copies a size-prefixed engine record over another: the smaller of the
    // two size words in bytes. A null source makes the destination null.
    static void copySizedRecord(const void *source, void **destination);

    // The pattern translation of an engine text into an ERP string literal.
    static void patternLiteral(const char *text, SAnsiString &out, bool &pattern);
    // text enclosed in double quotes, inner double quotes doubled.
    static void quoteText(const char *text, size_t length, SAnsiString &out);
};
