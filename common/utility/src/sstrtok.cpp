// Tokenizers over multibyte text: separators are matched on character
// boundaries only.
#include "sstrtok.h"

#include "sassert_hook.h"

#include <cstring>

namespace {

const char kModule[] = "sstrtok";

// Whether the character at p is one of the characters of set.
bool isOneOf(const char *p, const char *set) {
    SAnsiChar c = SAnsiChar::at(p);
    for (const char *s = set; *s; s = SAnsiString::nextChar(s))
        if (SAnsiChar::at(s) == c)
            return true;
    return false;
}

} // namespace

SStrTok::SStrTok(const SAnsiString &text, const SAnsiString &separator)
    : separator_(separator), rest_(text) {}

SAnsiString SStrTok::next() {
    SAnsiString token;
    if (rest_.isEmpty())
        return token;
    try {
        const char *found = separator_.isEmpty() ? rest_.end() : rest_.find(separator_);
        if (found == rest_.end()) {
            token = rest_;
            rest_ = SAnsiString();
        } else {
            token = rest_.leftOf(found);
            // find() matched the separator's bytes on a character boundary.
            rest_ = SAnsiString(found + separator_.length(), rest_.end());
        }
    } catch (...) {
        // Reported, and the rest dropped so that a caller's loop ends.
        utilityAssert(kModule, "FALSE");
        rest_ = SAnsiString();
    }
    return token;
}

bool SStrTok::next(SAnsiString &token) {
    if (rest_.isEmpty()) {
        token = SAnsiString();
        return false;
    }
    token = next();
    return true;
}

void SplitTokens(const SAnsiString &text, PIArray<SAnsiString> &tokens, const char *separators,
                 bool keepQuotes) {
    tokens.RemoveAll();
    if (!separators)
        separators = "";
    const char *p = text.c_str();
    const char *end = text.end();
    while (p < end && *p) {
        if (isOneOf(p, separators)) {
            p = SAnsiString::nextChar(p);
            continue;
        }
        if (keepQuotes && *p == '"') {
            const char *start = ++p;
            while (*p && *p != '"')
                p = SAnsiString::nextChar(p);
            tokens.Add(SAnsiString(start, p));
            if (*p == '"')
                ++p;
            continue;
        }
        const char *start = p;
        while (*p && !isOneOf(p, separators) && !(keepQuotes && *p == '"'))
            p = SAnsiString::nextChar(p);
        tokens.Add(SAnsiString(start, p));
    }
}
