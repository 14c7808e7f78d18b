// Text and path functions over NUL-terminated byte strings in the ANSI code
// page. A NULL source reads as "" unless stated otherwise; the multibyte-aware
// functions never split a double-byte character.
#pragma once

#include <cstddef>

class CStrBuf;

char *strCopy(char *dst, const char *src);
char *strCopyChecked(char *dst, const char *src); // NULL (nothing copied) for a NULL dst
// At most n - 1 bytes, always terminated (n 0 writes nothing). Sizes are
// 16-bit: a larger n counts as 65535, never wraps.
char *strCopyN(char *dst, const char *src, size_t n);
// At most n - 1 bytes without splitting a character; NULL for a NULL dst or n 0.
char *copyDbcs(char *dst, const char *src, size_t n);
char *strAppend(char *dst, const char *src);
char *strAppendChecked(char *dst, const char *src);

// The locale-aware comparison (lstrcmpA / lstrcmpiA); NULL reads as "".
int strCompare(const char *a, const char *b);
int strCompareNoCase(const char *a, const char *b);

bool isBlank(const char *text); // NULL, "" or spaces only
char *trimLeftSet(char *text, const char *set);
char *trimLeftBlanks(char *text);
char *trimRightBlanks(char *text);
char *trimBlanks(char *text);
// The first single-byte character equal to c, or NULL.
const char *findSingleByteChar(const char *text, char c);
inline char *findSingleByteChar(char *text, char c) {
    return const_cast<char *>(findSingleByteChar(static_cast<const char *>(text), c));
}
bool isAsciiLetter(unsigned char c);
// Characters of text, stepping with the code page (0: the ANSI code page).
int charCount(const char *text, int codePage);

// Bits of splitPathDbcs.
enum SplitPathBits {
    kSplitWildcard = 1,  // '*' or '?' in the name part
    kSplitExtension = 2, // an extension (with its dot)
    kSplitName = 4,      // a name
    kSplitFolder = 8,    // a folder (with its trailing separator)
    kSplitDrive = 16,    // a drive "X:"
};
// Multibyte-aware split; outputs (each may be NULL) get at most 255 bytes and
// a NUL, so they need 256 bytes (the drive 3). 0 for a NULL path.
int splitPathDbcs(const char *path, char *drive, char *folder, char *name, char *ext);
// The run-time library's split (drive 3 bytes, the others 256).
void splitPath(const char *path, char *drive, char *folder, char *name, char *ext);

// Copies handed out here are allocated with malloc; the caller frees them with
// free() in the same deliverable.
int dupString(const char *text, char **out); // NULL stays NULL (1); 0 out of memory
int assignString(const char *text, CStrBuf &target);
char *newStringCopy(const char *text); // NULL gives a copy of ""
// Copies text with its NUL when it fits in size bytes (1); else 0, buffer untouched.
int copyStringTo(const char *text, char *buffer, size_t size);
char *formatNumberWidth(int number, int width);
char *formatDouble(double number, int decimals);
int trailingNumber(const char *text); // -1 when blank or without a digit
bool isAllChar(const char *text, char c);

// The Windows code page of a report character-set name (0 when unknown).
int charsetToCodePage(const char *name);
// The sub-position of a layout id: its first lower-case letter (a = 0) plus
// 26 times its distance in characters from a '*'; 0 without such a letter.
int parseColumnLetter(const char *layoutId);
