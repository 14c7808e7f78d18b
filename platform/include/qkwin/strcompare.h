// Narrow texts of the lstr family. The locale-aware comparison of narrow texts (lstrcmpA, lstrcmpiA) in the
// configured ANSI code page. Texts are compared by their UTF-16 characters:
// first without regard to case (the simple lower-case mapping), then, for
// lstrcmpA only, by case at the first place where they differ only in case,
// a lower-case letter sorting before its capital ("a" < "A" < "b"), and last
// by their bytes. Results are -1, 0 or 1; a NULL text sorts before any other
// text and two NULL texts are equal.
#pragma once

#include "qkwin/types.h"

extern "C" {
int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
// Copies at most iMaxLength - 1 bytes of lpString2 and a NUL; returns
// lpString1. NULL for a NULL destination or source, or iMaxLength below 1
// (nothing written).
LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
}
