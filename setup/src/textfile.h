// Line-by-line editing of text configuration files that other programs own.
// A line is what one text-mode read of at most 511 characters gives (a longer
// line counts as several); "\r\n" reads as "\n" and every "\n" is written as
// "\r\n". Edits write a new copy in the file's folder with the file's mode,
// flushed and renamed over it.
#pragma once

#include <string>
#include <vector>

#define QK_LINE_MODE_BEFORE 0
#define QK_LINE_MODE_AFTER 1
#define QK_LINE_MODE_REPLACE 4

// True when every token of the pattern ('[' and ']' separate them) is in the
// line; without case the line is lowered in place.
bool LineMatchesTokens(char *line, const char *pattern, bool ordered, bool caseSensitive);
// 0 found (the lowered line and its number given), -1 not found (the number
// of lines given), -2 the file cannot be read.
int FindLineInFile(const char *path, const char *pattern, char *line, int *number);
int InsertLineInFile(const char *path, const char *text, int number, int mode);
int DeleteLinesInFile(const char *path, int first, int last);

namespace setup {

// The file's lines in the unit above; false when it cannot be read.
bool readTextLines(const std::string &path, std::vector<std::string> &lines);
// Adds a line at the end of the file, written back as the other actions
// write (a link replaced, never followed); false when it cannot be.
bool appendLine(const char *path, const std::string &text);

} // namespace setup
