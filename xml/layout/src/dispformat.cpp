/*
 * Translates the ERP's layout terms into the report's. Lookup tables map layout and field types to
 * section kinds and type letters, and string helpers split ids, build names the engine accepts and
 * encode counters as letter codes. Two parsers fill NumFormat and DateFormat from display formats.
 * Dates take three steps: tokenizeDateFormat finds each '%' token, readDateTokens records the
 * parts, their order and the texts between them, and resolveDateSeparators checks the sequence and
 * picks the separators. No function keeps state between calls.
 */
#include "dispformat.h"

#include "textutil.h"

#include "qkwin/codepage.h"
#include "qkwin/numtext.h"

#include <cstdlib>
#include <cstring>

namespace lay {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test comes first because the unsigned subtraction would otherwise wrap and substr would
// throw; startsWith needs no such test since substr clamps the length.
bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Only the base goes through engineSafeName; tag and counter are appended as they are, so base
// "Total.Qty", tag "_KXLabel_" and counter 3 give "Total_Qty_KXLabel_3".
std::string generated(std::string_view base, const char *tag, unsigned counter, unsigned codePage) {
    return engineSafeName(base, codePage) + tag + std::to_string(counter);
}

} // namespace

const char *sectionKindOf(std::string_view t) {
    static const struct {
        const char *type;
        const char *kind;
    } kinds[] = {{"Before.report", "RH"}, {"Header", "PH"}, {"Before.field", "GH"}, {"Detail", "DTL"},
                 {"After.field", "GF"},   {"Footer", "PF"}, {"After.report", "RF"}};
    for (const auto &k : kinds)
        if (t == k.type)
            return k.kind;
    return "";
}

// Comparisons are exact and case-sensitive; "Currency" and any unlisted text fall through to 0.
char typeLetterOf(std::string_view t) {
    static const char *const numbers[] = {"Byte", "Integer", "Long", "Float", "Double"};
    static const char *const strings[] = {"String",           "Enumerated",    "Set",
                                          "Multibyte String", "UTC Date/Time", "Label",
                                          "Company Number",   "Company Name",  "Report Description"};
    for (const char *n : numbers)
        if (t == n)
            return 'N';
    for (const char *s : strings)
        if (t == s)
            return 'S';
    if (t == "Date" || t == "Time")
        return 'D';
    if (t == "Text")
        return 'M';
    return 0;
}

int16_t dateOrderCode(std::string_view f) {
    if (f == "MMDDYY")
        return 2;
    if (f == "YYMMDD")
        return 0;
    return 1;
}

// A lead byte in the last position has no trail byte and is tested like a single byte. Trimming
// follows the replacement, so "  Qty.Total " gives "Qty_Total".
std::string engineSafeName(std::string_view text, unsigned codePage) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (IsDBCSLeadByteEx(codePage, c) && i + 1 < out.size()) {
            ++i; // the trail byte belongs to the character
            continue;
        }
        if (c == '.' || c == '!' || c == '[' || c == ']' || c == '`')
            out[i] = '_';
    }
    return std::string(trimmed(out));
}

std::string labelName(std::string_view b, unsigned n, unsigned cp) {
    return generated(b, "_KXLabel_", n, cp);
}
std::string summaryName(std::string_view b, unsigned n, unsigned cp) {
    return generated(b, "_KXSummary_", n, cp);
}
std::string numOfRecName(std::string_view b, unsigned n, unsigned cp) {
    return generated(b, "_KXNumOfRec_", n, cp);
}
std::string nonDbName(std::string_view b, unsigned n, unsigned cp) {
    return generated(b, "_KXNonDB_", n, cp);
}
std::string printValueName(std::string_view dbName) { return std::string(dbName) + "_KXPrintValue"; }

std::string groupFieldOf(std::string_view id) {
    size_t first = id.find('.');
    size_t last = id.rfind('.');
    if (first == std::string_view::npos || first == last)
        return "";
    return std::string(id.substr(first + 1, last - first - 1));
}

std::string layoutIdOfRow(std::string_view row) {
    size_t last = row.rfind('.');
    return std::string(last == std::string_view::npos ? row : row.substr(0, last));
}

// Negative input counts as 0 and gives "a". Trace: 27 gives one '*' (27 / 26) and 'a' + 1, so
// "*b"; 52 gives "**a".
std::string letterCode(int n) {
    if (n < 0)
        n = 0;
    std::string out(static_cast<size_t>(n / 26), '*');
    out += static_cast<char>('a' + n % 26);
    return out;
}

// Reverses letterCode: the first lower-case letter gives n % 26, and the distance from the first
// '*' before it to that letter counts the 26s. "PH**b": letter at 4, star at 2, so 1 + 2 * 26 =
// 53.
int letterCodeOf(std::string_view name) {
    size_t letter = std::string_view::npos;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z') {
            letter = i;
            break;
        }
    if (letter == std::string_view::npos)
        return 0;
    int value = name[letter] - 'a';
    size_t star = name.substr(0, letter).find('*');
    if (star != std::string_view::npos)
        value += static_cast<int>(letter - star) * 26;
    return value;
}

float fontSizeOf(std::string_view font) {
    size_t open = font.find('(');
    if (open == std::string_view::npos)
        return -1.0f;
    // Only digits and points directly after '(' are read, so "Small ( 12)" gives -1.0.
    size_t i = open + 1, start = i;
    while (i < font.size() && ((font[i] >= '0' && font[i] <= '9') || font[i] == '.'))
        ++i;
    if (i == start)
        return -1.0f;
    double size = 0; // a point alone reads as 0
    qk::readDecimal(font.data() + start, font.data() + i, size);
    return static_cast<float>(size);
}

std::string fontClassOf(std::string_view font) {
    size_t blank = font.find(' ');
    if (blank == std::string_view::npos)
        return "";
    std::string_view word = font.substr(0, blank);
    if (word == "Large" || word == "Middle")
        return std::string(word);
    return "Small";
}

unsigned charsetToCodePage(std::string_view name) {
    // The support library keeps the one table of character-set names.
    return static_cast<unsigned>(::charsetToCodePage(std::string(name).c_str()));
}

// The C-style formats are tried first, then the "%@picture@" form. A picture is either an exact
// 99:99:99 time shape or a number picture, whose parentheses, leading '*' and sign are stripped in
// that order before decimals and grouping are read.
int resolveNumFormat(std::string_view format, NumFormat &out) {
    std::string_view s = trimmed(format);
    if (s == "%d") {
        out.decimals = 0;
        out.rounding = 11;
        return 1;
    }
    if (s == "%f" || s == "%e" || s == "%g") {
        out.decimals = 6;
        out.rounding = 5;
        return 1;
    }
    // "%@@" is the smallest form; its empty picture passes every test below and yields no decimals
    // and no grouping.
    if (s.size() < 3 || !startsWith(s, "%@") || !endsWith(s, "@"))
        return 0;
    s = trimmed(s.substr(2, s.size() - 3));

    // Times: two places, ':', two places, ':', two places, each 9 or Z.
    auto place = [](char c) { return c == '9' || c == 'Z'; };
    // The time shape is tested before the character check because ':' is not in that set; only
    // timeFormat and timeSeparator change, and every other field keeps its value.
    if (s.size() == 8 && place(s[0]) && place(s[1]) && s[2] == ':' && place(s[3]) && place(s[4]) &&
        s[5] == ':' && place(s[6]) && place(s[7])) {
        out.timeFormat = 1;
        out.timeSeparator = ":";
        return 1;
    }
    if (s.find_first_not_of(" Z9VDT+-()*.,") != std::string_view::npos)
        return 0;

    // One parenthesis alone also selects negative 3, and only that end is removed.
    bool open = startsWith(s, "("), close = endsWith(s, ")");
    if (open || close) {
        out.negative = 3;
        if (open)
            s.remove_prefix(1);
        if (close && !s.empty())
            s.remove_suffix(1);
        s = trimmed(s);
    }
    if (startsWith(s, "*"))
        s = trimmed(s.substr(1));
    // A sign is read only without parentheses. A trailing sign is checked first and wins, and
    // without any sign negative keeps its value on entry.
    if (out.negative != 3) {
        if (endsWith(s, "+") || endsWith(s, "-")) {
            out.negative = 2;
            s = trimmed(s.substr(0, s.size() - 1));
        } else if (startsWith(s, "+") || startsWith(s, "-")) {
            out.negative = 1;
            s = trimmed(s.substr(1));
        }
    }
    if (!s.empty() && s.find_first_not_of('Z') == std::string_view::npos)
        out.blankWhenZero = 1;

    size_t v = s.find('V');
    std::string_view whole = s;
    // Trace for "ZZ,ZZ9V.99": the '.' after 'V' becomes decimalSymbol, the run "99" gives 2
    // decimals and rounding 9, and "ZZ,ZZ9" is left for the grouping test below.
    if (v != std::string_view::npos) {
        std::string_view digits;
        if (v + 1 < s.size()) {
            char sep = s[v + 1];
            if (sep == ',')
                out.decimalSymbol = ",";
            else if (sep == '.')
                out.decimalSymbol = ".";
            digits = s.substr(v + 2);
        }
        size_t n = 0;
        while (n < digits.size() && std::strchr(" Z9+-", digits[n]) != nullptr)
            ++n;
        out.decimals = static_cast<int16_t>(n);
        out.rounding = static_cast<int16_t>(11 - n);
        whole = trimmed(s.substr(0, v));
    } else {
        out.decimals = 0;
        out.rounding = 11;
    }

    bool hasV = v != std::string_view::npos;
    // The first mark found in the order 'T', '.', ',', blank decides. Without a 'V' the other mark
    // becomes the decimal symbol, so "ZZ.ZZ9" gives thousands "." and decimal ","; a 'T' sets only
    // thousandsUsed.
    if (whole.find('T') != std::string_view::npos) {
        out.thousandsUsed = 1;
    } else if (whole.find('.') != std::string_view::npos) {
        out.thousandsUsed = 1;
        out.thousandsSymbol = ".";
        if (!hasV)
            out.decimalSymbol = ",";
    } else if (whole.find(',') != std::string_view::npos) {
        out.thousandsUsed = 1;
        out.thousandsSymbol = ",";
        if (!hasV)
            out.decimalSymbol = ".";
    } else if (whole.find(' ') != std::string_view::npos) {
        out.thousandsUsed = 1;
        out.thousandsSymbol = " ";
    } else {
        out.thousandsUsed = 0;
    }
    return 1;
}

bool tokenizeDateFormat(std::string_view text, size_t from, size_t *percent, size_t *end, char *type,
                        bool *zeroPad) {
    // Trace for "%-02d.": the '%' is at 0, '-' is skipped, '0' sets zeroPad, "02" is skipped, 'd'
    // is the type and end is 5. An unknown letter, as in "%q", is consumed with type 0.
    size_t p = text.find('%', from);
    if (p == std::string_view::npos)
        return false;
    auto flag = [](char c) { return c == '+' || c == '-' || c == '.' || c == '*' || c == ' '; };
    size_t i = p + 1;
    while (i < text.size() && flag(text[i]))
        ++i;
    *zeroPad = i < text.size() && text[i] == '0';
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || flag(text[i])))
        ++i;
    *percent = p;
    // strchr also matches the terminating NUL, so without the extra test a NUL byte inside the
    // view would count as a type.
    if (i < text.size() && std::strchr("AHYadhmy", text[i]) != nullptr && text[i] != 0) {
        *type = text[i];
        *end = i + 1;
    } else {
        *type = 0;
        *end = i < text.size() ? i + 1 : i;
    }
    return true;
}

namespace {

enum DatePart { Weekday, Day, Month, Year };

// The date parts of a format in their order, and the texts around them:
// seps[i] stands before part i, seps[count] after the last one.
struct DateTokens {
    DatePart parts[4];
    std::string_view seps[5];
    int count = 0;
    bool seen[4] = {};
};

// Called only with one of "AHYadhmy", so the default case stands for 'd'.
DatePart partOfType(char type) {
    switch (type) {
    case 'a':
    case 'A':
        return Weekday;
    case 'h':
    case 'H':
    case 'm':
        return Month;
    case 'y':
    case 'Y':
        return Year;
    default:
        return Day;
    }
}

// What one token says of its part's form (zero padding, names, digits).
void applyDateToken(char type, bool zero, const bool seen[4], DateFormat &out) {
    // The '0' flag only matters for numeric days and months. The weekday's position is fixed when
    // it is read: 1 when a day, month or year came before it.
    switch (type) {
    case 'd':
        out.day = zero ? 1 : 0;
        break;
    case 'm':
        out.month = zero ? 1 : 0;
        break;
    case 'h':
        out.month = 2;
        break;
    case 'H':
        out.month = 3;
        break;
    case 'y':
        out.year = 0;
        break;
    case 'Y':
        out.year = 1;
        break;
    case 'a':
    case 'A':
        out.weekday = type == 'a' ? 0 : 1;
        out.weekdayPosition = (seen[Day] || seen[Month] || seen[Year]) ? 1 : 0;
        break;
    }
}

// Reads the tokens of s; the first date part sets the order. False for an
// unknown type, a fifth token or a part given twice.
bool readDateTokens(std::string_view s, DateTokens &t, DateFormat &out) {
    // Trace for "%a, %d.%m.%Y": parts Weekday, Day, Month, Year with seps "", ", ", ".", "." and
    // the tail "". The order is 1 since the day is the first date part.
    bool orderSet = false;
    size_t pos = 0, percent, end;
    char type;
    bool zero;
    while (tokenizeDateFormat(s, pos, &percent, &end, &type, &zero)) {
        // The count test comes before any write, so parts and seps never take a fifth token.
        if (type == 0 || t.count == 4)
            return false;
        DatePart part = partOfType(type);
        if (t.seen[part])
            return false;
        t.seen[part] = true;
        if (part != Weekday && !orderSet) {
            orderSet = true;
            out.order = part == Day ? 1 : part == Month ? 2 : 0;
        }
        applyDateToken(type, zero, t.seen, out);
        t.seps[t.count] = s.substr(pos, percent - pos);
        t.parts[t.count++] = part;
        pos = end;
    }
    t.seps[t.count] = s.substr(pos);
    return true;
}

// The separators of two or more tokens: the weekday's beside the date, then
// those between the date parts, which must stand in the order's sequence.
int resolveDateSeparators(const DateTokens &t, DateFormat &out) {
    int first = 0, last = t.count - 1; // the date parts' token range
    // A weekday after the date must be the last token, else 0 ("%d %a %m"), and its separator is
    // the text before it. A weekday before the date is token 0, since no date part preceded it.
    if (t.seen[Weekday]) {
        if (out.weekdayPosition == 1) {
            if (t.parts[t.count - 1] != Weekday)
                return 0;
            out.weekdaySeparator = std::string(t.seps[t.count - 1]);
            last = t.count - 2;
        } else {
            out.weekdaySeparator = std::string(t.seps[1]);
            first = 1;
        }
    }
    // Two date parts are not checked for sequence. Three must follow the order the first part set,
    // so "%d/%y/%m" (order 1, letters "DYM") gives 0, while the trace above gives separators "."
    // and ".".
    int parts = last - first + 1;
    if (parts == 2) {
        out.separator1 = std::string(t.seps[first + 1]);
    } else if (parts == 3) {
        std::string letters;
        for (int i = first; i <= last; ++i)
            letters += t.parts[i] == Day ? 'D' : t.parts[i] == Month ? 'M' : 'Y';
        const char *wanted = out.order == 1 ? "DMY" : out.order == 2 ? "MDY" : "YMD";
        if (letters != wanted)
            return 0;
        out.separator1 = std::string(t.seps[first + 1]);
        out.separator2 = std::string(t.seps[first + 2]);
    }
    return 1;
}

} // namespace

int resolveDateFormat(std::string_view format, DateFormat &out) {
    std::string_view s = trimmed(format);
    if (s.size() < 4 || !startsWith(s, "%D(") || !endsWith(s, ")"))
        return 0;
    s = trimmed(s.substr(3, s.size() - 4));
    DateTokens tokens;
    if (!readDateTokens(s, tokens, out))
        return 0;
    if (tokens.count == 0) {
        out.textBefore = std::string(s);
        return 1;
    }
    out.textBefore = std::string(tokens.seps[0]);
    out.textAfter = std::string(tokens.seps[tokens.count]);
    if (tokens.count == 1)
        return 1;
    return resolveDateSeparators(tokens, out);
}

} // namespace lay
