// Dates as day numbers.
#include "al_date.h"

#include "al_user.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Days per month, with row 0 for common years and row 1 for leap years; al_is_leap returns the row
// index.
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Days before each month, and the thirteenth column holds the year length; for example
// kDaysBefore[1][2] is 60, so 1 March of a leap year is day 61 of that year.
const int kDaysBefore[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

} // namespace

int al_is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

namespace {

// In 64 bits: years far outside 1..9999 are not refused and must not overflow.
int64_t daysBeforeYear(int64_t year) {
    int64_t y = year < 0 ? -year : year;
    // Counts the days in years 1 through y of the Gregorian calendar, so year 0 gives 0 and day
    // number 1 is 1 January of year 1.
    return 365 * y + y / 4 - y / 100 + y / 400;
}

} // namespace

int32_t al_days_before_year(int year) { return static_cast<int32_t>(daysBeforeYear(year)); }

int32_t al_date_to_num(int year, int month, int day) {
    if (month < 1 || month > 12)
        return -1;
    int leap = al_is_leap(year);
    if (day < 1 || day > kMonthDays[leap][month - 1])
        return -1;
    // Example: 1 March 2000 has 730119 days in the years before it, plus 60 days before March,
    // plus 1, which gives 730180.
    int64_t number = daysBeforeYear(static_cast<int64_t>(year) - 1) + kDaysBefore[leap][month - 1] + day;
    return number > INT32_MAX ? -1 : static_cast<int32_t>(number); // beyond any day number
}

int al_num_to_date(int32_t number, int *year, int *month, int *day) {
    if (number < 1 || number > AL_DATE_MAX)
        return -1;
    // The guess is never below the true year, since every year has at least 365 days; the loop
    // then steps back while the number still falls in an earlier year.
    int y = (number - 1) / 365 + 1;
    if (number > 365)
        while (number <= al_days_before_year(y - 1))
            y--;
    int yday = number - al_days_before_year(y - 1);
    int leap = al_is_leap(y);
    // Example: yday 61 in a leap year starts at m = 1 and stops at m = 3, because 60 < 61 <= 91,
    // which leaves day 1.
    int m = yday / 31;
    while (yday > kDaysBefore[leap][m])
        m++;
    *year = y;
    *month = m;
    *day = yday - kDaysBefore[leap][m - 1];
    return 0;
}

int32_t al_today() {
    const al_date *d = al_getdate();
    return al_date_to_num(d->year + 1900, d->mon, d->mday);
}

// Each D or M writes two digits and consumes two format characters; Y writes four digits when
// another Y stands two places on, and two otherwise; other characters are copied. With an invalid
// number the date fields stay blank. For 1 March 2000, DD.MM.YYYY gives 01.03.2000. output needs
// strlen(format) + 1 bytes.
int al_date_to_text(int32_t number, const char *format, char *output) {
    int length = static_cast<int>(strlen(format));
    memset(output, ' ', length);
    int year = 0, month = 0, day = 0;
    bool valid = al_num_to_date(number, &year, &month, &day) == 0;
    char field[8];
    for (int i = 0; i < length;) {
        int width = 1;
        const char *text = nullptr;
        if (format[i] == 'D') {
            width = 2;
            snprintf(field, sizeof field, "%02d", day % 100);
            text = field;
        } else if (format[i] == 'M') {
            width = 2;
            snprintf(field, sizeof field, "%02d", month % 100);
            text = field;
        } else if (format[i] == 'Y') {
            if (i + 2 < length && format[i + 2] == 'Y') {
                width = 4;
                snprintf(field, sizeof field, "%04d", year % 10000);
            } else {
                width = 2;
                snprintf(field, sizeof field, "%02d", year % 100);
            }
            text = field;
        }
        if (!text)
            output[i] = format[i];
        else if (valid)
            memcpy(output + i, text, width < length - i ? width : length - i);
        i += width;
    }
    output[length] = '\0';
    return length;
}
