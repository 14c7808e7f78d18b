// Code pages: narrow ("ANSI") text in a Windows code page converted to and
// from UTF-16, with the Windows buffer protocol and error codes.
//
// Supported code pages: CP_ACP and CP_THREAD_ACP (the configured ANSI code
// page, GetACP()), CP_OEMCP (GetOEMCP()), the single-byte pages 874,
// 1250-1258 and the OEM pages 437, 737, 775, 850, 852, 855, 857, 858,
// 860-866 and 869, the double-byte pages 932, 936, 949, 950 and 1361, and
// CP_UTF8. Any other code page fails with ERROR_INVALID_PARAMETER.
//
// Unmappable or invalid input becomes '?' (or the caller's default character)
// unless the caller asks to fail (MB_ERR_INVALID_CHARS, WC_ERR_INVALID_CHARS),
// which fails with ERROR_NO_UNICODE_TRANSLATION. Bytes that a single-byte
// page leaves undefined in 0x80-0x9F map to the C1 control of the same value
// and back, so every such byte round-trips. Best fit: single-byte pages map
// only exactly; the few one-way mappings of the double-byte pages (in 932
// U+00A5 to 0x5C, U+2212 to 0x817C ...) are made unless the caller passes
// WC_NO_BEST_FIT_CHARS or WC_ERR_INVALID_CHARS.
#pragma once

#include "qkwin/error.h"
#include "qkwin/locale.h"
#include "qkwin/types.h"

#include <string>
#include <string_view>

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

typedef struct _cpinfo {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;
static_assert(sizeof(CPINFO) == 20, "CPINFO keeps its documented size");

extern "C" {
// Converts cbMultiByte bytes (-1: up to and including the NUL) to UTF-16.
// Returns the WCHARs written, or with cchWideChar 0 the WCHARs needed; 0 on
// failure: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS, ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// Converts cchWideChar WCHARs (-1: up to and including the NUL) to the code
// page. Returns the bytes written, or with cbMultiByte 0 the bytes needed.
// lpDefaultChar and lpUsedDefaultChar are accepted for every code page,
// CP_UTF8 included (where only a lone surrogate needs the default).
// WC_ERR_INVALID_CHARS fails on anything without an exact mapping, in every
// code page.
// WC_COMPOSITECHECK is accepted; combining sequences are not composed.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// TRUE when TestChar is a lead byte of a double-byte character in the code
// page; FALSE for single-byte pages and CP_UTF8.
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);

// The next character: steps over a double-byte pair (CP_UTF8: one UTF-8
// sequence), never past the terminating NUL.
LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD dwFlags);
LPSTR CharNextA(LPCSTR lpsz);

// Converts a text in the ANSI code page to lower case in place, one character
// at a time (a character whose lower-case form is longer stays); returns lpsz.
// A value below 0x10000 is one character, returned converted.
LPSTR CharLowerA(LPSTR lpsz);

// MaxCharSize (1, 2, or 4 for CP_UTF8), DefaultChar "?" and the lead-byte
// ranges as pairs ending in 0, 0.
BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo);
}

namespace qk {

// Code page text to UTF-16. On failure (unknown code page, or invalid input
// with failOnInvalid) returns an empty string, sets the last error and sets
// *ok to false.
std::u16string toWide(UINT cp, std::string_view text, bool failOnInvalid = false, bool *ok = nullptr);

// UTF-16 to code page text; *usedDefault tells whether '?' stood in for a
// character. On failure returns an empty string and sets the last error.
std::string toNarrow(UINT cp, std::u16string_view text, bool failOnInvalid = false,
                     bool *usedDefault = nullptr);

// UTF-8 of one code point into out (room for 4 bytes); returns the bytes
// written. A value that UTF-8 cannot carry (a lone surrogate D800-DFFF, or one
// above 10FFFF) is written as U+FFFD, the replacement character, so the output
// is always valid UTF-8 and a reader sees where a character was lost. (The
// Windows conversions above keep their own rule: a default character or a
// failure, as the caller asks.)
size_t putUtf8(char32_t cp, char *out);
void appendUtf8(std::string &out, char32_t cp);

// UTF-16 as UTF-8; each lone surrogate becomes U+FFFD as above.
std::string utf16ToUtf8(std::u16string_view text);

namespace detail {

enum class CpStatus { ok, badCodePage, invalidChars, shortBuffer };

// The conversions behind the entry points. dst may be null with cap 0 to
// count only; *outLen receives the units written (or needed).
CpStatus cpDecode(UINT cp, const char *src, size_t n, char16_t *dst, size_t cap, bool failOnInvalid,
                  size_t *outLen);
// defaultChar/defaultLen: the replacement bytes (null: the code page's '?').
// noBestFit refuses one-way mappings (failOnInvalid does too).
CpStatus cpEncode(UINT cp, const char16_t *src, size_t n, char *dst, size_t cap, bool failOnInvalid,
                  const char *defaultChar, size_t defaultLen, bool *usedDefault, size_t *outLen,
                  bool noBestFit = false);

// Facts about a code page after resolving CP_ACP, CP_OEMCP and CP_THREAD_ACP.
struct CpFacts {
    UINT cp;                // the resolved number
    UINT maxCharSize;       // 1, 2 or 4
    const BYTE *leadMap;    // 256 flags, null for single-byte pages and UTF-8
    const BYTE *leadRanges; // pairs ending in 0, 0
};
// False when the code page is not supported.
bool cpFacts(UINT cp, CpFacts *facts);

} // namespace detail
} // namespace qk
