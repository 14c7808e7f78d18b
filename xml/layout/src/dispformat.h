// Translation of the ERP's layout terms into the report's: section kinds,
// one-letter database types, engine-safe names, letter codes, fonts,
// character sets, and number and date display formats. Pure functions: no
// state, no allocation failures reported except where a result says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lay {

// "RH", "PH", "GH", "DTL", "GF", "PF", "RF" for the ERP's layout types
// ("Before.report" ... "After.report"); "" for anything else.
const char *sectionKindOf(std::string_view layoutType);

// 'N', 'S', 'D' or 'M' for a field type text; 0 for Currency and unknown types.
char typeLetterOf(std::string_view fieldType);

// Date order code of the display formats' date format: 1 day-month-year
// ("DDMMYY" and anything unknown), 2 month-day-year, 0 year-month-day.
int16_t dateOrderCode(std::string_view dateFormat);

// The text with every single-byte '.', '!', '[', ']' and '`' replaced by '_'
// and blanks trimmed. Double-byte characters of the code page (0 = the ANSI
// page) are kept whole, so a trail byte that looks like '[' stays.
std::string engineSafeName(std::string_view text, unsigned codePage = 0);

// Generated database names: engineSafeName(base) + tag + counter.
std::string labelName(std::string_view base, unsigned counter, unsigned codePage = 0);
std::string summaryName(std::string_view base, unsigned counter, unsigned codePage = 0);
std::string numOfRecName(std::string_view base, unsigned counter, unsigned codePage = 0);
std::string nonDbName(std::string_view base, unsigned counter, unsigned codePage = 0);
// The companion field that holds the printed text of a value.
std::string printValueName(std::string_view dbName);

// The text between the first and the last '.' ("before.orders.custno.1" gives
// "orders.custno"); "" with fewer than two dots.
std::string groupFieldOf(std::string_view layoutId);
// The text before the last '.'; the whole id without a '.'.
std::string layoutIdOfRow(std::string_view rowId);

// Letter codes: n / 26 asterisks and 'a' + n % 26 ("a", "z", "*a", "**b").
std::string letterCode(int n);
// The number that the letter code inside a section name stands for ("PH*a"
// gives 26); 0 when the name holds no lower-case letter.
int letterCodeOf(std::string_view name);

// The number behind the first '(' ("Small (17.1 cpi)" gives 17.1); -1.0 when
// there is none.
float fontSizeOf(std::string_view font);
// "Large", "Middle" or "Small" from the first word; "" without a blank.
std::string fontClassOf(std::string_view font);

// The Windows code page of a report character-set name; 0 when unknown.
unsigned charsetToCodePage(std::string_view name);

// Number display format settings, with the start values the parser uses.
struct NumFormat {
    int16_t decimals = 2;
    int16_t rounding = 9; // 11 - decimals
    int16_t negative = 1; // 1 leading minus, 2 trailing minus, 3 parentheses
    int32_t thousandsUsed = 1;
    int32_t numberOption = 1;
    int32_t timeFormat = 0;
    int32_t blankWhenZero = 0;
    std::string decimalSymbol;
    std::string thousandsSymbol;
    std::string timeSeparator;
};

// Date display format settings, with the start values the parser uses.
struct DateFormat {
    int16_t order = 1;           // 0 Y-M-D, 1 D-M-Y, 2 M-D-Y
    int16_t day = 2;             // 0 no leading zero, 1 leading zero, 2 none
    int16_t month = 4;           // 0, 1 numbers; 2 'h'; 3 'H'; 4 none
    int16_t year = 2;            // 0 'y', 1 'Y', 2 none
    int16_t weekday = 2;         // 0 'a', 1 'A', 2 none
    int16_t weekdayPosition = 0; // 0 before the date, 1 after it
    std::string separator1;
    std::string separator2;
    std::string weekdaySeparator;
    std::string textBefore;
    std::string textAfter;
};

// 1 when the display format ("%@...@", "%d", "%f" ...) was translated into
// the record; 0 when it is no number format (the record may be changed).
int resolveNumFormat(std::string_view format, NumFormat &out);
// 1 when the display format ("%D(...)") was translated; 0 otherwise.
int resolveDateFormat(std::string_view format, DateFormat &out);

// Finds the next type token of a date format from position `from`: *percent
// receives the position of its '%', *end the position behind the token,
// *type the type letter (0 when the token has none) and *zeroPad whether a
// '0' asks for leading zeros. False when there is no further '%'.
bool tokenizeDateFormat(std::string_view text, size_t from, size_t *percent, size_t *end, char *type,
                        bool *zeroPad);

} // namespace lay
