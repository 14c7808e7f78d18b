// Tokenizers: SStrTok splits a text at each occurrence of a separator text;
// SplitTokens splits at any of a set of separator characters, optionally
// keeping quoted tokens whole.
#pragma once

#include "piarray.h"
#include "sstring.h"

class SStrTok {
  public:
    // Both texts are copied.
    SStrTok(const SAnsiString &text, const SAnsiString &separator);
    virtual ~SStrTok() = default;

    // The text up to the next occurrence of the separator (the whole rest
    // when there is none); the rest continues behind the separator. Two
    // separators in a row give an empty token; an empty rest gives the empty
    // string, which is how the end shows.
    SAnsiString next();
    // The next token; false, with an empty token, when the rest is empty (so
    // a trailing separator gives no empty token).
    bool next(SAnsiString &token);

    // The text still to be split.
    const SAnsiString &rest() const noexcept { return rest_; }

  private:
    SAnsiString separator_;
    SAnsiString rest_;
};

// Empties tokens and fills it with the tokens of text. Separator characters
// at the start and between tokens are skipped. With keepQuotes, a token that
// begins with a double quote runs to the next double quote and is stored
// without its quotes (possibly empty), and an unquoted token also ends at a
// double quote; without it, tokens end at separators only.
void SplitTokens(const SAnsiString &text, PIArray<SAnsiString> &tokens, const char *separators,
                 bool keepQuotes);
