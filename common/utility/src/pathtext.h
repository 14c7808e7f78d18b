// Path text helpers shared by the file classes. Paths use '/'; a '\' that a
// caller wrote is accepted wherever a separator is tested. Texts are walked
// character by character, so a trail byte never counts as a separator.
#pragma once

#include "sstring.h"

namespace pathtext {

inline bool isSeparator(const char *position) { return *position == '/' || *position == '\\'; }

// The next character's position, never past end and never standing still
// (a zero byte inside a text is a character of its own).
inline const char *next(const char *position, const char *end) {
    const char *p = SAnsiString::nextChar(position);
    if (p == position)
        ++p;
    return p > end ? end : p;
}

// The start of the last character of [begin, end), or end when empty.
inline const char *lastChar(const char *begin, const char *end) {
    const char *last = end;
    for (const char *p = begin; p < end; p = next(p, end))
        last = p;
    return last;
}

inline bool endsWithSeparator(const SAnsiString &text) {
    const char *last = lastChar(text.begin(), text.end());
    return last != text.end() && isSeparator(last);
}

// The first separator at or after from, or end.
inline const char *findSeparator(const char *from, const char *end) {
    for (const char *p = from; p < end; p = next(p, end))
        if (isSeparator(p))
            return p;
    return end;
}

// The last separator of [begin, end), or end.
inline const char *findLastSeparator(const char *begin, const char *end) {
    const char *found = end;
    for (const char *p = begin; p < end; p = next(p, end))
        if (isSeparator(p))
            found = p;
    return found;
}

} // namespace pathtext
