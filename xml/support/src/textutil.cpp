/*
 * Helpers for NUL-terminated char texts: copying, appending, comparing, trimming, searching,
 * splitting paths and formatting numbers. Most of them read a NULL source as an empty text through
 * orEmpty. The character-aware ones get a code page from stepCodePage and advance by charLen, so a
 * byte inside a multi-byte character is never taken for a blank, separator or dot. splitPath and
 * strCopyN work byte by byte instead. The formatting helpers return malloc'd texts that the caller
 * releases with free.
 */
#include "textutil.h"

#include "cstrbuf.h"
#include "mbtext.h"

#include "qkwin/heap.h"
#include "qkwin/strcompare.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using xmlsupport::charLen;
using xmlsupport::stepCodePage;

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

// A newly allocated text printed with fmt, or NULL.
char *printNew(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures first with a copy of the argument list, because vsnprintf consumes what it reads, then
// prints into a malloc'd buffer of that length plus the NUL; a negative length or a failed
// allocation gives NULL.
char *printNew(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    char *text = n >= 0 ? static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1)) : nullptr;
    if (text)
        std::vsnprintf(text, static_cast<size_t>(n) + 1, fmt, args);
    va_end(args);
    return text;
}

// The run-time library's buffer sizes of a path split.
constexpr size_t kMaxDrive = 3;
constexpr size_t kMaxPart = 256;

// Copies at most size - 1 bytes and always terminates, so with size 3 and n 5 two bytes are
// copied; a NULL dst means the caller does not want this part.
void copyPart(char *dst, size_t size, const char *src, size_t n) {
    if (!dst)
        return;
    if (n > size - 1)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

char *strCopy(char *dst, const char *src) { return std::strcpy(dst, orEmpty(src)); }

char *strCopyChecked(char *dst, const char *src) { return dst ? strCopy(dst, src) : nullptr; }

// Copies at most n - 1 bytes, cut by bytes rather than characters, and always terminates: n 4 with
// "hello" gives "hel". An n of 0 leaves dst untouched.
char *strCopyN(char *dst, const char *src, size_t n) {
    if (!dst || n == 0)
        return dst;
    if (n > 0xFFFF)
        n = 0xFFFF;
    size_t len = strnlen(orEmpty(src), n - 1);
    std::memcpy(dst, orEmpty(src), len);
    dst[len] = '\0';
    return dst;
}

// Copies only whole characters that fit in n - 1 bytes, so a double-byte character is never split.
// Example: n 3 with "A" and then a two-byte character: "A" takes one byte, the pair would reach
// three, so only "A" is copied.
char *copyDbcs(char *dst, const char *src, size_t n) {
    if (!dst || n == 0)
        return nullptr;
    src = orEmpty(src);
    unsigned int cp = stepCodePage(0);
    size_t off = 0;
    while (src[off]) {
        size_t c = charLen(cp, src + off);
        if (off + c > n - 1)
            break;
        off += c;
    }
    std::memcpy(dst, src, off);
    dst[off] = '\0';
    return dst;
}

char *strAppend(char *dst, const char *src) { return src ? std::strcat(dst, src) : dst; }

char *strAppendChecked(char *dst, const char *src) { return dst && src ? std::strcat(dst, src) : dst; }

int strCompare(const char *a, const char *b) { return lstrcmpA(orEmpty(a), orEmpty(b)); }

int strCompareNoCase(const char *a, const char *b) { return lstrcmpiA(orEmpty(a), orEmpty(b)); }

// Only the space character counts as blank; NULL and "" are blank too.
bool isBlank(const char *text) {
    if (!text)
        return true;
    while (*text == ' ')
        ++text;
    return *text == '\0';
}

// Strips leading characters found in set and stops at the first multi-byte character; the rest,
// with its NUL, is moved down in place.
char *trimLeftSet(char *text, const char *set) {
    if (!text || !set)
        return text;
    unsigned int cp = stepCodePage(0);
    size_t off = 0;
    while (text[off]) {
        size_t n = charLen(cp, text + off);
        if (n != 1 || !std::strchr(set, text[off]))
            break;
        off += n;
    }
    if (off)
        std::memmove(text, text + off, std::strlen(text + off) + 1);
    return text;
}

char *trimLeftBlanks(char *text) { return trimLeftSet(text, " "); }

// Steps by characters, so a space byte inside a double-byte character never starts the run; the
// text is cut at the first space of the last run, so "ab  " becomes "ab".
char *trimRightBlanks(char *text) {
    if (!text)
        return text;
    unsigned int cp = stepCodePage(0);
    char *runStart = nullptr; // first blank of the final run of blanks
    for (char *p = text; *p;) {
        size_t n = charLen(cp, p);
        if (n == 1 && *p == ' ') {
            if (!runStart)
                runStart = p;
        } else {
            runStart = nullptr;
        }
        p += n;
    }
    if (runStart)
        *runStart = '\0';
    return text;
}

char *trimBlanks(char *text) { return trimLeftBlanks(trimRightBlanks(text)); }

// Matches only where c stands as a whole one-byte character and skips equal trail bytes; a NUL c
// is never found.
const char *findSingleByteChar(const char *text, char c) {
    if (!text)
        return nullptr;
    unsigned int cp = stepCodePage(0);
    for (const char *p = text; *p; p += charLen(cp, p)) {
        if (*p == c && charLen(cp, p) == 1)
            return p;
    }
    return nullptr;
}

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Counts characters, not bytes, in the code page stepCodePage gives for codePage; NULL gives 0.
int charCount(const char *text, int codePage) {
    if (!text)
        return 0;
    unsigned int cp = stepCodePage(codePage);
    int count = 0;
    for (const char *p = text; *p; p += charLen(cp, p))
        ++count;
    return count;
}

int splitPathDbcs(const char *path, char *drive, char *folder, char *name, char *ext) {
    for (char *out : {drive, folder, name, ext}) {
        if (out)
            *out = '\0';
    }
    if (!path)
        return 0;
    int bits = 0;
    unsigned int cp = stepCodePage(0);
    const char *rest = path;
    // A drive counts only when an ASCII letter stands as a one-byte character before a colon;
    // copyDbcs with size 3 keeps those two bytes.
    if (isAsciiLetter(static_cast<unsigned char>(path[0])) && charLen(cp, path) == 1 && path[1] == ':') {
        if (drive)
            copyDbcs(drive, path, kMaxDrive);
        bits |= kSplitDrive;
        rest = path + 2;
    }
    // The folder ends after the last single-byte separator.
    const char *namePart = rest;
    for (const char *p = rest; *p; p += charLen(cp, p)) {
        if ((*p == '/' || *p == '\\') && charLen(cp, p) == 1)
            namePart = p + 1;
    }
    if (namePart > rest) {
        if (folder) {
            size_t n = static_cast<size_t>(namePart - rest);
            // Folder and name keep at most 255 bytes; the added one lets copyDbcs copy exactly n
            // bytes of whole characters.
            copyDbcs(folder, rest, (n < kMaxPart - 1 ? n : kMaxPart - 1) + 1);
        }
        bits |= kSplitFolder;
    }
    const char *dot = nullptr;
    for (const char *p = namePart; *p; p += charLen(cp, p)) {
        if (charLen(cp, p) != 1)
            continue;
        if (*p == '*' || *p == '?')
            bits |= kSplitWildcard;
        else if (*p == '.')
            dot = p;
    }
    // A path that ends in a separator, or holds only a drive, sets no name or extension bits.
    if (!*namePart)
        return bits;
    // A name with a wildcard is a pattern, not a name: its text stays empty.
    if (bits & kSplitWildcard)
        name = nullptr;
    // The last one-byte dot of the name starts the extension, which keeps the dot.
    if (dot) {
        if (ext)
            copyDbcs(ext, dot, kMaxPart);
        bits |= kSplitExtension;
        if (name) {
            size_t n = static_cast<size_t>(dot - namePart);
            copyDbcs(name, namePart, (n < kMaxPart - 1 ? n : kMaxPart - 1) + 1);
        }
    } else if (name) {
        copyDbcs(name, namePart, kMaxPart);
    }
    return bits | kSplitName;
}

// Byte-wise split with no code page and no result bits: every non-NULL output is written, and is
// empty when its part is absent. Any first byte followed by ':' is taken as the drive.
void splitPath(const char *path, char *drive, char *folder, char *name, char *ext) {
    path = orEmpty(path);
    const char *rest = path;
    if (path[0] && path[1] == ':') {
        copyPart(drive, kMaxDrive, path, 2);
        rest = path + 2;
    } else {
        copyPart(drive, kMaxDrive, "", 0);
    }
    const char *namePart = rest;
    for (const char *p = rest; *p; ++p) {
        if (*p == '/' || *p == '\\')
            namePart = p + 1;
    }
    copyPart(folder, kMaxPart, rest, static_cast<size_t>(namePart - rest));
    const char *dot = std::strrchr(namePart, '.');
    if (!dot)
        dot = namePart + std::strlen(namePart);
    copyPart(name, kMaxPart, namePart, static_cast<size_t>(dot - namePart));
    copyPart(ext, kMaxPart, dot, std::strlen(dot));
}

// Gives 1 with *out NULL for a NULL text and 1 with a fresh copy otherwise; gives 0 when out is
// NULL or the copy fails, leaving *out unchanged.
int dupString(const char *text, char **out) {
    if (!out)
        return 0;
    if (!text) {
        *out = nullptr;
        return 1;
    }
    char *copy = qk::mallocCopy(text);
    if (!copy)
        return 0;
    *out = copy;
    return 1;
}

int assignString(const char *text, CStrBuf &target) { return target.assign(text); }

char *newStringCopy(const char *text) { return qk::mallocCopy(orEmpty(text)); }

// All or nothing: "abc" needs a size of at least 4, since the NUL is copied too.
int copyStringTo(const char *text, char *buffer, size_t size) {
    text = orEmpty(text);
    size_t len = std::strlen(text);
    if (!buffer || size < len + 1)
        return 0;
    std::memcpy(buffer, text, len + 1);
    return 1;
}

// Builds a format such as %5d from width, so a negative width left-justifies: width 5 turns 42
// into "   42" and width -5 into "42   ".
char *formatNumberWidth(int number, int width) {
    // Widths are kept to what a 16-bit text can hold.
    if (width > 0xFFFF)
        width = 0xFFFF;
    else if (width < -0xFFFF)
        width = -0xFFFF;
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "%%%dd", width);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return printNew(fmt, number);
#pragma GCC diagnostic pop
}

char *formatDouble(double number, int decimals) {
    if (decimals < 0)
        decimals = 0;
    else if (decimals > 340)
        decimals = 340;
    return printNew("%.*f", decimals, number);
}

// Returns the first run of decimal digits anywhere in the text, so "ab12c" gives 12 and "-5" gives
// 5; a blank text or one without digits gives -1.
int trailingNumber(const char *text) {
    if (isBlank(text))
        return -1;
    const char *p = text;
    while (*p && !(*p >= '0' && *p <= '9'))
        ++p;
    if (!*p)
        return -1;
    errno = 0;
    // Up to nine digits fit an int as they are.
    int small = 0;
    // Runs of up to nine digits are summed here; longer runs go to strtol and are capped at
    // INT_MAX.
    const char *q = p;
    while (q - p < 9 && *q >= '0' && *q <= '9')
        small = small * 10 + (*q++ - '0');
    if (!(*q >= '0' && *q <= '9'))
        return small;
    long value = std::strtol(p, nullptr, 10);
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

// True only for a non-empty text made entirely of c, so a NUL c never matches.
bool isAllChar(const char *text, char c) {
    if (!text || !*text)
        return false;
    for (; *text; ++text) {
        if (*text != c)
            return false;
    }
    return true;
}
