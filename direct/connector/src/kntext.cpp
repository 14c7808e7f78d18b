/*
 * Text helpers for the connector. They split lists and take the table part of a name, normalise
 * company tokens, and check or reshape texts before they go into ERP files. The helpers that build
 * strings catch exceptions and report running out of memory as false.
 */
#include "kntext.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool SplitText(KnTextList &out, const char *text, const char *separator) {
    try {
        out.clear();
        // A null text gives an empty list.
        const char *rest = text ? text : "";
        size_t sepLength = separator ? strlen(separator) : 0;
        while (*rest) {
            // A null or empty separator leaves the whole text as one piece.
            const char *at = sepLength ? strstr(rest, separator) : nullptr;
            const char *end = at ? at : rest + strlen(rest);
            SAnsiString piece(rest, end);
            piece.trimLeft();
            piece.trimRight();
            out.push_back(piece);
            // "a,,b" gives "a", "", "b", while "a," stops after "a" because nothing follows the
            // last separator.
            rest = at ? at + sepLength : end;
        }
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

SAnsiString TrimmedText(const char *text) {
    SAnsiString s(text);
    s.trimLeft();
    s.trimRight();
    return s;
}

bool TablePart(const char *text, SAnsiString &out) {
    try {
        const char *t = text ? text : "";
        const char *dot = strchr(t, '.');
        // "tcmcs010.cuno" gives "tcmcs010", and null gives "".
        out = dot ? SAnsiString(t, dot) : SAnsiString(t);
        return true;
    } catch (...) {
        return false;
    }
}

bool NormaliseCompany(const SAnsiString &token, SAnsiString &out) {
    if (token.isEmpty())
        return false;
    if (token == "*") {
        out = token;
        return true;
    }
    const char *p = token.c_str();
    // A sign alone, such as "+", is refused because no digit follows it.
    if (*p == '+' || *p == '-')
        p++;
    if (!*p)
        return false;
    for (const char *q = p; *q; q++)
        if (!isdigit(static_cast<unsigned char>(*q)))
            return false;
    char buffer[32];
    // "%03d" pads to three characters, sign included: "7" gives "007", "-5" gives "-05", and
    // "1234" stays "1234".
    snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(strtol(token.c_str(), nullptr, 10)));
    out = buffer;
    return true;
}

bool IsPlainErpText(const SAnsiString &text, const char *alsoRefused) {
    if (text.isEmpty())
        return false;
    for (const char *p = text.c_str(); *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Blanks, control bytes and DEL are refused; bytes above 0x7F pass.
        if (c <= ' ' || c == 0x7F || strchr(alsoRefused, c))
            return false;
    }
    return true;
}

bool IsPlainUserName(const SAnsiString &text) {
    return IsPlainErpText(text, "/\\") && !(text == ".") && !(text == "..");
}

SAnsiString ErpFileUserName(const SAnsiString &user) {
    std::string lower;
    // Each byte is lowered on its own, and only the first 8 are kept: "TesterUser" gives
    // "testerus".
    for (const char *p = user.c_str(); *p && lower.size() < 8; p++)
        lower += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return SAnsiString(lower.c_str());
}
