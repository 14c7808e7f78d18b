/*
 * Parses table cells as numbers and dates using the separator and pictures in ValueFormat.
 * parseNumber rewrites the text into a plain form with '.' and converts it with qk::readDecimal.
 * parseDateTime matches the date picture, then, after one blank, the time picture with its markers
 * removed, filling a DateTimeParts. It checks the calendar only at the end. The helpers share a
 * position index that each one advances as it consumes text.
 */
#include "tlxvalue.h"

#include "tlxtext.h"

#include "qkwin/numtext.h"

#include <cstdlib>

namespace tlx {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr const char *kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Up to max digits (at least min) at text[pos]; advances pos.
bool digits(std::string_view text, size_t &pos, int min, int max, int &out) {
    // Takes digits greedily up to max. With text "5/7", min 1 and max 2, it gives 5 and stops at
    // the slash. out is set even when fewer than min digits were found.
    int n = 0, value = 0;
    while (n < max && pos < text.size() && isDigit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    out = value;
    return n >= min;
}

// A run of the same picture letter at picture[i]; its length.
size_t run(std::string_view picture, size_t i) {
    size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == picture[i])
        ++n;
    return n;
}

// Names are tried from January to December as case-insensitive prefixes, and the short form is the
// first three letters, so "sep" gives 9.
bool monthName(std::string_view text, size_t &pos, bool full, int &month) {
    for (int m = 0; m < 12; ++m) {
        std::string_view name = kMonths[m];
        if (!full)
            name = name.substr(0, 3);
        if (startsNoCase(text.substr(pos), name)) {
            pos += name.size();
            month = m + 1;
            return true;
        }
    }
    return false;
}

// The time picture without its time markers: a run of t and the separator
// characters between it and the field before it are dropped.
std::string withoutMarker(std::string_view picture) {
    std::string out;
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == '\'') { // quoted text stays
            size_t end = picture.find('\'', i + 1);
            end = end == std::string_view::npos ? picture.size() - 1 : end;
            out.append(picture.substr(i, end - i + 1));
            i = end;
            continue;
        }
        // For "h:mm:ss tt", the blank before tt is popped until the letter s stops the loop, which
        // gives "h:mm:ss". A quote also stops the popping, so quoted text stays whole.
        if (picture[i] == 't') {
            while (!out.empty() && !isLetter(out.back()) && out.back() != '\'')
                out.pop_back();
            while (i + 1 < picture.size() && picture[i + 1] == 't')
                ++i;
            continue;
        }
        out += picture[i];
    }
    return out;
}

// Matches text from pos against a picture; the fields it names go to out.
bool match(std::string_view text, size_t &pos, std::string_view picture, DateTimeParts &out) {
    for (size_t i = 0; i < picture.size();) {
        char p = picture[i];
        if (p == '\'') {
            size_t j = i + 1;
            for (; j < picture.size(); ++j) {
                if (picture[j] == '\'') {
                    if (j + 1 < picture.size() && picture[j + 1] == '\'') {
                        ++j; // '' is one quote
                    } else {
                        break;
                    }
                }
                if (pos >= text.size() || text[pos] != picture[j])
                    return false;
                ++pos;
            }
            i = j + 1;
            continue;
        }
        // The run length picks the form of the field: M or MM reads digits, MMM reads an
        // abbreviated month name and MMMM a full one.
        size_t n = run(picture, i);
        i += n;
        switch (p) {
        case 'd':
            if (n <= 2) {
                if (!digits(text, pos, 1, 2, out.day))
                    return false;
            } else {
                // A weekday name is skipped as a run of letters and is not checked against the
                // date.
                size_t start = pos;
                while (pos < text.size() && isLetter(text[pos]))
                    ++pos;
                if (pos == start)
                    return false;
            }
            break;
        case 'M':
            if (n <= 2 ? !digits(text, pos, 1, 2, out.month) : !monthName(text, pos, n >= 4, out.month))
                return false;
            break;
        case 'y':
            if (n <= 2) {
                if (!digits(text, pos, 1, 2, out.year))
                    return false;
                // Two-digit years pivot at 30: "29" becomes 2029 and "30" becomes 1930.
                out.year += out.year < 30 ? 2000 : 1900;
            } else if (!digits(text, pos, 1, 4, out.year)) {
                return false;
            }
            break;
        case 'g':
            // An era may be absent, since zero letters or dots also match.
            while (pos < text.size() && (isLetter(text[pos]) || text[pos] == '.'))
                ++pos;
            break;
        case 'h':
        case 'H':
            if (!digits(text, pos, 1, 2, out.hour))
                return false;
            break;
        case 'm':
            if (!digits(text, pos, 1, 2, out.minute))
                return false;
            break;
        case 's':
            if (!digits(text, pos, 1, 2, out.second))
                return false;
            break;
        // Any other picture character must appear literally, once for each character of its run.
        default:
            for (size_t k = 0; k < n; ++k, ++pos)
                if (pos >= text.size() || text[pos] != p)
                    return false;
        }
    }
    return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthDays(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Valid only for a month from 1 to 12. 2000 is a leap year and 1900 is not.
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

} // namespace

bool parseNumber(std::string_view text, const ValueFormat &format, double &out) {
    text = trimBlanks(text);
    std::string plain;
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        plain += text[pos++];
    bool digitSeen = false, separator = false;
    while (pos < text.size()) {
        if (isDigit(text[pos])) {
            plain += text[pos++];
            digitSeen = true;
        } else if (!separator && !format.decimal.empty() && text.substr(pos).starts_with(format.decimal)) {
            plain += '.';
            pos += format.decimal.size();
            separator = true;
        } else {
            return false;
        }
    }
    // A bare sign fails for lack of digits, and plain texts longer than 400 characters are
    // rejected before conversion.
    if (!digitSeen || plain.size() > 400)
        return false;
    const char *end = plain.data() + plain.size();
    // The conversion must consume the whole plain text.
    return qk::readDecimal(plain.data(), end, out) == end;
}

bool parseDateTime(std::string_view text, const ValueFormat &format, DateTimeParts &out) {
    out = DateTimeParts{};
    text = trimBlanks(text);
    size_t pos = 0;
    if (!match(text, pos, format.datePicture, out))
        return false;
    // A date alone leaves the time fields at zero, which means midnight. Otherwise exactly one
    // blank must separate the date from the time, and nothing may follow the time.
    if (pos < text.size()) {
        if (text[pos] != ' ')
            return false;
        ++pos;
        if (!match(text, pos, withoutMarker(format.timePicture), out) || pos != text.size())
            return false;
    }
    // The checks run left to right, so monthDays only sees a month already known to be 1 to 12.
    // 2023-02-29 fails, while 2024-02-29 passes.
    return out.year >= 1 && out.year <= 9999 && out.month >= 1 && out.month <= 12 && out.day >= 1 &&
           out.day <= monthDays(out.year, out.month) && out.hour < 24 && out.minute < 60 && out.second < 60;
}

} // namespace tlx
