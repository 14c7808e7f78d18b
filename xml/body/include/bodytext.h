// Small text, path and list helpers of the body extractor. Texts are
// NUL-terminated multibyte text; a NULL text reads as "".
#pragma once

#include "cchunklist.h"
#include "textutil.h"

class CStrBuf;

// Columns per table of the local report database: a report's field number
// n lives in table n / 50, column n % 50.
constexpr int kColumnsPerTable = 50;

// The next character of text in the code page (0: the ANSI code page); never
// past the terminating NUL. NULL for a NULL text.
const char *nextCharInCodePage(int codePage, const char *text);

// 1 when the path names an existing file or folder.
int pathExists(const char *path);

// Layout ids such as "GH12.3": the text before the last '.' ("GH12"; the
// whole text without a '.') and the number after it (3; atoi of the whole
// text without a '.'). rowBaseId gives 0 only when memory runs out.
int rowBaseId(const char *layoutId, CStrBuf &out);
int rowSubsectionNumber(const char *layoutId);

// The decimal number that starts at the first digit ("GH12.3": 12); -1 for a
// blank text or one without digits.
inline int leadingNumber(const char *text) { return trailingNumber(text); }

// The leading run of capitals A to Z ("DTL1": "DTL"); 0 only when memory runs out.
int leadingCapitals(const char *text, CStrBuf &out);

// A new text of number with that many decimals ("%.*f"), freed with free().
inline char *formatFixed(double number, int decimals) { return formatDouble(number, decimals); }

inline void fieldIndexToTableColumn(int field, int *table, int *column) {
    *table = field / kColumnsPerTable;
    *column = field % kColumnsPerTable;
}
inline int tableColumnToFieldIndex(int table, int column) { return table * kColumnsPerTable + column; }

// A new empty temporary file, created exclusively (mode 0600): folder (NULL or
// blank: the system's temporary folder; else ending with '/'), prefix (NULL:
// "KX"), a random four-digit number and extension (NULL: ".tmp"). 1 with the
// path, or 0 with the path emptied after 50 taken names.
int makeTempFile(const char *folder, const char *prefix, const char *ext, CStrBuf &path);

// Body extractor additions to CChunkList, over items derived from CListItem.
// deleteLast deletes the last item and drops it (1; 1 also for an empty
// list). getItem is the item at index, NULL outside the list. setTextAt
// assigns text to the CStrBuf item at index; 0 outside the list or when
// memory runs out.
int deleteLast(CChunkList &list);
void *getItem(const CChunkList &list, int index);
int setTextAt(CChunkList &list, int index, const char *text);
