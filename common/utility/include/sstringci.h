// SAnsiStringCI: an SAnsiString that compares without regard to case, by the
// locale's comparison of narrow texts (lstrcmpiA), for keys of maps and lists
// such as command-line argument names.
#pragma once

#include "sstring.h"

class SAnsiStringCI : public SAnsiString {
  public:
    SAnsiStringCI() noexcept = default;
    SAnsiStringCI(const char *text) : SAnsiString(text) {}
    SAnsiStringCI(const SAnsiString &text) noexcept : SAnsiString(text) {}

    // -1, 0 or 1, case not counted.
    int compareNoCase(const char *other) const;
};

bool operator==(const SAnsiStringCI &a, const SAnsiStringCI &b);
bool operator==(const SAnsiStringCI &a, const char *b);
bool operator!=(const SAnsiStringCI &a, const SAnsiStringCI &b);
bool operator<(const SAnsiStringCI &a, const SAnsiStringCI &b);
