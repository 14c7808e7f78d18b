/*
 * Implements the ANSI string comparisons by converting both strings from the ANSI code page to
 * UTF-16 and ranking them first without case, then by case, then by their raw bytes; the bounded
 * copy truncates so that the terminator always fits.
 */
#include "qkwin/strcompare.h"

#include "qkwin/codepage.h"
#include "qkwin/locale.h"
#include "qkwin/mbstring.h"

#include <cstring>
#include <string>

namespace {

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int compareText(LPCSTR a, LPCSTR b, bool ignoreCase) {
    // A null string sorts before any non-null one, and two nulls compare equal.
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    std::u16string wa = qk::toWide(CP_ACP, a);
    std::u16string wb = qk::toWide(CP_ACP, b);
    size_t n = wa.size() < wb.size() ? wa.size() : wb.size();
    // Primary: the characters without their case.
    for (size_t i = 0; i < n; ++i) {
        char16_t la = qk::towLower(wa[i]), lb = qk::towLower(wb[i]);
        if (la != lb)
            return la < lb ? -1 : 1;
    }
    // Length decides only once every shared character matched without case, so "ab" sorts before
    // "ABC".
    if (wa.size() != wb.size())
        return wa.size() < wb.size() ? -1 : 1;
    if (ignoreCase)
        return 0;
    // Secondary: the first difference in case; the lower-case form first.
    for (size_t i = 0; i < n; ++i) {
        // "apple" against "Apple": 'a' is already lower case, so lstrcmpA returns -1, while
        // lstrcmpiA stopped earlier with 0.
        if (wa[i] != wb[i])
            return wa[i] == qk::towLower(wa[i]) ? -1 : 1;
    }
    // Last: bytes that convert alike ('?' for invalid input).
    return sign(std::strcmp(a, b));
}

} // namespace

extern "C" {

int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) { return compareText(lpString1, lpString2, false); }

int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) { return compareText(lpString1, lpString2, true); }

LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength < 1)
        return nullptr;
    // At most iMaxLength-1 bytes are copied, leaving room for the terminator: iMaxLength 4 with
    // "hello" gives "hel". memmove keeps overlapping buffers correct.
    size_t n = ::strnlen(lpString2, static_cast<size_t>(iMaxLength) - 1);
    std::memmove(lpString1, lpString2, n);
    lpString1[n] = '\0';
    return lpString1;
}
}
