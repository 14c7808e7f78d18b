// The regular-expression engine of the domain expressions: compiles a pattern into a relocatable
// byte code (no pointers, so a compiled pattern can be copied into an expression's block) and
// matches subjects against it with backtracking.
#include "yy_exp.h"

#include <cstring>

// Start and end of the last successful match. yy_re_match sets the start; advance sets the end
// only when it reaches O_END, which is also the only way a match succeeds.
const char *yy_re_loc1 = nullptr;
const char *yy_re_loc2 = nullptr;

namespace {

// Code layout: a header {marker, anchored, length high, length low}, then the items, then O_END.
constexpr unsigned char kMarker = 'R';
// The two length bytes are stored high byte first. The length counts the header, the items and the
// closing O_END, so "ab" compiles to 4 + 2 + 2 + 1 = 9 bytes.
constexpr int kHeader = 4;

// The repetition flags occupy the two high bits of an opcode, so op & ~F_MASK recovers the plain
// opcode of a starred or ranged item.
enum : unsigned char {
    O_END = 1,
    O_CHR = 2,  // one byte: the character
    O_DOT = 3,  // any character
    O_CCL = 4,  // 16 bytes: the members' bits (low seven bits of a subject byte)
    O_BACK = 5, // one byte: the group number
    O_BRA = 6,  // one byte: the group number
    O_KET = 7,  // one byte: the group number
    O_DOL = 8,  // end of the subject
};
constexpr unsigned char F_STAR = 0x40; // zero or more
constexpr unsigned char F_RNGE = 0x80; // followed by {min, max, unbounded}
constexpr unsigned char F_MASK = F_STAR | F_RNGE;
constexpr int kGroups = 9;

// Subject positions of the groups, indexed 1 to 9, with index 0 unused. yy_re_match clears them
// before each match, advance fills them, and yy_re_group_start/end read them after the match.
const char *g_bra[kGroups + 1];
const char *g_ket[kGroups + 1];
// Steps left for the current match. Once it goes negative, every pending advance returns false, so
// a pathological pattern ends as a non-match instead of running on.
long g_budget;

// Clearing the marker byte leaves the buffer without valid code. A later call with an empty
// pattern then reports error 41 instead of reusing stale code. The negative error number is the
// compile result.
int fail(char *code, int error) {
    code[0] = 0;
    yy_message("Regular expression error nr %d", error);
    return -error;
}

// Reads a number of a range (at most 255). -1 with *error set when it is none.
int read_number(const unsigned char *&p, int *error) {
    // Error 16 means no digit where a range number was expected. Error 11 means the number passed
    // 255, which is the limit because each bound is stored in one byte.
    if (*p < '0' || *p > '9') {
        *error = 16;
        return -1;
    }
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > 255) {
            *error = 11;
            return -1;
        }
    }
    return n;
}

// Opcode byte plus operand. A character or back reference is 2 bytes, a class is 1 + 16 bit bytes,
// and everything else is 1 byte. A range adds its three bytes, so a ranged class takes 20.
int item_size(const unsigned char *p) {
    int size = 1;
    switch (*p & ~F_MASK) {
    case O_CHR:
    case O_BACK:
        size = 2;
        break;
    case O_CCL:
        size = 17;
        break;
    default:
        break;
    }
    return size + ((*p & F_RNGE) ? 3 : 0);
}

// Length that one occurrence of a repeatable item takes at s, or -1 when it does not match there.
int match_one(const unsigned char *p, const char *s) {
    // The byte 0 marks the end of the subject and never matches a character, a dot or a class. A
    // class tests bit c & 7 of byte (c & 0x7f) >> 3; for 'A' (65) that is bit 1 of byte 8.
    unsigned char c = static_cast<unsigned char>(*s);
    switch (*p & ~F_MASK) {
    case O_CHR:
        return c != 0 && c == p[1] ? 1 : -1;
    case O_DOT:
        return c != 0 ? 1 : -1;
    case O_CCL:
        return c != 0 && (p[1 + ((c & 0x7f) >> 3)] & (1 << (c & 7))) ? 1 : -1;
    case O_BACK: {
        int n = p[1];
        // A group that has not been both opened and closed cannot be referenced. A group that
        // matched nothing yields length 0, which matches anywhere.
        if (!g_bra[n] || !g_ket[n])
            return -1;
        size_t len = static_cast<size_t>(g_ket[n] - g_bra[n]);
        return std::strncmp(s, g_bra[n], len) == 0 ? static_cast<int>(len) : -1;
    }
    default:
        return -1;
    }
}

// Matches the code at p against the subject at s, item by item. It recurses only to try the
// lengths of a repetition, and returns true once O_END is reached.
bool advance(const char *s, const unsigned char *p) {
    for (;;) {
        if (--g_budget < 0)
            return false;
        unsigned char op = *p;
        switch (op) {
        case O_END:
            yy_re_loc2 = s;
            return true;
        // The compiler emits O_DOL only as the last item, so it demands the end of the subject
        // just before O_END.
        case O_DOL:
            if (*s != 0)
                return false;
            ++p;
            continue;
        case O_BRA:
            g_bra[p[1]] = s;
            p += 2;
            continue;
        case O_KET:
            g_ket[p[1]] = s;
            p += 2;
            continue;
        default:
            break;
        }
        // next skips the item and any range bytes, and is where matching continues after this
        // item.
        const unsigned char *next = p + item_size(p);
        if (!(op & F_MASK)) {
            int len = match_one(p, s);
            if (len < 0)
                return false;
            s += len;
            p = next;
            continue;
        }
        // A repetition: take the longest run first, then give back one step at a time.
        int min = 0, max = -1;
        if (op & F_RNGE) {
            const unsigned char *r = next - 3;
            min = r[0];
            // A set unbounded byte overrides the stored max of 255. A plain star keeps min 0 and
            // max -1, meaning no upper limit.
            max = r[2] ? -1 : r[1];
        }
        int step = 0, count = 0;
        const char *t = s;
        // Every occurrence of one item has the same length: 1 for a character, or the group's
        // length for a back reference. Hence k occurrences end exactly at s + k * step.
        while (max < 0 || count < max) {
            int len = match_one(p, t);
            if (len < 0)
                break;
            step = len;
            ++count;
            t += len;
            if (len == 0) { // an empty group repeats without end; further counts change nothing
                // With an empty group, all counts end at s. The count is raised to min so the
                // retry loop still accepts the repetition. For example, min 3 gives count 3 and
                // one try at s; an unbounded star with min 0 gives count 1.
                count = max < 0 ? (min > count ? min : count) : max;
                break;
            }
            if (--g_budget < 0)
                return false;
        }
        if (count < min)
            return false;
        // Backtracks from the longest run down to min. For "a*a" against "aaa", k = 3 fails at the
        // end of the subject, and k = 2 leaves the last 'a' for the next item.
        for (int k = count; k >= min; --k) {
            if (advance(s + static_cast<long>(k) * step, next))
                return true;
            // An exhausted budget is passed upward, so callers stop instead of trying other
            // lengths.
            if (g_budget < 0)
                return false;
        }
        return false;
    }
}

} // namespace

// Compiles pattern, up to the first endchar, into code_buffer (whose end is code_end). Returns the
// code length, or a negative error number after printing a message.
int yy_re_compile(const char *pattern, char *code_buffer, char *code_end, int endchar) {
    unsigned char *code = reinterpret_cast<unsigned char *>(code_buffer);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
    unsigned char eof = static_cast<unsigned char>(endchar);
    long room = code_end - code_buffer;
    if (room < kHeader + 1)
        return room > 0 ? fail(code_buffer, 50) : (yy_message("Regular expression error nr %d", 50), -50);
    // An empty pattern reuses the code already in the buffer and returns its stored length. This
    // needs a preceding successful compile into the same buffer.
    if (*p == eof) {
        if (code[0] != kMarker)
            return fail(code_buffer, 41);
        return (code[2] << 8) | code[3];
    }
    // The marker is written only after a successful compile, so any failure on the way leaves the
    // buffer marked invalid.
    code[0] = 0;
    code[1] = 0;
    // Only a leading '^' anchors. Anywhere else it falls through to the default case and becomes a
    // literal character.
    if (*p == '^') {
        code[1] = 1;
        ++p;
    }
    unsigned char *op = code + kHeader;
    unsigned char *lastep = nullptr;
    // stack holds the numbers of the open groups. Groups are numbered in the order their '('
    // appears, and closed records which of them a back reference may name.
    int stack[kGroups], depth = 0, groups = 0;
    bool closed[kGroups + 1] = {};
    auto need = [&](int n) { return op + n < reinterpret_cast<unsigned char *>(code_end); };

    while (*p != eof) {
        unsigned char c = *p++;
        // Before each pattern character at least 20 bytes must remain free, more than the 17 bytes
        // a class writes.
        if (!need(20))
            return fail(code_buffer, 50);
        // Only a character, dot, class or back reference can repeat. A '*' at the start, after a
        // group or after another repetition becomes a literal.
        if (c == '*' && lastep) {
            *lastep |= F_STAR;
            lastep = nullptr;
            continue;
        }
        bool range = false;
        // Both "{" and "\{" open a range, but only "\}" closes it. "{m\}" means exactly m,
        // "{m,n\}" means m to n, and "{m,\}" means at least m. Errors: 44 for a second comma, 45
        // for a missing "\}", 46 when min exceeds max.
        if (c == '{' && lastep)
            range = true;
        else if (c == '\\' && *p == '{' && lastep) {
            ++p;
            range = true;
        }
        if (range) {
            int error = 0;
            int min = read_number(p, &error), max = min, unbounded = 0;
            if (min < 0)
                return fail(code_buffer, error);
            if (*p == ',') {
                ++p;
                if (*p == '\\') {
                    unbounded = 1;
                    max = 255;
                } else {
                    max = read_number(p, &error);
                    if (max < 0)
                        return fail(code_buffer, error);
                    if (*p == ',')
                        return fail(code_buffer, 44);
                }
            }
            if (p[0] != '\\' || p[1] != '}')
                return fail(code_buffer, 45);
            p += 2;
            if (min > max)
                return fail(code_buffer, 46);
            *lastep |= F_RNGE;
            *op++ = static_cast<unsigned char>(min);
            *op++ = static_cast<unsigned char>(max);
            *op++ = static_cast<unsigned char>(unbounded);
            lastep = nullptr;
            continue;
        }
        switch (c) {
        case '.':
            lastep = op;
            *op++ = O_DOT;
            continue;
        case '$':
            // '$' anchors only as the last pattern character; elsewhere it is a literal.
            if (*p == eof) {
                *op++ = O_DOL;
                lastep = nullptr;
                continue;
            }
            break;
        // Opening and closing a group leave lastep null, so "(ab)*" matches "ab" followed by a
        // literal '*'.
        case '(':
            // At most nine groups (error 43), matching the single digit of a back reference. An
            // unmatched ')' or an unclosed '(' gives error 42.
            if (groups >= kGroups)
                return fail(code_buffer, 43);
            stack[depth++] = ++groups;
            *op++ = O_BRA;
            *op++ = static_cast<unsigned char>(groups);
            lastep = nullptr;
            continue;
        case ')':
            if (depth == 0)
                return fail(code_buffer, 42);
            closed[stack[--depth]] = true;
            *op++ = O_KET;
            *op++ = static_cast<unsigned char>(stack[depth]);
            lastep = nullptr;
            continue;
        case '[': {
            lastep = op;
            *op++ = O_CCL;
            unsigned char *bits = op;
            std::memset(bits, 0, 16);
            op += 16;
            bool negate = false;
            if (*p == '^') {
                negate = true;
                ++p;
            }
            bool first = true;
            int prev = -1;
            for (;;) {
                int m = *p;
                if (m == eof)
                    return fail(code_buffer, 49);
                ++p;
                // A ']' right after '[' or "[^" is a member, not the end of the class.
                if (m == ']' && !first)
                    break;
                first = false;
                // A '-' forms a range only between a single member and a following character. At
                // the start, at the end, or right after a range it is a literal, so "a-c-e" holds
                // a, b, c, '-' and e.
                if (m == '-' && prev >= 0 && *p != ']' && *p != eof) {
                    int high = *p++;
                    if (high == '\\') {
                        if (*p == eof)
                            return fail(code_buffer, 49);
                        high = *p++;
                        if (high == 'n')
                            high = '\n';
                    }
                    if (high > 127)
                        return fail(code_buffer, 10);
                    // A reversed range such as "z-a" adds no members.
                    for (int k = prev; k <= high; ++k)
                        bits[k >> 3] |= static_cast<unsigned char>(1 << (k & 7));
                    prev = -1;
                    continue;
                }
                if (m == '\\') {
                    if (*p == eof)
                        return fail(code_buffer, 49);
                    m = *p++;
                    if (m == 'n')
                        m = '\n';
                }
                // Only 7-bit characters can be members (error 10); an unterminated class gives
                // error 49.
                if (m > 127)
                    return fail(code_buffer, 10);
                bits[m >> 3] |= static_cast<unsigned char>(1 << (m & 7));
                prev = m;
            }
            if (negate) {
                for (int k = 0; k < 16; ++k)
                    bits[k] = static_cast<unsigned char>(~bits[k]);
                bits[0] &= 0xfe; // the end of the subject never matches
            }
            continue;
        }
        case '\\': {
            // A newline or the end after '\' is error 36. "\1" to "\9" refer to a group already
            // closed (error 25 otherwise), "\n" is a newline, and any other escaped character
            // stands for itself.
            unsigned char e = *p;
            if (e == eof || e == '\n')
                return fail(code_buffer, 36);
            ++p;
            if (e >= '1' && e <= '9') {
                int n = e - '0';
                if (!closed[n])
                    return fail(code_buffer, 25);
                lastep = op;
                *op++ = O_BACK;
                *op++ = static_cast<unsigned char>(n);
                continue;
            }
            c = e == 'n' ? '\n' : e;
            break;
        }
        default:
            break;
        }
        // Every character not handled above is matched literally.
        lastep = op;
        *op++ = O_CHR;
        *op++ = c;
    }
    if (depth != 0)
        return fail(code_buffer, 42);
    *op++ = O_END;
    int length = static_cast<int>(op - code);
    code[0] = kMarker;
    code[2] = static_cast<unsigned char>(length >> 8);
    code[3] = static_cast<unsigned char>(length & 0xff);
    return length;
}

// Returns 1 after a match, with yy_re_loc1/loc2 and the groups set. Returns 0 for no match, for
// code without the marker, for a null argument, or when the step budget runs out.
int yy_re_match(const char *subject, const char *code_buffer) {
    const unsigned char *code = reinterpret_cast<const unsigned char *>(code_buffer);
    if (!code || !subject || code[0] != kMarker)
        return 0;
    for (int k = 0; k <= kGroups; ++k)
        g_bra[k] = g_ket[k] = nullptr;
    g_budget = YY_RE_MAX_STEPS;
    const unsigned char *first = code + kHeader;
    // An anchored pattern is tried only at the start of the subject.
    if (code[1]) {
        if (advance(subject, first)) {
            yy_re_loc1 = subject;
            return 1;
        }
        return 0;
    }
    const char *s = subject;
    // The equality holds only for a first character without repetition flags. A starred first
    // character could match nothing, so skipping to its occurrences would miss matches.
    if (*first == O_CHR) { // try only where the first character occurs
        for (; (s = std::strchr(s, static_cast<char>(first[1]))) != nullptr; ++s) {
            if (advance(s, first)) {
                yy_re_loc1 = s;
                return 1;
            }
            if (g_budget < 0)
                return 0;
        }
        return 0;
    }
    // The loop also tries the position of the terminating 0, so a pattern that can match nothing,
    // such as "x*", matches even an empty subject.
    do {
        if (advance(s, first)) {
            yy_re_loc1 = s;
            return 1;
        }
        if (g_budget < 0)
            return 0;
    } while (*s++);
    return 0;
}

// Valid after a match. A null result means n is outside 1 to 9 or the group was not set.
const char *yy_re_group_start(int n) { return n >= 1 && n <= kGroups ? g_bra[n] : nullptr; }
const char *yy_re_group_end(int n) { return n >= 1 && n <= kGroups ? g_ket[n] : nullptr; }
