// Small text helpers of TLXOdbc's readers.
#pragma once

#include <string>
#include <string_view>

namespace tlx {

// Without blanks and tabs at both ends.
std::string_view trimBlanks(std::string_view text);
// ASCII letters compared without case.
bool equalNoCase(std::string_view a, std::string_view b);
bool startsNoCase(std::string_view text, std::string_view prefix);
std::string upper(std::string_view text);
// A byte below 0x20 other than a tab, or 0x7F.
bool hasControl(std::string_view text);

// The next line of an ini text (CR LF or LF), trimmed of blanks; skips blank
// lines and comment lines (';'). *number counts the lines read. False at the
// end of the text.
bool nextIniLine(std::string_view &rest, std::string_view &line, int &number);

} // namespace tlx
