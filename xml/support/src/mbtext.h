// Character stepping shared by the text functions of this library.
#pragma once

#include "qkwin/codepage.h"
#include "qkwin/locale.h"

#include <cstddef>

namespace xmlsupport {

// The code page a text steps with: 0 stands for the ANSI code page.
inline unsigned int stepCodePage(int codePage) {
    return codePage == 0 ? GetACP() : static_cast<unsigned int>(codePage);
}

// Bytes of the character at p (0 at the NUL); a lead byte before the NUL
// counts alone.
inline size_t charLen(unsigned int cp, const char *p) {
    if (!*p)
        return 0;
    const char *next = CharNextExA(static_cast<WORD>(cp), p, 0);
    return next > p ? static_cast<size_t>(next - p) : 1;
}

} // namespace xmlsupport
