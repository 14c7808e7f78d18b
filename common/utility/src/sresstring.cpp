// Message templates with numbered variables.
#include "sresstring.h"

#include "sdebugsettings.h"

#include <cstdio>
#include <cstring>

namespace {

const char kModule[] = "sresstring";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts as blank the space and the control characters '\t' through '\r'.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

SResString::SResString(const SAnsiString &text) : m_template(text) {}

// The first kFirstVariables values go into fixed slots; later ones go into m_furtherVariables.
// That array starts at kFirstCapacity and doubles whenever the next index reaches its capacity.
// Variables are numbered from 1 in the order they are added.
SResString &SResString::addVariable(const SAnsiString &value) {
    int n = m_variableCount + 1;
    if (n <= kFirstVariables) {
        m_firstVariables[n - 1] = value;
        // Clears any number text left in the slot, because variableText prefers number text over
        // the string.
        m_numberTexts[n - 1][0] = '\0';
    } else {
        int index = n - (kFirstVariables + 1);
        if (m_furtherCapacity == 0) {
            m_furtherVariables.SetSize(kFirstCapacity);
            m_furtherCapacity = kFirstCapacity;
        } else if (index >= m_furtherCapacity) {
            int capacity = m_furtherCapacity * 2;
            m_furtherVariables.SetSize(capacity, capacity);
            m_furtherCapacity = capacity;
        }
        m_furtherVariables[index] = value;
    }
    m_variableCount = n;
    return *this;
}

// Within the fixed slots, a number is kept as "%ld" text, and the string slot is cleared. Beyond
// those slots, the number is converted and stored through the string overload.
SResString &SResString::addVariable(long value) {
    int n = m_variableCount + 1;
    if (n > kFirstVariables)
        return addVariable(SAnsiString(value));
    std::snprintf(m_numberTexts[n - 1], sizeof m_numberTexts[n - 1], "%ld", value);
    m_firstVariables[n - 1] = SAnsiString();
    m_variableCount = n;
    return *this;
}

// n is 1-based and must lie between 1 and m_variableCount. Number text is copied into scratch so
// that a reference can be returned; that reference stays valid only until scratch is reused.
const SAnsiString &SResString::variableText(int n, SAnsiString &scratch) const {
    if (n <= kFirstVariables) {
        if (m_numberTexts[n - 1][0] != '\0') {
            scratch = m_numberTexts[n - 1];
            return scratch;
        }
        return m_firstVariables[n - 1];
    }
    return m_furtherVariables[n - (kFirstVariables + 1)];
}

void SResString::reportMismatch() const {
    if (!SAssertEnabled(kModule))
        return;
    SAnsiString message("Error printing out correct message for id: ");
    message.append(SAnsiString(static_cast<long>(m_messageId)));
    message.append(" Check number of variables and /%%i is matched or not.");
    message.append(" If id is 0 then check for correct number of variables");
    SAssertFailed(kModule, __LINE__, "false", message.c_str());
}

// Copies the template and replaces each %N marker with variable N. A lone '^' is dropped and "^^"
// gives "^". Example: template "a%2b^^" with variables "x" and "y" gives "ayb^".
SAnsiString SResString::format() const {
    SAnsiString result;
    result.reserve(1024);
    SAnsiString scratch;
    const char *p = m_template.begin();
    const char *end = m_template.end();
    const char *segment = p;
    while (p < end) {
        if (*p == '^') {
            // Text up to the '^' is flushed first, so the caret itself never reaches the result
            // unless it was doubled.
            result.append(segment, static_cast<size_t>(p - segment));
            if (p + 1 < end && p[1] == '^') {
                result.append("^", 1);
                p += 2;
            } else {
                p += 1;
            }
            segment = p;
            continue;
        }
        if (*p != '%') {
            p = SAnsiString::nextChar(p);
            continue;
        }
        const char *q = p + 1;
        if (q >= end)
            break; // the "%" stays with the rest
        // A '%' followed by 0 or by a non-digit is not a marker and is copied as it stands.
        if (*q < '1' || *q > '9') {
            p = SAnsiString::nextChar(q); // "%" and that character stay
            continue;
        }
        // The number is read only while it can still name a variable, so a
        // long run of digits neither overflows nor names one.
        long number = 0;
        // With 3 variables, "%12" reads 1, which is known, and then 12, which is not. The whole
        // digit run is consumed, so the marker is reported and dropped rather than read as %1
        // followed by "2".
        bool known = true;
        for (; q < end && isDigit(*q); ++q) {
            if (known) {
                number = number * 10 + (*q - '0');
                known = number <= m_variableCount;
            }
        }
        // Flushes the text before the marker; segment then restarts after the digits, so the
        // marker itself is never copied.
        result.append(segment, static_cast<size_t>(p - segment));
        if (known)
            result.append(variableText(static_cast<int>(number), scratch));
        else
            reportMismatch(); // a marker without its variable is dropped
        segment = q;
        p = q;
    }
    result.append(segment, static_cast<size_t>(end - segment));
    return result;
}

// Rewrites printf-style conversions into %1, %2 and so on in order of appearance. For example, "%s
// has %5.2lf items" becomes "%1 has %2 items". Text without '%' comes back unchanged.
SAnsiString SPrintfToNumbered(const SAnsiString &text) {
    const char *p = text.begin();
    const char *end = text.end();
    if (!std::memchr(p, '%', text.length()))
        return text;
    static const char kConversions[] = "sdipfFeExXougGcn";
    SAnsiString result;
    long counter = 0;
    while (p < end) {
        const char *percent = p;
        while (percent < end && *percent != '%')
            percent = SAnsiString::nextChar(percent);
        if (percent == end)
            break;
        result.append(p, static_cast<size_t>(percent - p));
        result.append("%", 1);
        // The number is appended before the conversion is checked; a '%' not followed by a known
        // conversion letter still gets a number, and the character after it is kept.
        result.append(SAnsiString(++counter));
        const char *q = percent + 1;
        while (q < end && isDigit(*q))
            ++q;
        // A '%' whose digits run to the end or to a blank means the text is not treated as a
        // printf template, so the original text is returned.
        if (q == end || isBlank(*q))
            return text; // not a printf-style template
        if (*q == '.') {
            ++q;
            while (q < end && isDigit(*q))
                ++q;
        }
        if (q < end && (*q == 'h' || *q == 'l' || *q == 'L'))
            ++q;
        // Checks for '\0' first, because strchr also finds the terminator of kConversions.
        if (q < end && *q != '\0' && std::strchr(kConversions, *q))
            ++q;
        p = q;
    }
    result.append(p, static_cast<size_t>(end - p));
    return result;
}

namespace {

SAnsiString formatWith(const SAnsiString &text, const SMessageArg *const *args, int count) {
    SResString message(SPrintfToNumbered(text));
    // Stops at the first absent argument, so any present arguments after it are ignored.
    for (int i = 0; i < count && !args[i]->isAbsent(); ++i)
        message.addVariable(args[i]->value());
    return message.format();
}

} // namespace

// Takes up to twelve arguments, converts printf-style conversions to numbered markers, and fills
// them in order.
SAnsiString SFormatMessage(const SAnsiString &text, const SMessageArg &a1, const SMessageArg &a2,
                           const SMessageArg &a3, const SMessageArg &a4, const SMessageArg &a5,
                           const SMessageArg &a6, const SMessageArg &a7, const SMessageArg &a8,
                           const SMessageArg &a9, const SMessageArg &a10, const SMessageArg &a11,
                           const SMessageArg &a12) {
    const SMessageArg *args[] = {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12};
    return formatWith(text, args, 12);
}

SAnsiString SFormatMessage(const char *text, const SMessageArg &a1, const SMessageArg &a2,
                           const SMessageArg &a3, const SMessageArg &a4, const SMessageArg &a5,
                           const SMessageArg &a6, const SMessageArg &a7, const SMessageArg &a8,
                           const SMessageArg &a9, const SMessageArg &a10, const SMessageArg &a11,
                           const SMessageArg &a12) {
    return SFormatMessage(SAnsiString(text), a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
}
