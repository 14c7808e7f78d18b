// TSS text: unpacking and packing of character codes, conversion to and from the external text of
// the current character set, case and sort values.
#include "al_tss.h"

#include "tss_locale.h"

#include <cctype>
#include <cstring>

namespace {

// Converts text in TSS form, where a byte is a code by itself and TSS_ESCAPE starts a four-byte
// big-endian code, to and from code arrays and the external bytes of a character set. A code is
// mapped by binary search for its TSSrange in a TSScharset, and to_external or font_code then
// applies that range's method. While conversion is off or the locale is in identity mode, bytes
// pass through unchanged, apart from the skipped bytes 139 to 154. Case and sort values come from
// the shared tss_tables, indexed by byte or, for four-byte codes, by the external code.
// g_conversion_enabled starts false and is set only by tss_enable_conversion.
bool g_conversion_enabled;

inline bool identity() { return !g_conversion_enabled || tss_identity_mode(); }

// The escape byte stays in the top byte, so a four-byte code is never below 256. tss_from_codes
// chooses one or four bytes by that test.
inline uint32_t code4(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void put4(unsigned char *p, uint32_t code) {
    p[0] = static_cast<unsigned char>(code >> 24);
    p[1] = static_cast<unsigned char>(code >> 16);
    p[2] = static_cast<unsigned char>(code >> 8);
    p[3] = static_cast<unsigned char>(code);
}

// The binary search needs by_tss ordered by tss_low, with ranges that don't overlap. A null set or
// a code outside every range gives null.
const TSSrange *range_by_tss(const TSScharset *set, uint32_t code) {
    if (!set)
        return nullptr;
    int lo = 0, hi = set->nranges - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const TSSrange *r = set->by_tss[mid];
        if (code < r->tss_low)
            hi = mid - 1;
        else if (code > r->tss_high)
            lo = mid + 1;
        else
            return r;
    }
    return nullptr;
}

// The same search over ranges, which must be ordered by ext_low without overlap.
const TSSrange *range_by_ext(const TSScharset *set, uint32_t ext) {
    if (!set)
        return nullptr;
    int lo = 0, hi = set->nranges - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const TSSrange *r = &set->ranges[mid];
        if (ext < r->ext_low)
            hi = mid - 1;
        else if (ext > r->ext_high)
            lo = mid + 1;
        else
            return r;
    }
    return nullptr;
}

uint32_t to_external(const TSSrange *r, uint32_t x) {
    // Every method first removes the range base. With base 1000 and operand 0x20, method 2 maps
    // 1005 to 0x25, and the default maps 1005 to 5.
    uint32_t b = r->base, p = r->operand_out;
    switch (r->method_out) {
    case 1:
        return x - p - b;
    case 2:
        return p - b + x;
    case 3:
        return (x - b) & p;
    case 4:
        return (x - b) | p;
    case 5:
        return static_cast<uint32_t>(yy_exp_run(r->expr_out, 1, static_cast<long>(x - b)));
    default:
        return x - b;
    }
}

// The external-to-TSS method without the base (the font code).
uint32_t font_code(const TSSrange *r, uint32_t x) {
    // TSSextwc2tsswc adds r->base to this result to form the TSS code; TSSextwc_charinfo reports
    // it without the base.
    uint32_t p = r->operand_in;
    switch (r->method_in) {
    case 1:
        return x - p;
    case 2:
        return p + x;
    case 3:
        return p & x;
    case 4:
        return p | x;
    case 5:
        return static_cast<uint32_t>(yy_exp_run(r->expr_in, 1, static_cast<long>(x)));
    default:
        return x;
    }
}

int current_set_number() {
    const TSScharset *set = tss_current_charset();
    // 0 when no character set is current.
    return set ? set->number : 0;
}

// Writes the external bytes of a code in the given set; codes 128 to 154 are their own byte.
int code_to_ext(unsigned char *out, uint32_t code, int setnr) {
    // These bytes skip the range lookup, so they don't need a range in the set.
    if (code >= 128 && code <= 154) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    return TSStsswc2extmbs(out, code, setnr);
}

} // namespace

void tss_enable_conversion() { g_conversion_enabled = true; }

int tss_conversion_enabled() { return g_conversion_enabled; }

// capacity counts the terminating zero, so at most capacity - 1 codes are stored. Reading stops at
// a NUL byte, at inlen, or at an escape byte with fewer than three non-NUL bytes after it inside
// inlen. Returns the number of codes stored.
int tss_to_codes(uint32_t *codes, const char *tss, int inlen, int capacity) {
    auto *p = reinterpret_cast<const unsigned char *>(tss);
    int n = 0, i = 0;
    if (capacity < 1)
        return 0;
    while (n < capacity - 1 && i < inlen && p[i]) {
        if (p[i] == TSS_ESCAPE) {
            if (i + 3 >= inlen || !p[i + 1] || !p[i + 2] || !p[i + 3])
                break;
            codes[n++] = code4(p + i);
            i += 4;
        } else {
            codes[n++] = p[i++];
        }
    }
    codes[n] = 0;
    return n;
}

int tss_from_codes(char *tss, const uint32_t *codes, int ncodes, int outsize) {
    auto *out = reinterpret_cast<unsigned char *>(tss);
    int w = 0;
    // A code that would not fit whole stops the copy. When exactly outsize bytes are written, no
    // terminator is added.
    for (int k = 0; k < ncodes && codes[k] != 0; ++k) {
        int need = codes[k] < 256 ? 1 : 4;
        if (w + need > outsize)
            break;
        if (need == 1)
            out[w] = static_cast<unsigned char>(codes[k]);
        else
            put4(out + w, codes[k]);
        w += need;
    }
    if (w < outsize)
        out[w] = 0;
    return w;
}

// No bound is given, so codes needs room for one code per input byte plus the terminator.
int tss_unpack(uint32_t *codes, const char *tss) {
    auto *p = reinterpret_cast<const unsigned char *>(tss);
    int n = 0;
    while (*p) {
        if (*p == TSS_ESCAPE) {
            if (!p[1] || !p[2] || !p[3])
                break;
            codes[n++] = code4(p);
            p += 4;
        } else {
            codes[n++] = *p++;
        }
    }
    codes[n] = 0;
    return n;
}

int tss_to_extmbs(char *out, const char *tss, int inlen, int outsize) {
    if (!identity())
        return TSStssmbs_n2extmbs_n(out, tss, inlen, outsize, current_set_number());
    auto *p = reinterpret_cast<const unsigned char *>(tss);
    int w = 0;
    // Identity path: drops bytes 139 to 154 and copies escape sequences unchanged.
    for (int i = 0; i < inlen && p[i] && w < outsize - 1; ++i) {
        if (p[i] >= 139 && p[i] <= 154)
            continue;
        out[w++] = static_cast<char>(p[i]);
    }
    if (w < outsize)
        out[w] = '\0';
    return w;
}

// Returns the byte count, or -2 for a cut escape sequence, -3 for a code with no range, and -1
// when the output is full. In each case the bytes converted so far are kept and terminated.
int TSStssmbs_n2extmbs_n(char *out, const char *tss, int inlen, int outsize, int setnr) {
    auto *p = reinterpret_cast<const unsigned char *>(tss);
    auto *o = reinterpret_cast<unsigned char *>(out);
    int w = 0, result = 0;
    for (int i = 0; i < inlen && p[i];) {
        uint32_t code;
        if (p[i] == TSS_ESCAPE) {
            if (i + 3 >= inlen || !p[i + 1] || !p[i + 2] || !p[i + 3]) {
                tss_error("TSStssmbs_n2extmbs_n", 2, 42);
                result = -2;
                break;
            }
            code = code4(p + i);
            i += 4;
        } else {
            code = p[i++];
            // Single bytes from 139 to 154 produce no output; bytes 128 to 138 pass through
            // code_to_ext unchanged.
            if (code >= 139 && code <= 154)
                continue;
        }
        unsigned char bytes[4];
        int n = code_to_ext(bytes, code, setnr);
        if (n < 0) {
            result = -3;
            break;
        }
        if (w + n > outsize - 1) {
            tss_error("TSStssmbs_n2extmbs_n", 2, 41, outsize, inlen);
            result = -1;
            break;
        }
        memcpy(o + w, bytes, n);
        w += n;
    }
    if (outsize > 0)
        o[w < outsize ? w : outsize - 1] = 0;
    return result < 0 ? result : w;
}

// No size bound: out needs up to four bytes per code plus the terminator. In identity mode each
// code is cut to its low byte. Codes that give no bytes are dropped.
int TSStsswcs2extmbs(char *out, const uint32_t *codes) {
    auto *o = reinterpret_cast<unsigned char *>(out);
    int w = 0;
    bool ident = identity();
    int setnr = current_set_number();
    for (; *codes; ++codes) {
        if (ident) {
            o[w++] = static_cast<unsigned char>(*codes);
            continue;
        }
        int n = code_to_ext(o + w, *codes, setnr);
        if (n > 0)
            w += n;
    }
    o[w] = 0;
    return w;
}

int TSStsswc2extmbs(unsigned char *out, uint32_t code, int setnr) {
    const TSSrange *r = range_by_tss(tss_charset(setnr), code);
    if (!r) {
        tss_error("TSStsswc2extmbs", 2, 30, code);
        return -1;
    }
    uint32_t ext = to_external(r, code);
    int width = r->width;
    if (width < 1 || width > 4) {
        tss_error("TSStsswc2extmbs", 2, 38, width);
        return 0;
    }
    // The external value is written big-endian in width bytes; width 2 and value 0x8140 give 0x81
    // then 0x40.
    for (int k = 0; k < width; ++k)
        out[k] = static_cast<unsigned char>(ext >> (8 * (width - 1 - k)));
    return width;
}

uint32_t TSStsswc2extwc(uint32_t code) {
    const TSSrange *r = range_by_tss(tss_current_charset(), code);
    if (!r) {
        tss_error("TSStsswc2extwc", 2, 30, code);
        return 0;
    }
    // Only the low 16 bits are kept. 0 marks a code with no range.
    return to_external(r, code) & 0xffff;
}

uint32_t TSSextwc2tsswc(uint32_t extcode, int setnr) {
    const TSSrange *r = range_by_ext(tss_charset(setnr), extcode);
    if (!r) {
        tss_error("TSSextwc2tsswc", 2, 30, extcode);
        return 0;
    }
    // 0 marks a value with no range.
    return font_code(r, extcode) + r->base;
}

uint32_t tss_ext_to_tss(uint32_t extcode) {
    if (identity())
        return extcode;
    return TSSextwc2tsswc(extcode, current_set_number());
}

int TSSextwc_charinfo(TSScharinfo *info, uint32_t extcode) {
    const TSSrange *r = range_by_ext(tss_current_charset(), extcode);
    if (!r) {
        tss_error("TSSextwc_charinfo", 2, 30, extcode);
        *info = TSScharinfo{1, 1, 32, static_cast<uint16_t>(extcode)};
        return -1;
    }
    uint32_t fc = font_code(r, extcode);
    *info = TSScharinfo{static_cast<int16_t>(r->font), static_cast<int16_t>(fc < 256 ? 1 : 2), fc,
                        static_cast<uint16_t>(extcode)};
    return 0;
}

namespace {
// A zero table entry means the code has no other case. A four-byte code is converted only with
// conversion active and a single-byte set: through its external low byte, then mapped back. It is
// left unchanged when the table entry is zero or the mapping back gives 0.
uint32_t convert_case(uint32_t code, const unsigned char *table) {
    if (code < 256)
        return table[code] ? table[code] : code;
    const TSScharset *set = tss_current_charset();
    if (identity() || !set || !set->single_byte)
        return code;
    uint32_t ext = TSStsswc2extwc(code);
    unsigned char mapped = table[ext & 0xff];
    if (!mapped)
        return code;
    uint32_t back = TSSextwc2tsswc((ext & ~0xffu) | mapped, set->number);
    return back ? back : code;
}

void convert_text(char *tss, int len, const unsigned char *table) {
    auto *p = reinterpret_cast<unsigned char *>(tss);
    // Converts in place, so the text length never changes. Conversion stops early at a cut escape
    // sequence.
    for (int i = 0; i < len && p[i];) {
        if (p[i] == TSS_ESCAPE) {
            if (i + 3 >= len || !p[i + 1] || !p[i + 2] || !p[i + 3])
                return;
            uint32_t c = convert_case(code4(p + i), table);
            if (c >> 24 == TSS_ESCAPE) // only a four-byte result fits in place
                put4(p + i, c);
            i += 4;
        } else {
            p[i] = static_cast<unsigned char>(convert_case(p[i], table));
            ++i;
        }
    }
}
} // namespace

uint32_t tss_char_tolower(uint32_t code) { return convert_case(code, tss_tables.lower); }

uint32_t tss_char_toupper(uint32_t code) { return convert_case(code, tss_tables.upper); }

// Uses the lower-case table, the same as tss_char_tolower.
void tss_str_convert_case(char *tss, int len) { convert_text(tss, len, tss_tables.lower); }

void tss_str_toupper(char *tss, int len) { convert_text(tss, len, tss_tables.upper); }

// In identity mode, byte codes take the table weight and larger codes sort by value.
uint32_t tss_sort_value(uint32_t code) {
    if (identity())
        return code < 256 ? tss_tables.weight[code] : code;
    const TSScharset *set = tss_current_charset();
    if (set && set->single_byte) {
        if (code < 256)
            return tss_tables.weight[code];
        return tss_tables.weight[TSStsswc2extwc(code) & 0xff];
    }
    uint32_t ext = TSStsswc2extwc(code);
    // External values of one byte go to the top byte and two-byte values fill the top two bytes,
    // so lead bytes compare first: 0x41 becomes 0x41000000 and 0x8140 becomes 0x81400000.
    return (ext >> 8) ? ext << 16 : ext << 24;
}

// Changes only the three bytes after an escape byte. Direction 1 turns '%' into byte 1, and
// direction 0 turns byte 1 back into '%'. At most size - 1 bytes are copied. Returns how many
// bytes were changed.
int tss_protect_percent(char *out, const char *tss, int size, int direction) {
    auto *p = reinterpret_cast<const unsigned char *>(tss);
    int changed = 0, inside = 0, i = 0;
    for (; i < size - 1 && p[i]; ++i) {
        unsigned char c = p[i];
        if (inside > 0) {
            --inside;
            if (direction == 1 && c == '%') {
                c = 1;
                ++changed;
            } else if (direction == 0 && c == 1) {
                c = '%';
                ++changed;
            }
        } else if (c == TSS_ESCAPE) {
            inside = 3;
        }
        out[i] = static_cast<char>(c);
    }
    if (size > 0)
        out[i] = '\0';
    return changed;
}

// Masking maps a negative char such as -1 to index 255, here and in the byte functions below.
int tss_is_space(int byte) { return tss_tables.space[byte & 0xff]; }

int tss_is_digit(int byte) { return tss_tables.digit[byte & 0xff]; }

int tss_byte_toupper(int byte) {
    int c = byte & 0xff;
    return tss_tables.upper[c] ? tss_tables.upper[c] : c;
}

int tss_byte_tolower(int byte) {
    int c = byte & 0xff;
    return tss_tables.lower[c] ? tss_tables.lower[c] : c;
}

int tss_byte_weight(int byte) { return tss_tables.weight[byte & 0xff]; }

// The sort table may give several characters the terminator's weight: the walk ends at the end
// of either text, and of two texts equal that far the shorter sorts first.
int al_strcasecmp(const char *a, const char *b) {
    auto *pa = reinterpret_cast<const unsigned char *>(a);
    auto *pb = reinterpret_cast<const unsigned char *>(b);
    for (;; ++pa, ++pb) {
        // Compares weights after lowering the case; a non-zero difference is returned at once,
        // with its sign giving the order.
        int d = tss_byte_weight(tss_byte_tolower(*pa)) - tss_byte_weight(tolower(*pb));
        if (d != 0)
            return d;
        if (*pa == 0 || *pb == 0)
            return (*pa != 0) - (*pb != 0);
    }
}

void tss_log_text(char *out, const char *tss) {
    // Shared by every call; input is cut at 4 * 16384 bytes and 16383 codes. out must hold the
    // external bytes produced.
    static uint32_t codes[16384];
    tss_to_codes(codes, tss, static_cast<int>(strnlen(tss, 4 * 16384)), 16384);
    TSStsswcs2extmbs(out, codes);
}
