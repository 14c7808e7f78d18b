/*
 * Small ASCII-only text helpers: trimming, case-insensitive comparison and a line splitter for ini
 * texts. Bytes outside a to z are never case-folded.
 */
#include "tlxtext.h"

namespace tlx {

namespace {
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
} // namespace

std::string_view trimBlanks(std::string_view text) {
    // Text that is empty or all blanks gives an empty view. The result is a view into the caller's
    // text, so it must not outlive that text.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::string_view();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    return true;
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = upperAscii(c);
    return out;
}

bool hasControl(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Tab is the only byte below 0x20 that is allowed.
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

bool nextIniLine(std::string_view &rest, std::string_view &line, int &number) {
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The number grows for every line taken, including skipped blank and comment lines, so it
        // stays the line number in the text. For example, "\n;c\nk=v" returns k=v with the number
        // at 3.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimBlanks(line);
        if (!line.empty() && line.front() != ';')
            return true;
    }
    return false;
}

} // namespace tlx
