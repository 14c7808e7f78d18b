// Values of the text tables in the platform's number and date format: a
// number is an optional sign, digits and the decimal separator with more
// digits; a date-time is the short date picture, one blank and the time
// picture (24-hour, without time marker), as the row store writes them.
#pragma once

#include <string>
#include <string_view>

namespace tlx {

// The formats of the text tables, from the platform's settings.
struct ValueFormat {
    std::string decimal = ".";
    std::string datePicture = "yyyy-MM-dd";
    std::string timePicture = "HH:mm:ss";
};

// Blanks around the number are allowed; false for any other text.
bool parseNumber(std::string_view text, const ValueFormat &format, double &out);

struct DateTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const DateTimeParts &) const = default;
};

// A date with an optional time (missing: midnight); false when the text does
// not follow the pictures or names no valid date and time (years 1 to 9999).
// Pictures: d dd (day), ddd dddd (weekday name, skipped), M MM (month), MMM
// MMMM (English month name), y yy (two-digit year: below 30 is 20xx, else
// 19xx), yyyy (four digits), g (era, skipped), 'quoted text', H HH h hh m mm
// s ss; t and tt, with the separator before them, are dropped.
bool parseDateTime(std::string_view text, const ValueFormat &format, DateTimeParts &out);

} // namespace tlx
