// Small text and number routines shared by the runtime's modules.
#include "al_util.h"

#include "al_tss.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Copies up to n bytes and stops after the source's terminator, returning the position after the
// last byte written: "ab" with n 5 copies three bytes and returns dst + 3. When n bytes pass
// without a terminator and terminate is set, dst[n] is written too, so dst needs n + 1 bytes.
char *al_strncpy(char *dst, const char *src, int n, int terminate) {
    int i = 0;
    bool ended = false;
    for (; i < n; ++i) {
        dst[i] = src[i];
        if (src[i] == '\0') {
            ended = true;
            ++i;
            break;
        }
    }
    if (!terminate)
        return dst + i;
    if (!ended) {
        dst[i] = '\0';
        return dst + i + 1;
    }
    return dst + i;
}

// Trims only spaces; tabs stay.
char *al_rtrim(char *text) {
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

namespace {
// Length up to the first zero byte, looking at no more than 32767 bytes.
int bounded_len(const char *text) {
    const void *z = memchr(text, 0, 32767);
    return z ? static_cast<int>(static_cast<const char *>(z) - text) : 32767;
}
} // namespace

char *al_strupper(char *text) {
    tss_str_toupper(text, bounded_len(text));
    return text;
}

char *al_strlower(char *text) {
    tss_str_convert_case(text, bounded_len(text));
    return text;
}

// Writes twelve digits, month, day, two-digit year, hour, minute and second, plus the terminator,
// so out needs 13 bytes; the year is reduced to 0 to 99.
char *al_date_stamp(char *out) {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char text[64];
    snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", t.tm_mon + 1, t.tm_mday,
             (t.tm_year % 100 + 100) % 100, t.tm_hour, t.tm_min, t.tm_sec);
    memcpy(out, text, 13);
    return out;
}

// Counts the pieces first and returns null when they exceed maximum, so array needs maximum + 1
// slots for the closing null. Each piece loses leading and trailing ignorable characters; with
// separators "," and ignorables " " the text "a, b" gives "a" and "b". With collapse, separators
// at either end or after another separator are not counted.
char **al_argls_inplace(char **array, int maximum, char *text, const char *separators, const char *ignorables,
                        int collapse) {
    if (!text || !*text)
        return nullptr;
    auto is_sep = [&](char c) { return c != '\0' && strchr(separators, c) != nullptr; };
    auto is_ign = [&](char c) { return c != '\0' && ignorables && strchr(ignorables, c) != nullptr; };

    int count = 1;
    for (const char *p = text; *p; ++p) {
        if (!is_sep(*p))
            continue;
        if (collapse && (p == text || is_sep(p[-1]) || p[1] == '\0'))
            continue;
        ++count;
    }
    if (count > maximum)
        return nullptr;

    int n = 0;
    char *p = text;
    for (;;) {
        while (is_ign(*p) && !is_sep(*p))
            ++p;
        char *start = p;
        while (*p && !is_sep(*p))
            ++p;
        char *end = p;
        while (end > start && is_ign(end[-1]))
            --end;
        // The separator is saved before the piece is terminated, since end may point at it.
        char c = *p;
        if (n < maximum)
            array[n++] = start;
        *end = '\0';
        if (c == '\0')
            break;
        ++p;
        // A separator that is also ignorable swallows the run of such characters after it.
        if (is_ign(c))
            while (is_sep(*p) && is_ign(*p))
                ++p;
    }
    array[n] = nullptr;
    return array;
}

// With a buffer the text is copied there first and must fit with its terminator; without one the
// text itself is cut up.
char **al_argls(char **array, int maximum, char *buffer, int bufsize, const char *text,
                const char *separators, const char *ignorables, int collapse) {
    if (!text || !*text)
        return nullptr;
    if (!buffer)
        return al_argls_inplace(array, maximum, const_cast<char *>(text), separators, ignorables, collapse);
    size_t len = strlen(text);
    if (bufsize < 1 || len + 1 > static_cast<size_t>(bufsize))
        return nullptr;
    memcpy(buffer, text, len + 1);
    return al_argls_inplace(array, maximum, buffer, separators, ignorables, collapse);
}

namespace {
uint32_t g_rand_state;
bool g_rand_seeded;
} // namespace

void al_srand(uint32_t seed) {
    g_rand_state = seed ^ 0x2545F491u;
    // A zero state would stay zero under xorshift, so it is replaced by a fixed nonzero value.
    if (g_rand_state == 0)
        g_rand_state = 0x9E3779B9u;
    g_rand_seeded = true;
}

// Seeds with 0 on first use and returns the top 23 bits of the 32-bit xorshift state, 0 to
// 8388607.
int32_t al_rand() {
    if (!g_rand_seeded)
        al_srand(0);
    uint32_t s = g_rand_state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    g_rand_state = s;
    return static_cast<int32_t>(s >> 9);
}

int32_t al_rand_below(int32_t n) {
    if (n < 1)
        return 0;
    if (n >= 134217727) // the draw below would never end
        return n - 1 - al_rand();
    // Below the limit the result is n - 1 - r % n: with n 10 and r 37, v is 40 and the result 2.
    int64_t r, v;
    do {
        r = al_rand();
        v = (r / n + 1) * static_cast<int64_t>(n);
    } while (v >= 134217727);
    return static_cast<int32_t>(v - r - 1);
}
