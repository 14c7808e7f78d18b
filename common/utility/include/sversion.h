// Splitting a text at a set of separator characters, and comparing version
// strings ("8.5", "8.10.2", "8,5 1") part by part as numbers.
#pragma once

#include "piarray.h"
#include "sstring.h"

class STokenizer {
  public:
    // Empties tokens, then appends the tokens of text: runs of separator
    // characters never give empty tokens. When quoteAware, a token that starts
    // with a double quote runs to the next one (or the end) and is stored
    // without its quotes, possibly empty, and an unquoted token also ends at a
    // double quote.
    static void split(const SAnsiString &text, PIArray<SAnsiString> &tokens, const SAnsiString &separators,
                      bool quoteAware);
    // Drops the characters of the set from the start of text.
    static void skipSeparators(SAnsiString &text, const SAnsiString &separators);
};

class SVersion {
  public:
    // -1 when a is the lower version, 0 when equal, 1 when a is higher. The
    // parts (split at blank, '.' and ',') compare as decimal numbers; when all
    // common parts are equal, the version with more parts is the higher.
    static int compare(const SAnsiString &a, const SAnsiString &b);
};
