// The C runtime's multibyte functions over the configured ANSI code page,
// built on the code-page conversions of qkwin/codepage.h.
#include "qkwin/mbstring.h"

#include "qkwin/codepage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

using qk::detail::CpFacts;
using qk::detail::CpStatus;

namespace {

// The (size_t)-1 result that _mbstrlen, wcsToMbs and mbsToWcs give on a null source or bytes they
// cannot convert.
constexpr size_t kNoConversion = static_cast<size_t>(-1);

// The ANSI code page; an unsupported configured page counts as 1252.
CpFacts acpFacts() {
    CpFacts f{};
    // The facts are looked up anew on each call rather than kept here, and every function below
    // calls this first.
    if (!qk::detail::cpFacts(CP_ACP, &f))
        qk::detail::cpFacts(1252, &f);
    return f;
}

// Size of the UTF-8 sequence that starts with b, 0 when b starts none.
size_t utf8Length(unsigned char b) {
    // Bytes 0x80 to 0xC1 are continuation bytes or overlong leads and 0xF5 and above would pass
    // U+10FFFF, so they start no sequence; for example 0xE2 gives 3.
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

// Decodes exactly one character of len bytes; the UTF-16 units in out.
// False when the bytes do not form a valid character.
bool decodeOne(const CpFacts &f, const char *s, size_t len, char16_t out[2], size_t *units) {
    // The length is passed exactly, so a longer character does not spill over; out has room for
    // two units, enough for a surrogate pair, and at least one unit must come back.
    return qk::detail::cpDecode(f.cp, s, len, out, 2, true, units) == CpStatus::ok && *units > 0;
}

// The size of the character at s (at most n bytes), 0 for the NUL, -1 when
// the bytes form no valid character.
int charSize(const CpFacts &f, const char *s, size_t n) {
    // A null pointer counts like the NUL and gives 0; with n of 0 no byte can be looked at, so the
    // answer is -1.
    if (!s)
        return 0;
    if (n == 0)
        return -1;
    auto b = static_cast<unsigned char>(*s);
    if (b == 0)
        return 0;
    if (b < 0x80)
        return 1; // ASCII is one character in every supported page
    size_t len = 1;
    // A page with 4-byte characters is read as UTF-8 and sized by its lead byte; otherwise a byte
    // marked in leadMap starts a 2-byte character, and any other high byte is one byte.
    if (f.maxCharSize == 4)
        len = utf8Length(b);
    else if (f.leadMap && f.leadMap[b])
        len = 2;
    // A length of 0 is an impossible lead byte; a length above n is a character cut off by the
    // limit.
    if (len == 0 || len > n)
        return -1;
    // A NUL inside the sequence makes it invalid, so callers that pass a limit of 6 never read
    // past the string's terminator.
    for (size_t i = 1; i < len; ++i)
        if (s[i] == 0)
            return -1;
    char16_t w[2];
    size_t units = 0;
    // The decoded units are thrown away: the decode only proves that the bytes form a real
    // character.
    return decodeOne(f, s, len, w, &units) ? static_cast<int>(len) : -1;
}

// Encodes the UTF-16 character of `units` units at w exactly; the byte count,
// or 0 when the code page has no exact form.
size_t encodeOne(const CpFacts &f, const char16_t *w, size_t units, char out[4]) {
    // At most 4 bytes come back, which is why callers give out 4 bytes.
    size_t len = 0;
    CpStatus st = qk::detail::cpEncode(f.cp, w, units, out, 4, true, nullptr, 0, nullptr, &len);
    return st == CpStatus::ok ? len : 0;
}

// UTF-16 surrogate ranges; a high surrogate followed by a low one forms a single character above
// U+FFFF.
bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Simple lower-case mappings of the Basic Multilingual Plane (Unicode 14):
// code points first to last, every step-th one, map to code point + delta.
struct LowerRun {
    // first and last bound the run inclusively; with step 2 only every other code point changes,
    // so {0x0100, 0x012E, 1, 2} maps 0x0100 to 0x0101 and leaves 0x0101 as it is.
    char16_t first, last;
    int delta;
    int step;
};
// The runs are sorted by first and do not overlap, which the binary search in towLower depends on;
// a run added out of order would be missed.
const LowerRun kLowerRuns[] = {
    {0x0041, 0x005A, 32, 1},     {0x00C0, 0x00D6, 32, 1},     {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},      {0x0130, 0x0130, -199, 1},   {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},      {0x014A, 0x0176, 1, 2},      {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},      {0x0181, 0x0181, 210, 1},    {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1},    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 79, 1},     {0x018F, 0x018F, 202, 1},
    {0x0190, 0x0190, 203, 1},    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},    {0x0196, 0x0196, 211, 1},    {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 211, 1},    {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},    {0x01A0, 0x01A4, 1, 2},      {0x01A6, 0x01A6, 218, 1},
    {0x01A7, 0x01A7, 1, 1},      {0x01A9, 0x01A9, 218, 1},    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2},      {0x01B7, 0x01B7, 219, 1},    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 2, 1},      {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 2, 1},      {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},      {0x01DE, 0x01EE, 1, 2},      {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2},      {0x01F6, 0x01F6, -97, 1},    {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},      {0x0220, 0x0220, -130, 1},   {0x0222, 0x0232, 1, 2},
    {0x023A, 0x023A, 10795, 1},  {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1},  {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1},     {0x0245, 0x0245, 71, 1},     {0x0246, 0x024E, 1, 2},
    {0x0370, 0x0372, 1, 2},      {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1},     {0x0388, 0x038A, 37, 1},     {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},     {0x0391, 0x03A1, 32, 1},     {0x03A3, 0x03AB, 32, 1},
    {0x03CF, 0x03CF, 8, 1},      {0x03D8, 0x03EE, 1, 2},      {0x03F4, 0x03F4, -60, 1},
    {0x03F7, 0x03F7, 1, 1},      {0x03F9, 0x03F9, -7, 1},     {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1},   {0x0400, 0x040F, 80, 1},     {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2},      {0x048A, 0x04BE, 1, 2},      {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2},      {0x04D0, 0x052E, 1, 2},      {0x0531, 0x0556, 48, 1},
    {0x10A0, 0x10C5, 7264, 1},   {0x10C7, 0x10C7, 7264, 1},   {0x10CD, 0x10CD, 7264, 1},
    {0x13A0, 0x13EF, 38864, 1},  {0x13F0, 0x13F5, 8, 1},      {0x1C90, 0x1CBA, -3008, 1},
    {0x1CBD, 0x1CBF, -3008, 1},  {0x1E00, 0x1E94, 1, 2},      {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},      {0x1F08, 0x1F0F, -8, 1},     {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},     {0x1F38, 0x1F3F, -8, 1},     {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},     {0x1F68, 0x1F6F, -8, 1},     {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},     {0x1FA8, 0x1FAF, -8, 1},     {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},    {0x1FBC, 0x1FBC, -9, 1},     {0x1FC8, 0x1FCB, -86, 1},
    {0x1FCC, 0x1FCC, -9, 1},     {0x1FD8, 0x1FD9, -8, 1},     {0x1FDA, 0x1FDB, -100, 1},
    {0x1FE8, 0x1FE9, -8, 1},     {0x1FEA, 0x1FEB, -112, 1},   {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1},   {0x1FFA, 0x1FFB, -126, 1},   {0x1FFC, 0x1FFC, -9, 1},
    {0x2126, 0x2126, -7517, 1},  {0x212A, 0x212A, -8383, 1},  {0x212B, 0x212B, -8262, 1},
    {0x2132, 0x2132, 28, 1},     {0x2160, 0x216F, 16, 1},     {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 26, 1},     {0x2C00, 0x2C2F, 48, 1},     {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},  {0x2C64, 0x2C64, -10727, 1},
    {0x2C67, 0x2C6B, 1, 2},      {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1},
    {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2},
    {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 1, 2},
    {0xA680, 0xA69A, 1, 2},      {0xA722, 0xA72E, 1, 2},      {0xA732, 0xA76E, 1, 2},
    {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1}, {0xA77E, 0xA786, 1, 2},
    {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2},
    {0xA796, 0xA7A8, 1, 2},      {0xA7AA, 0xA7AA, -42308, 1}, {0xA7AB, 0xA7AB, -42319, 1},
    {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1}, {0xA7AE, 0xA7AE, -42308, 1},
    {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1}, {0xA7B2, 0xA7B2, -42261, 1},
    {0xA7B3, 0xA7B3, 928, 1},    {0xA7B4, 0xA7C2, 1, 2},      {0xA7C4, 0xA7C4, -48, 1},
    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2},
    {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 1, 2},      {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1},
};

} // namespace

extern "C" {

// The scan moves a whole character at a time, so a match is never reported starting on a trail
// byte; the comparison itself is bytewise, an invalid byte moves the scan one byte, and an empty
// search text matches at the start.
unsigned char *_mbsstr(const unsigned char *str, const unsigned char *strSearch) {
    if (!str || !strSearch)
        return nullptr;
    auto s = reinterpret_cast<const char *>(str);
    auto sub = reinterpret_cast<const char *>(strSearch);
    size_t subLen = std::strlen(sub);
    if (subLen == 0)
        return const_cast<unsigned char *>(str);
    CpFacts f = acpFacts();
    for (const char *p = s; *p;) {
        if (std::strncmp(p, sub, subLen) == 0)
            return reinterpret_cast<unsigned char *>(const_cast<char *>(p));
        int k = charSize(f, p, 6);
        p += k > 0 ? k : 1;
    }
    return nullptr;
}

// Counts characters, not bytes: in UTF-8 the bytes 61 C3 A9 give 2; any invalid sequence gives
// kNoConversion and a null string gives 0.
size_t _mbstrlen(const char *str) {
    if (!str)
        return 0;
    CpFacts f = acpFacts();
    size_t count = 0;
    for (const char *p = str; *p; ++count) {
        int k = charSize(f, p, 6);
        if (k < 0)
            return kNoConversion;
        p += k;
    }
    return count;
}

// A null argument counts as the empty string, and byte-equal strings give 0 before any conversion
// is done.
int _mbscoll(const unsigned char *string1, const unsigned char *string2) {
    auto a = reinterpret_cast<const char *>(string1 ? string1 : reinterpret_cast<const unsigned char *>(""));
    auto b = reinterpret_cast<const char *>(string2 ? string2 : reinterpret_cast<const unsigned char *>(""));
    int bytes = std::strcmp(a, b);
    if (bytes == 0)
        return 0;
    std::u16string wa = qk::toWide(CP_ACP, a);
    std::u16string wb = qk::toWide(CP_ACP, b);
    // Different texts are ordered by their UTF-16 code units, not by their bytes.
    int wide = wa.compare(wb);
    if (wide != 0)
        return wide < 0 ? -1 : 1;
    // Different byte strings that convert to the same UTF-16 text are ordered by their bytes, so
    // the result is 0 only for equal bytes.
    return bytes < 0 ? -1 : 1;
}

// Each UTF-16 unit is lower-cased with towLower before the comparison, and there is no byte
// tie-break: texts that differ only in case, or convert to the same text, give 0.
int _mbsicoll(const unsigned char *string1, const unsigned char *string2) {
    auto a = reinterpret_cast<const char *>(string1 ? string1 : reinterpret_cast<const unsigned char *>(""));
    auto b = reinterpret_cast<const char *>(string2 ? string2 : reinterpret_cast<const unsigned char *>(""));
    std::u16string wa = qk::toWide(CP_ACP, a);
    std::u16string wb = qk::toWide(CP_ACP, b);
    for (char16_t &c : wa)
        c = qk::towLower(c);
    for (char16_t &c : wb)
        c = qk::towLower(c);
    int wide = wa.compare(wb);
    return wide < 0 ? -1 : wide > 0 ? 1 : 0;
}

} // extern "C"

namespace qk {

// Same results as charSize: the byte count, 0 for the NUL or a null pointer, -1 for invalid bytes.
int mbLen(const char *s, size_t n) { return charSize(acpFacts(), s, n); }

int mbToWc(char16_t *wc, const char *s, size_t n) {
    if (!s)
        return 0;
    CpFacts f = acpFacts();
    int len = charSize(f, s, n);
    // The NUL stores 0 when wc is given and returns 0; invalid bytes return -1 and leave *wc as it
    // was.
    if (len <= 0) {
        if (len == 0 && wc)
            *wc = 0;
        return len;
    }
    char16_t w[2];
    size_t units = 0;
    // Only one char16_t can be returned, so a character that needs a surrogate pair counts as
    // invalid.
    if (!decodeOne(f, s, static_cast<size_t>(len), w, &units) || units != 1)
        return -1;
    if (wc)
        *wc = w[0];
    return len;
}

// s needs room for up to 4 bytes; a lone surrogate or a character the page cannot encode exactly
// gives -1.
int wcToMb(char *s, char16_t wc) {
    if (!s)
        return 0;
    // The NUL is written as one byte and counted, unlike the terminator of wcsToMbs.
    if (wc == 0) {
        *s = 0;
        return 1;
    }
    char out[4];
    size_t len = encodeOne(acpFacts(), &wc, 1, out);
    if (len == 0)
        return -1;
    std::memcpy(s, out, len);
    return static_cast<int>(len);
}

// With dst null the bytes needed are counted and n is ignored; otherwise conversion stops before a
// character that would not fit whole and returns the bytes written, and the terminator is added
// only if room is left and is never counted: "aé" in UTF-8 with n of 3 fills all 3 bytes with no
// NUL.
size_t wcsToMbs(char *dst, const char16_t *src, size_t n) {
    if (!src)
        return kNoConversion;
    CpFacts f = acpFacts();
    size_t written = 0;
    for (const char16_t *p = src; *p;) {
        // A surrogate pair is one character (only UTF-8 has a form for it).
        size_t units = isHighSurrogate(p[0]) && isLowSurrogate(p[1]) ? 2 : 1;
        char out[4];
        size_t len = encodeOne(f, p, units, out);
        // A lone surrogate is encoded as one unit, and a character with no exact form ends the
        // whole conversion with kNoConversion.
        if (len == 0)
            return kNoConversion;
        if (dst) {
            if (written + len > n)
                return written;
            std::memcpy(dst + written, out, len);
        }
        written += len;
        p += units;
    }
    if (dst && written < n)
        dst[written] = 0;
    return written;
}

// The same contract as wcsToMbs counted in UTF-16 units: a 4-byte UTF-8 character gives two units,
// and both must fit or neither is written.
size_t mbsToWcs(char16_t *dst, const char *src, size_t n) {
    if (!src)
        return kNoConversion;
    CpFacts f = acpFacts();
    size_t written = 0;
    for (const char *p = src; *p;) {
        int len = charSize(f, p, 6);
        char16_t w[2];
        size_t units = 0;
        if (len <= 0 || !decodeOne(f, p, static_cast<size_t>(len), w, &units))
            return kNoConversion;
        if (dst) {
            if (written + units > n)
                return written;
            std::copy(w, w + units, dst + written);
        }
        written += units;
        p += len;
    }
    if (dst && written < n)
        dst[written] = 0;
    return written;
}

// ASCII is mapped directly; the search then finds the first run that starts above wc, so the run
// before it is the only one that can hold wc.
char16_t towLower(char16_t wc) {
    if (wc < 0x80)
        return wc >= u'A' && wc <= u'Z' ? static_cast<char16_t>(wc + 32) : wc;
    auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), wc,
                               [](char16_t c, const LowerRun &r) { return c < r.first; });
    // wc lies below the first run, so no mapping applies.
    if (it == std::begin(kLowerRuns))
        return wc;
    const LowerRun &r = *(it - 1);
    // Outside the run's end, or off its step, wc stays as it is.
    if (wc > r.last || (wc - r.first) % r.step != 0)
        return wc;
    return static_cast<char16_t>(wc + r.delta);
}

} // namespace qk
