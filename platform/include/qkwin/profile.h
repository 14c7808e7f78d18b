// Private profile (INI) files read as the system's code reads them.
#pragma once

#include "qkwin/types.h"

extern "C" {
// The lines of a section as "key=value" strings, each ending in a NUL, and one
// more NUL after the last. Section names compare without regard to ASCII
// case; the first section of a name counts. Blanks around a line, its key and
// its value are dropped; blank lines and comments (';') are left out; a line
// without '=' comes as it is. Files with "\r\n" or "\n" line ends are read.
// Returns the characters copied without the final NUL. When the lines do not
// fit, the buffer holds what fits, cut at nSize - 2 and ended with two NULs,
// and the result is nSize - 2 (callers grow their buffer on that). A missing
// file or section gives 0 and an empty list.
DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
}
