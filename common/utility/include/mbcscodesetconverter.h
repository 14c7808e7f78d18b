// Encoding of multibyte text (the ANSI code page) into another code set, as
// the files of the host process are written: UTF-8, code page 1252 or 932,
// or the bytes as they are. Results include one terminating zero.
#pragma once

#include "ssimplebuffer.h"
#include "sstring.h"

#include <cstddef>

class SMbcsCodeSetConverter {
  public:
    enum CodeSet { Native = 0, Utf8 = 1, Cp1252 = 2, Cp932 = 3 };

    // The text's bytes in the code set with a terminating zero. A failed
    // conversion gives the fallback text "?" (2 bytes used with its zero);
    // an unknown code set an empty buffer.
    static SSimpleBuffer encode(const SAnsiString &text, int codeSet);
    // The UTF-8 form of n UTF-16 units and a terminating zero; an unpaired
    // surrogate becomes U+FFFD. False when memory runs out.
    static bool toUtf8(const char16_t *text, size_t n, SSimpleBuffer &out);
    // The result of a failed conversion.
    static SSimpleBuffer fallback();
};
