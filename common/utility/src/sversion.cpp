// Tokenizer and version comparison.
#include "sversion.h"

#include "sassert_hook.h"
#include "sstrtok.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Module name passed to utilityAssert when two version parts cannot be compared.
constexpr const char *kModule = "sversion";
constexpr const char *kVersionSeparators = " .,";

// A part's value by strtol; whole is set when the part is nothing but the number.
long partValue(const SAnsiString &part, bool &whole) {
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(part.c_str(), &end, 10);
    // Requiring strtol to consume every character makes "3a" give 3 but not whole; the emptiness
    // test is needed because strtol on "" stops at the terminator too.
    whole = !part.isEmpty() && end && *end == '\0';
    return value;
}

} // namespace

void STokenizer::split(const SAnsiString &text, PIArray<SAnsiString> &tokens, const SAnsiString &separators,
                       bool quoteAware) {
    // The quote ends unquoted tokens; separators alone are skipped between them.
    SplitTokens(text, tokens, separators.c_str(), quoteAware);
}

void STokenizer::skipSeparators(SAnsiString &text, const SAnsiString &separators) {
    const char *p = text.c_str();
    // Steps one character at a time through nextChar and stops at the first character not in
    // separators.
    while (*p) {
        SAnsiChar c = SAnsiChar::at(p);
        if (separators.findChar(c) == separators.end())
            break;
        p = SAnsiString::nextChar(p);
    }
    // The string is rebuilt only when at least one separator was skipped.
    if (p != text.c_str())
        text = SAnsiString(p);
}

int SVersion::compare(const SAnsiString &a, const SAnsiString &b) {
    // Identical strings return before tokenizing, so they never reach the assert even when their
    // parts are not numbers.
    if (a == b)
        return 0;
    const SAnsiString separators(kVersionSeparators);
    PIArray<SAnsiString> partsA, partsB;
    STokenizer::split(a, partsA, separators, false);
    STokenizer::split(b, partsB, separators, false);

    // Parts are compared numerically and pairwise over the shorter list, so "1.10" against "1.9"
    // returns 1 because 10 is greater than 9.
    int common = partsA.GetSize() < partsB.GetSize() ? partsA.GetSize() : partsB.GetSize();
    for (int i = 0; i < common; ++i) {
        bool wholeA = false, wholeB = false;
        long valueA = partValue(partsA[i], wholeA);
        long valueB = 0;
        // B's part is parsed only when A's is whole; otherwise wholeB stays false and the assert
        // below is reached.
        if (wholeA)
            valueB = partValue(partsB[i], wholeB);
        if (!wholeA || !wholeB) {
            SAnsiString message("Could not compare version strings \"");
            message.append(a);
            message.append("\" and \"");
            message.append(b);
            message.append("\"");
            utilityAssert(kModule, "false", message.c_str());
        }
        if (valueA != valueB)
            return valueA < valueB ? -1 : 1;
    }
    // When all shared parts are equal, the longer list is greater, so "1.2" compares below
    // "1.2.0".
    if (partsA.GetSize() != partsB.GetSize())
        return partsA.GetSize() < partsB.GetSize() ? -1 : 1;
    return 0;
}
