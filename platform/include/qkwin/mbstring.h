// Multibyte text in the configured ANSI code page (GetACP(); see
// qkwin/locale.h): the C runtime's multibyte functions as the system's code
// calls them, independent of glibc's locale. Single-byte pages take one byte
// per character, double-byte pages a lead and a trail byte (IsDBCSLeadByteEx),
// and UTF-8 one valid sequence. Wide text is UTF-16 (char16_t).
//
// The Windows runtime's own names (those that start with '_') are kept; the
// standard functions are in namespace qk so that glibc's are not shadowed.
#pragma once

#include "qkwin/types.h"

#include <cstddef>

extern "C" {
// The first occurrence of strSearch in str that starts on a character
// boundary; str itself when strSearch is empty; NULL when there is none.
unsigned char *_mbsstr(const unsigned char *str, const unsigned char *strSearch);

// The number of characters of str; (size_t)-1 when str holds an invalid
// character.
size_t _mbstrlen(const char *str);

// A stable total order: 0 exactly when the bytes are equal; otherwise by the
// UTF-16 values of the two texts (invalid characters as '?'), and by the bytes
// where those are equal.
int _mbscoll(const unsigned char *string1, const unsigned char *string2);
// As _mbscoll with both texts in lower case (by towLower): 0 for texts that
// differ only in case.
int _mbsicoll(const unsigned char *string1, const unsigned char *string2);
}

namespace qk {

// As mblen: the size of the character at s (at most n bytes examined), 0 for
// the terminating NUL (or a null s), -1 for an invalid or incomplete character.
int mbLen(const char *s, size_t n);

// As mbtowc: stores the character at s in *wc (when wc is not null) and
// returns its size; 0 for the NUL; -1 when the character is invalid,
// incomplete or needs two UTF-16 units.
int mbToWc(char16_t *wc, const char *s, size_t n);

// As wctomb: writes the character (at most 3 bytes; a NUL writes one zero
// byte) and returns the bytes written; -1 when the code page has no exact
// form for it (no default character is substituted). A null s returns 0.
int wcToMb(char *s, char16_t wc);

// As wcstombs: converts the NUL-terminated src. A null dst returns the bytes
// needed without the NUL; otherwise at most n bytes are written, never part
// of a character, followed by a NUL when there is room, and the bytes written
// without the NUL are returned. (size_t)-1 when a character has no exact form.
size_t wcsToMbs(char *dst, const char16_t *src, size_t n);

// As mbstowcs, in UTF-16 units: a null dst returns the units needed without
// the NUL; otherwise at most n units are written, never half of a surrogate
// pair. (size_t)-1 when src holds an invalid character.
size_t mbsToWcs(char16_t *dst, const char *src, size_t n);

// As towlower: the simple lower-case mapping of a UTF-16 unit (surrogates and
// characters without a lower-case form are returned unchanged).
char16_t towLower(char16_t wc);

} // namespace qk
